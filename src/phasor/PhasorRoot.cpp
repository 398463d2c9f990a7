// The root seam of the phasor block (see the header).
#include "phasor/PhasorRoot.h"

#include "infrastructure/services/Service.h"
#include "system/Log.h"

namespace Orvo {
namespace SFun {

namespace {
RootHooks const* gHooks = nullptr;
}

void setRootHooks(RootHooks const* hooks) { gHooks = hooks; }

bool RootRef::attach(int port) {
    reset();
    if (gHooks != nullptr && gHooks->attach != nullptr) mRoot = gHooks->attach(port);
    return mRoot != nullptr;
}

void RootRef::reset() {
    if (mRoot != nullptr && gHooks != nullptr && gHooks->release != nullptr) gHooks->release(mRoot);
    mRoot = nullptr;
}

Service* getServiceFromRoot(String const& name) {
    ServiceHost* root = gHooks != nullptr && gHooks->get != nullptr ? gHooks->get() : nullptr;
    if (root == nullptr) {
        Log::info("Could not initialize Tavo services");
        return nullptr;
    }
    Service* found = root->getServiceInstance(name);
    if (found == nullptr) return nullptr;
    return static_cast<Service*>(found->editAsObject(Service::getClassDescriptor()));
}

}  // namespace SFun
}  // namespace Orvo
