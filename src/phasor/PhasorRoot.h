// The process root as the phasor block needs it: a counted reference taken at initialisation
// (GlobalRoot::attach), the root without reference (GlobalRoot::get) and its service lookup.
// Until the root unit exists, its owner installs these hooks at start-up (setRootHooks); without
// hooks there is no root: the block's initialisation fails with "cannot find TvTargetD" and every
// service lookup logs "Could not initialize Tavo services".
// Thread-safety: hooks are installed once before any block runs; the calls run on the model thread.
#pragma once

#include "infrastructure/services/ServiceHost.h"
#include "system/String.h"

class Service;

namespace Orvo {
namespace SFun {

struct RootHooks {
    // A counted reference on the process root (created or joined; port 0 = the default); null
    // when none can be obtained.
    ServiceHost* (*attach)(int port);
    // Drops one reference taken by attach (the last one deletes the root).
    void (*release)(ServiceHost* root);
    // The process root without a reference; null when none exists.
    ServiceHost* (*get)();
};

// Installs the hooks (null removes them); the caller keeps them alive.
void setRootHooks(RootHooks const* hooks);

// A counted reference on the process root; empty when none.
class RootRef {
public:
    RootRef() {}
    ~RootRef() { reset(); }
    RootRef(RootRef const&) = delete;
    RootRef& operator=(RootRef const&) = delete;
    // Drops the held reference and takes a new one; false when no root was obtained.
    bool attach(int port);
    void reset();
    ServiceHost* get() const { return mRoot; }

private:
    ServiceHost* mRoot = nullptr;
};

// The root's service of that name seen as a Service. Without a root: "Could not initialize Tavo
// services" at the information level and null; null also when the root has no such service.
Service* getServiceFromRoot(String const& name);

}  // namespace SFun
}  // namespace Orvo
