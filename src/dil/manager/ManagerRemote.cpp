/*
 * Splits exchanger ids into their parts and builds the object name under which another process's
 * manager is found, then uses it to get a pointer or to ask for the thread mode.
 */
#include "dil/manager/ManagerRemote.h"

#include "dil/manager/SyncExchangerManager.h"
#include "framework/reflection/ObjectPtrsManager.h"

Status decodeExchangerId(List<String> const& id, String& type, String& target, String& subsystem, Guid& guid,
                         ThreadModes& threadMode) {
    if (id.getCount() < 3) return STATUS_FAILURE;
    type = id[0];
    target = id[1];
    subsystem = id[2];
    // With three or four parts, guid and threadMode keep the caller's values.
    if (id.getCount() >= 5) {
        guid = Guid(id[3]);
        // The index becomes the mode, so "BOLT" gives 2 and the order must follow the enum.
        static char const* const names[] = {"UNKNOWN", "NON_BOLT", "BOLT"};
        threadMode = ThreadModes(ThreadModes::UNKNOWN);
        for (int i = 0; i < 3; ++i)
            if (id[4] == names[i]) threadMode = ThreadModes(i);
    }
    return STATUS_SUCCESS;
}

String getRemoteManagerName(String const& target, String const& subsystem) {
    if (subsystem.isEmpty()) return target + String("/resources/root/") + SyncExchangerManager::BASE_NAME;
    return target + String("/resources/root/") + subsystem + String("/") + SyncExchangerManager::BASE_NAME;
}

ObjectPtr getRemoteManagerPtr(String const& target, String const& subsystem) {
    return ObjectPtrsManager::getPointer(Name(getRemoteManagerName(target, subsystem)), ObjectPtrsManager::Protocol::ALL);
}

Status getRemoteThreadMode(ObjectRef manager, ThreadModes& mode) {
    // This text must equal the method name entered in SyncExchangerManager::getClassDescriptor.
    return manager.call(String("getCurrentThreadMode"), &mode) == STATUS_FAILURE ? STATUS_FAILURE : STATUS_SUCCESS;
}
