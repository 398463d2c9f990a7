// RemoteCall: what one call to another process carries beside its request, handed by the caller
// down to the transport that sends it (HttpClient, SharedMemoryClient).
#pragma once

#include "system/String.h"

struct RemoteCall {
    // > 0: the call's own bound in ms: each answer is awaited at most this long (the client's
    // time-out holds when it is shorter) and no new attempt starts after it. 0: the client's alone.
    int timeOutMs = 0;
    // The key of the push channel that the push connections this call opens are bound to; empty:
    // none (the older protocol).
    String pushKey;

    // The wait in ms for a client whose own time-out is clientMs (-1: none) under a call bound
    // callMs (0 or less: none): the shorter of the two.
    static int bounded(int clientMs, int callMs)
    {
        if (callMs <= 0) return clientMs;
        return clientMs < 0 || clientMs > callMs ? callMs : clientMs;
    }
};
