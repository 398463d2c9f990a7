// The shared debugger: small named text values and flags exchanged between cooperating processes
// of one machine through the shared-values server ("127.0.0.1:2125/resources/root/shared_values",
// methods "setValue" and "getValue"). Debugger::InternalSharedDebugger is the process-wide
// connection (Globals "InternalSharedDebugger", made on first use, tried once: 5 attempts one
// second apart); SharedDebugger's static operations wrap it. Without a server, shares do nothing
// and waits fail at once.
// Thread-safety: operations run on the calling thread and take no lock; they are synchronous
// remote calls, so a caller must not hold a Lock. Ownership: the global connection is never freed.
#pragma once

#include <type_traits>

#include "framework/reflection/ObjectPtr.h"
#include "system/Conversions.h"
#include "system/Global.h"
#include "system/String.h"
#include "system/Types.h"

namespace Debugger {

class InternalSharedDebugger {
public:
    // Connects with 5 attempts, 1000 ms apart.
    InternalSharedDebugger();
    // Connects with the given number of attempts and pause (tests).
    InternalSharedDebugger(int attempts, int pauseMs);

    // Stores the value under the key; nothing without a server.
    void shareValue(String const& key, String const& value);
    // Polls every 100 ms until the key exists: 0 and the value; -1 without a server, when a call
    // fails, or once timeoutMs (unsigned) has passed after at least one call.
    Status getSharedValue(String const& key, String& value, int timeoutMs);
    bool isConnected() const { return static_cast<bool>(remoteDebugger); }

    static char const* const SERVER_OBJECT;

    ObjectPtr remoteDebugger;

private:
    void connect(int attempts, int pauseMs);
};

}  // namespace Debugger

Global<Debugger::InternalSharedDebugger>& gSharedDebugger();

class SharedDebugger {
public:
    static void raiseFlag(String const& name) { gSharedDebugger()->shareValue(name, String()); }
    static Status waitForFlag(String const& name, int timeoutMs)
    {
        String ignored;
        return gSharedDebugger()->getSharedValue(name, ignored, timeoutMs);
    }
    static void shareStringValue(String const& key, String const& value) { gSharedDebugger()->shareValue(key, value); }
    static Status getSharedStringValue(String const& key, String& value, int timeoutMs)
    {
        return gSharedDebugger()->getSharedValue(key, value, timeoutMs);
    }
    template <class T>
    static void shareValue(String const& key, T const& value)
    {
        String text;
        valueToString(value, text);
        gSharedDebugger()->shareValue(key, text);
    }
    // 0 when the text was had and is wholly a value of T (a text is taken as it is); -1 with the
    // value unchanged otherwise, a text that is no such value named in the log with the key.
    template <class T>
    static Status getSharedValue(String const& key, T& value, int timeoutMs)
    {
        String text;
        if (gSharedDebugger()->getSharedValue(key, text, timeoutMs) == STATUS_FAILURE) return STATUS_FAILURE;
        if constexpr (std::is_same_v<T, String>) {
            value = text;
        } else if (!stringToValueExact(text, value)) {
            refuseValue(key, text);
            return STATUS_FAILURE;
        }
        return STATUS_SUCCESS;
    }

private:
    static void refuseValue(String const& key, String const& text);
};
