// ObjectPtrsManager: the process-wide resolver of object names to ObjectPtr. Each transport
// registers one search function for its protocol (LOCAL: the root's index, REMOTE: HTTP, MEMORY:
// the shared-memory transport); getPointer asks them in ascending protocol order until one
// settles the name. Published in Globals under "ObjectPtrsManager" so the executable and its
// plug-ins share one table; never deleted.
// Thread-safety: the table is guarded by a mutex; getPointer walks a copy and calls the searches
// on the caller's thread without holding it, so a search may register or resolve in turn.
// getCallbacks hands out the table itself, for start-up code and tests on one thread.
#pragma once

#include <mutex>

#include "framework/reflection/Object.h"
#include "framework/reflection/ObjectPtr.h"
#include "system/Delegate.h"
#include "system/Global.h"
#include "system/ListMap.h"

class Objects;

class ObjectPtrsManager {
public:
    struct Protocol {
        enum Type : I32 {
            LOCAL = 1,
            REMOTE = 2,
            MEMORY = 4,
            // Every protocol except MEMORY: the shared-memory search answers only masks other
            // than ALL that hold MEMORY.
            ALL = 255
        };
    };
    // Sets the pointer and answers true when it settles the name; false lets the next one try.
    typedef Delegate<bool(Name const&, ObjectPtr&)> SearchCallback;
    typedef ListMap<Protocol::Type, SearchCallback, LessThan<Protocol::Type>> CallbackTable;

    ObjectPtrsManager() {}
    ObjectPtrsManager(ObjectPtrsManager const&) = delete;
    ObjectPtrsManager& operator=(ObjectPtrsManager const&) = delete;

    // The shared manager, made on first use.
    static ObjectPtrsManager* instance();

    // The pointer the searches of the mask give for the prepared name; empty when none settles it.
    static ObjectPtr getPointer(Name const& name, Protocol::Type mask);
    // "http://" is dropped; an owner written as a loopback address ("127.x.x.x") or "localhost"
    // becomes the machine's first public address with the same port and object path. A name
    // without owner passes unchanged.
    static Name prepareName(Name const& name);
    // The first registration for a protocol stays; later ones change nothing. An invalid
    // delegate is not entered.
    static void registerSearchCallback(SearchCallback const& callback, Protocol::Type protocol);
    // Removes the search of the protocol (roots that rebuild the table, and tests).
    static void removeSearchCallback(Protocol::Type protocol);
    // Empties the table (the root's initialisation).
    static void clearSearchCallbacks();
    static CallbackTable& getCallbacks();
    // Whether exactly that protocol value has a search.
    static bool hasCallback(Protocol::Type protocol);

    // The local search over a container's name index: the object of that name, unchanged, from
    // the container's getObject. Roots build their LOCAL search on it.
    static bool searchObjects(Objects const* root, Name const& name, ObjectPtr& out);

    // Reaches the named object over REMOTE only, has its implementation make a local copy
    // (Interface::getCopyFromRemote), adds the copy under the parent with the child name and
    // hands it out viewed as a T. -1 (out null) when the object cannot be reached or copied, or
    // the copy cannot be added (it is deleted then); 0 with out null when the copy is not a T
    // (the copy stays in the tree). The copy belongs to the tree under the parent.
    template <class T>
    static Status getCopyFromRemoteAs(Name const& name, Object* parent, String const& childName, T*& out)
    {
        out = nullptr;
        ObjectPtr remote = getPointer(name, Protocol::REMOTE);
        if (!remote.ptrInterface) return STATUS_FAILURE;
        ObjectPtr copy;
        if (remote.ptrInterface->getCopyFromRemote(&copy) != STATUS_SUCCESS) return STATUS_FAILURE;
        Object* made = const_cast<Object*>(copy.getLocalReference());
        if (made == nullptr) return STATUS_FAILURE;
        if (made->addToRoot(parent, Name(childName)) != STATUS_SUCCESS) {
            preSafeDelete(made);
            delete made;
            return STATUS_FAILURE;
        }
        out = dynamic_cast<T*>(made);
        return STATUS_SUCCESS;
    }

    CallbackTable callbacks;

private:
    std::mutex mMutex;
};

// The function-static handle (key "ObjectPtrsManager").
Global<ObjectPtrsManager>* manager();
