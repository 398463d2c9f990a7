/*
 * Keeps one process-wide weak reference to the current global root and hands out strong references
 * to it. Attaching or initializing first looks for a live root and makes a new one only when there
 * is none. A new root is published before its instance is started, because the start looks the
 * holder up again through the same entry. The entry's mutex guards only the reference, not the
 * root's own state.
 */
#include "infrastructure/roots/GlobalRoot.h"

#include <mutex>

#include "system/Global.h"
#include "system/Log.h"
#include "system/Posix.h"

namespace {

struct GlobalRootEntry {
    std::mutex mutex;
    // Weak, so the entry does not keep a root alive: once the last strong reference goes, lookups
    // come back empty.
    Tavo::WeakPtr<BaseGlobalRoot> holder;
};

GlobalRootEntry* globalRoot()
{
    static Global<GlobalRootEntry> entry("GlobalRoot");
    return entry.get();
}

// An empty result means either no entry or no live root; callers cannot tell which.
Tavo::SharedPtr<BaseGlobalRoot> lockEntry()
{
    GlobalRootEntry* entry = globalRoot();
    if (entry == nullptr) return Tavo::SharedPtr<BaseGlobalRoot>();
    std::lock_guard<std::mutex> guard(entry->mutex);
    return entry->holder.lock();
}

}  // namespace

void publishGlobalRoot(BaseGlobalRoot* holder)
{
    GlobalRootEntry* entry = globalRoot();
    if (entry == nullptr) return;
    std::lock_guard<std::mutex> guard(entry->mutex);
    entry->holder = Tavo::WeakPtr<BaseGlobalRoot>(holder);
}

Tavo::SharedPtr<BaseGlobalRoot> BaseGlobalRoot::getGlobalRoot() { return lockEntry(); }

template <class R>
void TypedGlobalRoot<R>::initializeRoot(Integer port, bool mayBecomeRoot)
{
    mInitialized = false;
    mAttempted = true;
    Tavo::SharedPtr<BaseGlobalRoot> self = lockEntry();
    BaseGlobalRoot* holder = self ? self.get() : this;
    if (holder->mHandle != nullptr) Log::error("Another global root is already initialized");
    holder->mHandle = &mInstance;
    // The handle is set before this call and taken back on failure, while mAttempted stays true so
    // that shutdown still cleans up the instance.
    if (mInstance.initialize(port, mayBecomeRoot) == STATUS_FAILURE)
        holder->mHandle = nullptr;
    else
        mInitialized = true;
}

template <class R>
void TypedGlobalRoot<R>::shutdown()
{
    if (mInitialized) {
        if (mHandle) mHandle->shutdown();
        mHandle = nullptr;
        mInitialized = false;
        mAttempted = false;
    } else if (mAttempted) {
        // After a failed start the handle is null, so the instance is shut down directly; a second
        // call finds both flags false and does nothing.
        mInstance.shutdown();
        mAttempted = false;
    }
}

// The template's members are defined in this source file, so other units link against this
// instantiation.
template class TypedGlobalRoot<SessionRoot>;

// With a live root the port is not looked at; a failed start gives an empty pointer, where
// initialize ends the process.
Tavo::SharedPtr<BaseGlobalRoot> GlobalRoot::attach(Integer port)
{
    Tavo::SharedPtr<BaseGlobalRoot> live = lockEntry();
    if (live) {
        Log::info("GlobalRoot::attach - Root already initialized");
        return live;
    }
    GlobalRoot* made = new (std::nothrow) GlobalRoot();
    if (made == nullptr) return Tavo::SharedPtr<BaseGlobalRoot>();
    Tavo::SharedPtr<BaseGlobalRoot> result(made);
    publishGlobalRoot(made);
    made->initializeRoot(port, false);
    if (made->isInitialized()) return result;
    Log::debug("to attach find global root");
    return Tavo::SharedPtr<BaseGlobalRoot>();
}

Tavo::SharedPtr<BaseGlobalRoot> GlobalRoot::initialize(Integer port)
{
    Tavo::SharedPtr<BaseGlobalRoot> live = lockEntry();
    if (live) {
        Log::info("GlobalRoot::initialize - Root already initialized");
        int own = live->getAsRoot()->getName().getOwnerHostPort();
        // Port 0 accepts whichever root is live: with one on 5000, 0 and 5000 return it, 5001
        // gives an empty pointer.
        if (port == 0 || port == own) return live;
        return Tavo::SharedPtr<BaseGlobalRoot>();
    }
    GlobalRoot* made = new (std::nothrow) GlobalRoot();
    if (made == nullptr) Posix::quitApplication(-1);
    Tavo::SharedPtr<BaseGlobalRoot> result(made);
    publishGlobalRoot(made);
    made->initializeRoot(port, true);
    if (!made->isInitialized()) {
        Log::debug("FATAL ERROR : Unable to initialize global root");
        result.clear();
        Posix::quitApplication(-1);
    }
    return result;
}

Root* GlobalRoot::get()
{
    Tavo::SharedPtr<BaseGlobalRoot> live = lockEntry();
    if (!live) {
        Log::error("Global root not initialized");
        return nullptr;
    }
    return live->getAsRoot();
}
