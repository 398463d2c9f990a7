// IpChangeWatcher: the process's one watcher of network changes behind
// Event::createIpChangedEvent. A netlink socket subscribed to IPv4 address and link changes is
// read by one thread (1 MiB stack, pinned to core 0 when the process may run there), started on the
// first arm. On the next change every armed event is signalled once and forgotten; whoever wants
// the following change arms again.
//
// Thread-safe; the registry is built on first use and never destroyed. An armed event is not
// owned: an Event forgets its arming when it is destroyed, so the watcher never signals a dead
// event. A child made by fork() starts its own watcher on its first arm.
#pragma once

#include "system/Types.h"

namespace Posix {
class Event;
}

class IpChangeWatcher {
public:
    // Arms target for the next change (arming twice is arming once). -1 when the netlink socket
    // cannot be opened or the thread cannot start; target is not armed then.
    static Status arm(Posix::Event& target);
    // Disarms target; nothing when it is not armed.
    static void forget(Posix::Event* target);
    static bool isArmed(Posix::Event const* target);
    static int getArmedCount();
    // True while the watcher thread of this process runs.
    static bool isRunning();

    // Test hooks.
    // Acts as a change seen by the watcher: signals and forgets every armed event.
    static void notifyChange();
    // Replaces the opening of the netlink socket (null restores it); the opener returns a
    // descriptor or -1.
    typedef int (*SocketOpener)();
    static void setSocketOpener(SocketOpener opener);
    // Stops the thread, closes its descriptors and forgets every armed event without signalling.
    // The next arm starts it again.
    static void shutdown();
    // The netlink socket the watcher uses: bound to RTMGRP_IPV4_IFADDR | RTMGRP_LINK.
    static int openNetlinkSocket();
};
