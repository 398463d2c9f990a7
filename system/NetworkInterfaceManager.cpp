// Interface enumeration, the TAVO_PUBLIC_IP override and the loopback fallback.
#include "system/NetworkInterfaceManager.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>

#include "system/TavoLogC.h"

namespace {

char const kFallbackIp[] = "127.0.0.1";

void addUnique(List<String>& list, String const& text)
{
    // A linear scan keeps the first occurrence and drops repeats, so the list stays in the order
    // found.
    if (list.findIndexOf(text) < 0) list.pushBackItem(text);
}

// Reads the override; false when the variable is unset or holds no valid address.
bool readOverride(List<String>& ips)
{
    char const* value = std::getenv("TAVO_PUBLIC_IP");
    // Set but empty counts as unset, and no warning is logged.
    if (value == nullptr || value[0] == '\0') return false;
    List<String> parts;
    String(value).splitString(',', parts);
    for (String& part : parts) {
        // Stripping comes first, so a part that is left empty, as after a trailing comma, is
        // skipped without a warning.
        part.strip();
        if (part.isEmpty()) continue;
        in_addr a;
        if (inet_pton(AF_INET, part.get(), &a) == 1) {
            addUnique(ips, part);
        } else {
            char line[160];
            // The text is cut at 64 characters: 17 before it and 29 after make at most 110, which
            // fits the 160 bytes with the ending zero.
            std::snprintf(line, sizeof(line), "TAVO_PUBLIC_IP: '%.64s' is no IPv4 address, ignored",
                          part.get());
            logWarning(line);
        }
    }
    // Tests the caller's list, not a count of what was added here, so ips must come in empty;
    // initializeLocked empties it first.
    if (ips.isEmpty()) {
        logWarning("TAVO_PUBLIC_IP holds no IPv4 address; using the network interfaces");
        return false;
    }
    return true;
}

}  // namespace

NetworkInterfaceManager& NetworkInterfaceManager::edit()
{
    static NetworkInterfaceManager* manager = new NetworkInterfaceManager();  // never destroyed
    return *manager;
}

Status NetworkInterfaceManager::enumerateSystemInterfaces(InterfaceList& interfaces)
{
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return STATUS_FAILURE;
    for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr. One with two IPv4 addresses is
        // listed twice under the same name.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in const* sin = reinterpret_cast<sockaddr_in const*>(i->ifa_addr);
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)) == nullptr) continue;
        Tavo::SharedPtr<NetworkInterface> entry(new (std::nothrow) NetworkInterface());
        if (!entry) continue;
        entry->mName = i->ifa_name != nullptr ? i->ifa_name : "";
        entry->mAddress = text;
        entry->mAddressAsInt = sin->sin_addr.s_addr;
        entry->mUp = (i->ifa_flags & IFF_UP) != 0;
        entry->mLoopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        interfaces.pushBackItem(entry);
    }
    freeifaddrs(all);
    return STATUS_SUCCESS;
}

// The caller holds mMutex. Calling a public method that locks it from here would deadlock, since
// std::mutex is not recursive.
void NetworkInterfaceManager::initializeLocked()
{
    mInterfaces.clear();
    mPublicIps.setEmpty();
    if (!readOverride(mPublicIps)) {
        // The enumerator runs with mMutex held, so it must not call back into the manager's
        // locking methods.
        Enumerator enumerate = mEnumerator != nullptr ? mEnumerator : &enumerateSystemInterfaces;
        // A failed enumerator may have added some entries already; clearing them keeps a partial
        // list from being used.
        if (enumerate(mInterfaces) != STATUS_SUCCESS) mInterfaces.clear();
        for (Tavo::SharedPtr<NetworkInterface> const& entry : mInterfaces) {
            if (entry && entry->mUp && !entry->mLoopback && !entry->mAddress.isEmpty())
                addUnique(mPublicIps, entry->mAddress);
        }
    }
    if (mPublicIps.isEmpty()) mPublicIps.pushBackItem(String(kFallbackIp));
    mInitialized = true;
}

List<String> NetworkInterfaceManager::getPublicIpList()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mInitialized) initializeLocked();
    // The copy is made before the lock is released.
    return mPublicIps;
}

String NetworkInterfaceManager::getFirstPublicIp(bool refresh)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (refresh || !mInitialized) initializeLocked();
    return mPublicIps.isEmpty() ? String(kFallbackIp) : mPublicIps[0];
}

NetworkInterfaceManager::InterfaceList NetworkInterfaceManager::getInterfaces()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mInitialized) initializeLocked();
    return mInterfaces;
}

Status NetworkInterfaceManager::initialize()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Rebuilds the tables even when mInitialized is already set.
    initializeLocked();
    return STATUS_SUCCESS;
}

Status NetworkInterfaceManager::uninitialize()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mInterfaces.clear();
    mPublicIps.setEmpty();
    // mEnumerator is kept, so a replaced enumeration is still used by the next build.
    mInitialized = false;
    return STATUS_SUCCESS;
}

void NetworkInterfaceManager::setEnumerator(Enumerator enumerator)
{
    NetworkInterfaceManager& m = edit();
    std::lock_guard<std::mutex> lock(m.mMutex);
    m.mEnumerator = enumerator;
}
