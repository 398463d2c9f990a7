// The process root holder. GlobalRoot::attach creates the process's root (a SessionRoot that
// registers with the machine root as a node session), initialises it and publishes it
// process-wide; GlobalRoot::initialize does the same for a root that may become the machine root
// (and ends the process when it cannot initialise). GlobalRoot::get reaches the root from
// anywhere. The root shuts down when the last strong reference to the holder goes.
//
// Ownership: callers keep the Tavo::SharedPtr the entry points return; the registry entry
// (Globals "GlobalRoot") only observes the holder. Pointers from get() stay valid while a strong
// reference lives. Thread-safety: attach and initialize run on one thread at start-up; get may be
// called from any thread (the registry entry is read and published under a mutex).
#pragma once

#include "infrastructure/roots/SessionRoot.h"
#include "system/RefCounted.h"
#include "system/SharedPtr.h"

class BaseGlobalRoot : public Tavo::RefCounted {
public:
    BaseGlobalRoot() : mHandle(nullptr) {}
    ~BaseGlobalRoot() override {}
    virtual Root* getAsRoot() = 0;
    virtual bool isInitialized() const = 0;
    // The live holder, or null; logs nothing.
    static Tavo::SharedPtr<BaseGlobalRoot> getGlobalRoot();

    BaseMasterRoot* mHandle;
};

template <class R>
class TypedGlobalRoot : public BaseGlobalRoot {
public:
    TypedGlobalRoot() : mInitialized(false), mAttempted(false) {}
    ~TypedGlobalRoot() override { shutdown(); }
    Root* getAsRoot() override { return &mInstance; }
    bool isInitialized() const override { return mInitialized; }
    R& getInstance() { return mInstance; }

    void initializeRoot(Integer port, bool mayBecomeRoot);
    // Shuts an initialised root down (once); a root whose initialisation failed has its threads
    // stopped and its objects deleted, so nothing it started outlives the holder.
    void shutdown();

protected:
    R mInstance;
    bool mInitialized;
    bool mAttempted;
};

class GlobalRoot : public TypedGlobalRoot<SessionRoot> {
public:
    GlobalRoot() {}
    ~GlobalRoot() override {}

    // The live holder, else a new one whose root registers as a node session; null when that
    // fails.
    static Tavo::SharedPtr<BaseGlobalRoot> attach(Integer port);
    // The live holder when port is 0 or its own port (null for another port), else a new one
    // whose root may become the machine root; ends the process with -1 when it cannot initialise.
    static Tavo::SharedPtr<BaseGlobalRoot> initialize(Integer port);
    // The live holder's root; null with the error "Global root not initialized".
    static Root* get();
};

// Publishes the holder in the registry entry (tests and the entry points).
void publishGlobalRoot(BaseGlobalRoot* holder);
