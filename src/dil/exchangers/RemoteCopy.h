// getCopyFromRemoteAs<T>: fetch a copy of an object of another process, attach it under a local
// parent and hand it back typed. The name is resolved by the REMOTE (HTTP) search only, which the
// network layer registers with ObjectPtrsManager; its pointers provide getCopyFromRemote (the
// object with its linked objects, decoded into a new unattached local tree).
//
// -1 (result untouched) when no remote search settles the name, the pointer is not usable or the
// fetch fails. 0 otherwise; the result is null when the copy is not a T, and the copy stays
// attached under the parent all the same (the parent's tree owns it from then on; logged).
// Blocks on a request to another process: never call it on the real-time thread.
#pragma once

#include "framework/reflection/Object.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "system/Log.h"
#include "system/Name.h"
#include "system/String.h"

namespace Tavo {

template <class T>
Status getCopyFromRemoteAs(Name const& name, Object* parent, String const& childName, T*& result) {
    ObjectPtr remote = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::REMOTE);
    if (!remote.ptrInterface || !static_cast<bool>(*remote.ptrInterface)) return STATUS_FAILURE;
    ObjectPtr local;
    if (remote.ptrInterface->getCopyFromRemote(&local) != STATUS_SUCCESS) return STATUS_FAILURE;
    Object* copy = local.ptrInterface ? const_cast<Object*>(local.ptrInterface->getLocalReference()) : nullptr;
    result = nullptr;
    if (copy == nullptr) {
        Log::warning("Copy of %0: nothing could be decoded", name.getFullName());
        return STATUS_SUCCESS;
    }
    copy->addToRoot(parent, Name(childName));
    result = dynamic_cast<T*>(copy->editAsObject(T::getClassDescriptor()));
    if (result == nullptr)
        Log::warning("Copy of %0 is not a %1; it stays as %2", name.getFullName(), T::getClassDescriptor()->getClassName(),
                     copy->getName().getFullName());
    return STATUS_SUCCESS;
}

}  // namespace Tavo
