// The phasor block's root hooks over GlobalRoot (see the header).
#include "phasor/ProcessRootHooks.h"

#include <mutex>

#include "infrastructure/roots/GlobalRoot.h"
#include "phasor/PhasorRoot.h"

namespace Orvo {
namespace SFun {

namespace {

struct Held {
    std::mutex mutex;
    Tavo::SharedPtr<BaseGlobalRoot> holder;
    int count = 0;
};

Held& held()
{
    static Held h;
    return h;
}

ServiceHost* attachRoot(int port)
{
    Tavo::SharedPtr<BaseGlobalRoot> h = GlobalRoot::attach(port);
    if (!h || h->getAsRoot() == nullptr) return nullptr;
    Held& state = held();
    std::lock_guard<std::mutex> guard(state.mutex);
    // One holder per process: a new one (the previous went) replaces the released reference.
    if (state.holder != h) state.holder = h;
    ++state.count;
    return h->getAsRoot();
}

void releaseRoot(ServiceHost* root)
{
    if (root == nullptr) return;
    Tavo::SharedPtr<BaseGlobalRoot> last;
    {
        Held& state = held();
        std::lock_guard<std::mutex> guard(state.mutex);
        if (state.count == 0 || !state.holder || state.holder->getAsRoot() != root) return;
        if (--state.count == 0) {
            last = state.holder;
            state.holder.clear();
        }
    }
    // The holder may shut the root down here, outside the mutex.
    last.clear();
}

ServiceHost* getRoot()
{
    // Without a holder, no root: GlobalRoot::get would log an error for every lookup.
    if (!BaseGlobalRoot::getGlobalRoot()) return nullptr;
    return GlobalRoot::get();
}

RootHooks const kHooks{&attachRoot, &releaseRoot, &getRoot};

}  // namespace

void installProcessRootHooks() { setRootHooks(&kHooks); }

int processRootReferences()
{
    Held& state = held();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.count;
}

}  // namespace SFun
}  // namespace Orvo
