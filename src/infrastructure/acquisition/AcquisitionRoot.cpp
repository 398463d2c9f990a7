/*
 * Keeps two process-wide pointers, set together by install, through which the acquisition classes
 * reach the object tree and the services.
 */
#include "infrastructure/acquisition/AcquisitionRoot.h"

#include <atomic>

#include "infrastructure/services/ServiceHost.h"
#include "system/Log.h"

namespace Tavo::AcquisitionRoot {

namespace {
std::atomic<Objects*> gRoot{nullptr};
std::atomic<ServiceHost*> gHost{nullptr};
}  // namespace

void install(Objects* root, ServiceHost* host)
{
    // The root is published before the host, so a reader in between can find a root without a
    // host; getServiceInstance then returns null.
    gRoot.store(root, std::memory_order_release);
    gHost.store(host, std::memory_order_release);
}

Objects* getRoot()
{
    Objects* root = gRoot.load(std::memory_order_acquire);
    if (root == nullptr) Log::error("Global root not initialized");
    return root;
}

Service* getServiceInstance(String const& name)
{
    if (getRoot() == nullptr) return nullptr;
    ServiceHost* host = gHost.load(std::memory_order_acquire);
    return host ? host->getServiceInstance(name) : nullptr;
}

}  // namespace Tavo::AcquisitionRoot
