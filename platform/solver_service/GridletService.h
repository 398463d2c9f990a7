// GridletService: the solver service "Solver" of the plug-in "Gridlet" (libGridlet.so), our
// stand-in for the platform's phasor solver service. The phasor blocks call its reflected
// methods by name:
//   "reserve_simulation_slot" (String name, NonOwning slot out): a slot object named after the
//       solver name, under which the block's files are decoded; the slot is left null when the
//       name is taken; -1 for a name that is empty or holds '/' or '$'.
//   "return_simulation_slot" (NonOwning slot): frees the slot and its name; -1 for a slot this
//       service did not hand out.
//   "setLoggingEnabled" (bool); "setCurrentNumberOfThreads" (int, clamped to at least 1: the
//       solver computes on the caller's thread); "getCurrentNumberOfThreads" (int* out);
//       "getMachineCoreCount" (int* out); "initializeOpenMP" (): prepares nothing (the core
//       placement in KMP_AFFINITY is ignored).
//   "loadFMUComponent", "loadCAPIComponent": refused (-1 with the reason in the error output):
//       a name read from a model file never selects native code here.
//   "unloadExternalComponents" (List<String>): 0 for an empty list; -1 for any name, since no
//       component is ever loaded.
// Slot parameters accept NonOwning<Object const*> and NonOwning<Object*> alike.
// The solver class of the files (GridletNetwork) registers with the library.
// Thread-safety: the block's model thread only. Ownership: the service owns its slot objects;
// objects decoded under a slot belong to whoever the decoder gives them to.
#pragma once

#include "infrastructure/services/NonOwning.h"
#include "framework/reflection/Objects.h"
#include "infrastructure/services/Service.h"
#include "system/List.h"
#include "system/Path.h"
#include "system/String.h"

// A slot is a container of its own: the objects of one block's files are indexed, and their names
// resolved, inside it, apart from every other block's; the placeholders that stood for links
// while the files were read die with it, those still waiting for their object included (no name
// can arrive once the slot is returned). It does not own the objects decoded into it.
class GridletSlot : public Objects {
public:
    // Deletes the placeholders of its index; links to them, which read null, become empty.
    void deletePlaceholders();
    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();
};

class GridletService : public Service {
public:
    GridletService();
    ~GridletService() override;

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    Status reserveSimulationSlot(String const& name, NonOwning<Object const*>& slot);
    Status returnSimulationSlot(NonOwning<Object const*>& slot);
    Status setLoggingEnabled(bool enabled);
    Status getMachineCoreCount(int* count);
    Status setCurrentNumberOfThreads(int count);
    Status getCurrentNumberOfThreads(int* count);
    Status initializeOpenMP();
    Status loadFMUComponent(Path const& folder, String const& component, Path const& pinout,
                            NonOwning<Object const*>& slot, String* registeredName, String* errorText);
    Status loadCAPIComponent(Path const& folder, String const& component, String const& prefix, Path const& pinout,
                             NonOwning<Object const*>& slot, String* registeredName, String* errorText);
    Status unloadExternalComponents(List<String> const& names);

    bool isLoggingEnabled() const { return mLogging; }
    // The slots reserved and still alive.
    int getSlotCount() const;

private:
    int findSlot(Object const* slot) const;

    // Links, not owners alone: a slot is an object of the tree too, and the tree's deletion (a
    // process ending with slots never returned) may take it first; a link to it then reads null.
    List<Link<GridletSlot>> mSlots;
    int mThreads;
    bool mLogging;
};
