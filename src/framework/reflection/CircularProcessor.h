// BaseCircularProcessor: a worker thread that sleeps on its owner's new-item event and, each time
// it finds the event signalled, asks the owner to process one item (process()). Every processor
// has a pool of hand-off threads (HandedOffPool) that take over its work while an item blocks the
// processor's own thread; code inside an item reaches them through getChildManager().
//
// Thread-safety: run, stop and the destructor are for the owner (one thread at a time);
// getChildManager, sendAcceptedReply and the queries may be called from any thread, typically from
// inside an item. The owner's process() must take items under its own lock, since the processor
// thread and active hand-off threads may call it at once.
// Ownership: the processor owns its pool; it does not own the new-item event, which the owner
// keeps alive until the processor has been stopped and joined. The hand-off handle is owned by its
// SharedPtrs and must not outlive the processor.
#pragma once

#include "system/Atomic.h"
#include "system/Event.h"
#include "system/Lock.h"
#include "system/SharedPtr.h"
#include "system/Thread.h"
#include "system/Types.h"

class HandedOffPool;
class HofProcessorManager;

class BaseCircularProcessor : public Thread {
public:
    static constexpr U32 kStackBytes = 1048576;

    // _closed signalled, nothing started.
    BaseCircularProcessor();
    // stop, wait until the main loop has ended, join, then destroy the pool.
    ~BaseCircularProcessor() override;

    BaseCircularProcessor* getAsCircularProcessor() override { return this; }
    Status body() override;

    // A plain processor has no requester to answer early: -1.
    virtual Status sendAcceptedReply() { return STATUS_FAILURE; }
    virtual Event* getNewEvent() { return _newEvent; }
    // Processes at most one item of the owner's work.
    virtual void process() = 0;
    virtual HandedOffPool* getHandedOffPool() { return _hofPool; }

    // Records the event, makes the pool when absent, starts the thread and returns 0 once the
    // thread is in its main loop; -1 (reported) when the thread or the pool cannot be made.
    Status run(Event* newEvent);
    // Ends the hand-off threads and tells the thread to leave its loop after at most one more
    // item; does not wait for it.
    void stop();

    // The processor's hand-off handle, made on first use; the same handle while one lives; null
    // when the handle is being destroyed at that moment or cannot be made.
    Tavo::SharedPtr<HofProcessorManager> getChildManager();
    // Asks the pool for a hand-off thread; true when one was activated.
    bool handOff();
    // Gives one hand-off thread back and forgets the handle (without destroying it).
    void reclaim();

    // 1 while the thread is in its main loop.
    bool isReady() const { return _ready.get() != 0; }
    // Once stop has been called (until the next run).
    bool isClosing() const { return _closing.get() != 0; }

protected:
    friend class HofProcessorManager;
    // Clears _childManager when it is still that handle.
    void forgetChildManager(HofProcessorManager const* manager);

    Atomic _ready;
    Atomic _closing;  // set by stop; read by the thread after each wake-up
    Event _closed;    // signalled while the thread is not in its main loop
    Event* _newEvent;
    HandedOffPool* _hofPool;
    HofProcessorManager* _childManager;
    Lock mChildLock;  // guards _childManager
};

// Users of getChildManager need the complete handle.
#include "framework/reflection/HofProcessorManager.h"
