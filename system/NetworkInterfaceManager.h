// NetworkInterfaceManager: the machine's network interfaces and its public IPv4 addresses.
// "Public" means IPv4, interface up, not loopback, in interface order (getifaddrs). The
// environment variable TAVO_PUBLIC_IP (a comma-separated list of IPv4 addresses) replaces the
// enumeration; entries that are no IPv4 address are skipped with a warning. When nothing
// qualifies the list is "127.0.0.1", so names never get an empty host.
// One manager per process (edit()), built on first use and never destroyed. Thread-safe: a
// std::mutex guards the tables. Readers get copies (snapshots), so a refresh in another thread never
// changes or frees a list a reader is walking.
#pragma once

#include <mutex>

#include "system/List.h"
#include "system/RefCounted.h"
#include "system/String.h"
#include "system/Types.h"

// One IPv4 address of one interface.
class NetworkInterface : public Tavo::RefCounted {
public:
    String mName;       // interface name, "eth0"
    String mAddress;    // dotted IPv4 text
    U32 mAddressAsInt = 0;  // network byte order
    bool mUp = false;
    bool mLoopback = false;
};

class NetworkInterfaceManager {
public:
    typedef List<Tavo::SharedPtr<NetworkInterface>> InterfaceList;
    // Fills the list with the machine's IPv4 interfaces; -1 when they cannot be read.
    typedef Status (*Enumerator)(InterfaceList& interfaces);

    static NetworkInterfaceManager& edit();

    // A snapshot of the public addresses (at least one); initialises on first use.
    List<String> getPublicIpList();
    // The first public address; refresh enumerates again first.
    String getFirstPublicIp(bool refresh);
    // Every IPv4 interface found by the last enumeration (empty under the override).
    InterfaceList getInterfaces();

    // Enumerates (or reads the override) and builds the list. Always succeeds: a failed
    // enumeration gives the fallback address.
    Status initialize();
    // Forgets the tables; the next use initialises again.
    Status uninitialize();

    // Test hook: replaces the interface enumeration (null restores getifaddrs). Takes effect at
    // the next initialize or refresh.
    static void setEnumerator(Enumerator enumerator);
    // The getifaddrs enumeration.
    static Status enumerateSystemInterfaces(InterfaceList& interfaces);

private:
    NetworkInterfaceManager() {}
    NetworkInterfaceManager(NetworkInterfaceManager const&) = delete;
    NetworkInterfaceManager& operator=(NetworkInterfaceManager const&) = delete;
    void initializeLocked();

    std::mutex mMutex;
    bool mInitialized = false;
    InterfaceList mInterfaces;
    List<String> mPublicIps;
    Enumerator mEnumerator = nullptr;
};
