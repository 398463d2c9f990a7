// NotificationCenter: the process-wide hub that announces changed objects to listeners. A
// listener is an object named by its object name that publishes the reflected method
// "objectChanged" (one text argument: the changed object's name); listeners enter and leave
// through the reflected methods "addListener" and "removeListener". Announcements are queued as
// DirtyObject jobs on the center's own worker, so the announcing code never waits for listeners.
//
// Listener names are resolved with the LOCAL search only, unless the process widens the allowed
// protocols (setListenerProtocols) or a caller in this process passes a mask explicitly: a peer
// that reaches the reflected methods cannot make the center call out to arbitrary addresses.
//
// Publication: the newest center is the published one (GetRootInstance); publishing replaces the
// previous center without deleting it (its tree owns it), and a center withdraws only its own
// publication when destroyed. announce queues under the publication lock, so a center is never
// destroyed between being found and being queued on.
//
// Thread-safety: the listener list is guarded by its own lock, which is held only to copy or
// change the list, never while a listener is called: a pass calls a snapshot, so listeners may
// add or remove listeners (themselves included) from inside their callback, and a slow listener
// delays later notifications but never the list's users. The worker never drops the last
// reference to a listener pointer (dropping a local one changes the target's ring of links,
// which belongs to the tree's threads): what is removed while a pass runs is kept until the next
// addListener/removeListener or the center's destruction releases it on that thread.
// Ownership: a tree object (made by the root as its child "NotificationCenter"); the listener
// pointers are shared references.
#pragma once

#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/DirtyObject.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "system/List.h"
#include "system/Lock.h"

class NotificationCenter : public Object {
public:
    typedef NotificationCenter SelfType;
    typedef Empty OuterType;
    typedef ObjectPtrsManager::Protocol::Type Protocols;

    // Transient; publishes itself and starts its worker (a worker that cannot start is reported,
    // and announcements to this center then fail).
    NotificationCenter();
    // Withdraws its publication, stops its worker (pending jobs are freed, not run), then
    // releases the listeners.
    ~NotificationCenter() override;
    NotificationCenter(NotificationCenter const&) = delete;
    // The Object part and the listener list; each center keeps its own worker.
    NotificationCenter& operator=(NotificationCenter const& other);

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();
    // Stops the worker and joins it.
    void onUnload() override;

    // The published center; null when none.
    static NotificationCenter* GetRootInstance();
    // Queues an announcement of the object (by its name) on the published center; -1 when the
    // name is empty, notifications are quenched, no center is published, or its queue refuses
    // (a full queue drops the announcement rather than stall the announcing thread).
    static Status announce(Object const* changed);
    static Status announce(String const& objectUrl);

    DeferredDelegates& getDelegates() { return deferredDelegates; }

    // The reflected methods: resolve with the allowed protocols (LOCAL unless widened). -1 when
    // the name resolves to nothing usable, or (add) is listed already / (remove) is not listed.
    Status addListener(String const& url);
    Status removeListener(String const& url);
    // The same with an explicit search mask, for code of this process.
    Status addListener(String const& url, Protocols mask);
    Status removeListener(String const& url, Protocols mask);
    // The protocols the reflected methods may resolve listener names with.
    void setListenerProtocols(Protocols mask);
    Protocols getListenerProtocols() const;

    // One notification pass: "objectChanged" with objectUrl on every listener, in order. A
    // listener whose call fails is logged and removed (-1); dead ones are removed silently. The
    // message is accepted and not used.
    Status putMessageToListeners(String const& objectUrl, String const& message);

    // A copy of the list.
    List<ObjectPtr> getListeners() const;
    int getListenerCount() const;

    List<ObjectPtr> mlisteners;
    DeferredDelegates deferredDelegates;

    static bool registrator;

private:
    // The queue a job for this center goes on; -1 when refused.
    Status enqueueAnnouncement(String const& objectUrl);
    // Under mListLock: keeps a removed pointer while a pass may still hold it.
    void retireLocked(ObjectPtr const& pointer);
    // The retired pointers, handed to the caller to drop, once no pass runs.
    List<ObjectPtr> takeRetired();

    mutable Lock mListLock;  // guards mlisteners, mRetired and mPassesRunning
    List<ObjectPtr> mRetired;
    int mPassesRunning;
    Atomic mProtocols;
};
