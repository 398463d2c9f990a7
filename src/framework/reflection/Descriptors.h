// Descriptors: the process-wide registry from type name (or alias name) to Descriptor, with the
// console commands "type" and "type_search". Published in Globals under "descriptors", so the
// executable and every plug-in share one registry.
//
// Rules:
//  - A later registration under a name replaces the earlier one (which stays alive), except for
//    the reserved base-type names (natives, String, Name, Guid, Path, DateTime, Integer): once one
//    is held, another descriptor under it is refused, and that descriptor is marked so it never
//    passes for the base type by name.
//  - remove() erases every name of a descriptor and cuts the links to it, but never frees it:
//    function-static caches and raw Descriptor pointers held elsewhere stay valid.
//
// Thread-safety: every operation takes the registry's own mutex; none calls out while holding it.
// First use of the registry is thread-safe (Global). First-use creation of descriptors is
// serialised by DescriptorCreationScope, a process-wide lock that the creating thread may take
// again, so a class descriptor that needs others (superclass, field types) builds them inline.
// Ownership: the registry owns no descriptor it could free; it is never deleted.
#pragma once

#include <mutex>

#include "framework/reflection/Instance.h"
#include "system/Commands.h"
#include "system/Global.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;
class Descriptors;

// The handle of the shared registry (key "descriptors").
Global<Descriptors>& descriptors();

class Descriptors {
public:
    // Prints a descriptor for the "type" command: the instance is the descriptor object with its
    // own descriptor, format the optional format word (empty when none). The serialisation
    // formats install it; until then "type" fails with "format not available".
    typedef Status (*TypePrinter)(Instance const& instance, String const& format, String& output);

    // Reserves room for 1024 entries and binds the two commands.
    Descriptors();
    ~Descriptors();
    Descriptors(Descriptors const&) = delete;
    Descriptors& operator=(Descriptors const&) = delete;

    // The shared registry, made on first use; never null.
    static Descriptors* instance();

    // Enters the descriptor under the name, replacing the one registered before (not deleted).
    // -1 (reported) for a null descriptor, or for a reserved name held by another descriptor.
    static Status add(String const& name, Descriptor* descriptor);
    // The descriptor under the name or alias; null when none. Creates nothing.
    static Descriptor* get(String const& name);
    // Erases every name of the descriptor registered under the name and cuts every link and index
    // entry to it; the descriptor object stays alive (kept by the registry). 0 when the name is
    // not registered; -1 when its entry holds no descriptor, or for a reserved base-type name.
    static Status remove(String const& name);
    // Makes the alias refer to the target's descriptor, now or when the target is registered.
    static void addAliasTemplate(String const& alias, String const& target);
    static void consolidateDeferredAliases();
    // Registers the base types; a base type already registered is not made again.
    static void registerBaseTypes();

    // Binds "type" and "type_search" to this registry; -1 (reported) when binding fails.
    Status setCommands();
    // Binds the two commands again on the shared registry.
    static Status resetCommands();
    Status processGetCommand(List<String> const& words, String& output);
    Status processSearchCommand(List<String> const& words, String& output);

    // --- additions ---
    static bool isReservedName(String const& name);
    // A copy of the entries, in name order (aliases included).
    static void getEntries(List<Pair<String, Descriptor*>>& entries);
    static int getCount();
    // True when the name is an entry of the registry (alias included).
    static bool contains(String const& name);
    // Creates a value of the type named by outside text: only when the type is registered, is
    // creatable from outside and is, or derives from, the declared base. Out receives the value
    // with its descriptor (the caller owns it: give it back to out.getType()->deleteInstance).
    // -1 (reported) otherwise, with out null.
    static Status createInstance(String const& typeName, Descriptor const* declaredBase, Instance& out);
    static void setTypePrinter(TypePrinter printer);

private:
    Status addLocked(String const& name, Descriptor* descriptor);
    void consolidateLocked();
    Descriptor* getLocked(String const& name) const;

    ListMap<String, Descriptor*> items;
    ListMap<String, String> deferredAliases;
    Command getCommand;
    Command searchCommand;
    // Removed descriptors, kept alive for the pointers that still refer to them.
    List<Descriptor*> retired;
    TypePrinter typePrinter;
    mutable std::mutex mMutex;
};

// Serialises the first-use creation of descriptors across threads; the creating thread may take
// it again (a class descriptor builds its superclass and its field types inline). Reaches the
// registry before locking, so the registry's own first use never waits under this lock.
class DescriptorCreationScope {
public:
    DescriptorCreationScope();
    ~DescriptorCreationScope();
    DescriptorCreationScope(DescriptorCreationScope const&) = delete;
    DescriptorCreationScope& operator=(DescriptorCreationScope const&) = delete;
};
