#include "infrastructure/services/SharedDebugger.h"

#include <atomic>

#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/TypedArgument.h"
#include "infrastructure/services/RemoteObjectsHook.h"
#include "system/Excerpt.h"
#include "system/Log.h"
#include "system/PerformanceCounter.h"
#include "system/Thread.h"

namespace RemoteObjectsHook {
namespace {
std::atomic<RegisterSearch> gRegister{nullptr};
}
void install(RegisterSearch registerSearch) { gRegister.store(registerSearch); }
void registerSearch()
{
    if (RegisterSearch f = gRegister.load()) f();
}
}  // namespace RemoteObjectsHook

namespace Debugger {

char const* const InternalSharedDebugger::SERVER_OBJECT = "127.0.0.1:2125/resources/root/shared_values";

InternalSharedDebugger::InternalSharedDebugger() { connect(5, 1000); }

InternalSharedDebugger::InternalSharedDebugger(int attempts, int pauseMs) { connect(attempts, pauseMs); }

void InternalSharedDebugger::connect(int attempts, int pauseMs)
{
    remoteDebugger = ObjectPtr();
    RemoteObjectsHook::registerSearch();
    for (int i = 0; i < attempts; ++i) {
        ObjectPtr found = ObjectPtrsManager::getPointer(Name(SERVER_OBJECT), ObjectPtrsManager::Protocol::ALL);
        if (found) {
            remoteDebugger = found;
            return;
        }
        Thread::sleep(pauseMs);
    }
}

void InternalSharedDebugger::shareValue(String const& key, String const& value)
{
    if (!remoteDebugger) return;
    (*remoteDebugger).call("setValue", key, value);
}

Status InternalSharedDebugger::getSharedValue(String const& key, String& value, int timeoutMs)
{
    if (!remoteDebugger) return STATUS_FAILURE;
    U64 start = PerformanceCounter::getCurrent();
    for (;;) {
        String received;
        bool found = false;
        if ((*remoteDebugger).call("getValue", key, &received, &found) == STATUS_FAILURE) return STATUS_FAILURE;
        if (found) {
            value = received;
            return STATUS_SUCCESS;
        }
        U64 elapsedMs = PerformanceCounter::getNanosecondsFromCycles(
                            PerformanceCounter::getDelta(start, PerformanceCounter::getCurrent())) /
                        1000000u;
        if (elapsedMs >= static_cast<U32>(timeoutMs)) return STATUS_FAILURE;
        Thread::sleep(100);
    }
}

}  // namespace Debugger

void SharedDebugger::refuseValue(String const& key, String const& text)
{
    Log::error("Shared value %0 from %1: '%2' is not wholly a value of the type asked for", excerptOf(key),
               Debugger::InternalSharedDebugger::SERVER_OBJECT, excerptOf(text));
}

Global<Debugger::InternalSharedDebugger>& gSharedDebugger()
{
    static Global<Debugger::InternalSharedDebugger> handle("InternalSharedDebugger");
    return handle;
}
