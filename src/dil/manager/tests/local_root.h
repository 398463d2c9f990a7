// The process root of a test that runs no node: the published one, else a new root published
// without registering with a machine root. For TavoSyncExchangerManager::setRootAttach.
#pragma once

#include "infrastructure/roots/GlobalRoot.h"

inline Tavo::SharedPtr<BaseGlobalRoot> localRoot() {
    Tavo::SharedPtr<BaseGlobalRoot> live = BaseGlobalRoot::getGlobalRoot();
    if (live) return live;
    GlobalRoot* made = new GlobalRoot();
    Tavo::SharedPtr<BaseGlobalRoot> held(made);
    publishGlobalRoot(made);
    return held;
}
