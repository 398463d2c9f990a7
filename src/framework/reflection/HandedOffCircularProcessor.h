// HandedOffCircularProcessor: one hand-off thread of a circular processor's pool. While active it
// waits on the parent's new-item event and runs the parent's process(), so the parent's queue
// keeps being served while the parent's own thread blocks inside an item; disabled, it finishes
// its item and waits idle for the next activation.
//
// Thread-safety: activate, disable and terminate are called by the pool under its list lock (or,
// for terminate, by the pool's stop after it has taken the thread out of its lists); the flags are
// atomic. Ownership: created, started, terminated and deleted by its HandedOffPool only.
#pragma once

#include "framework/reflection/CircularProcessor.h"

class HandedOffCircularProcessor : public BaseCircularProcessor {
public:
    explicit HandedOffCircularProcessor(BaseCircularProcessor* parent);
    ~HandedOffCircularProcessor() override;

    Status body() override;
    Status sendAcceptedReply() override;
    Event* getNewEvent() override;
    void process() override;
    HandedOffPool* getHandedOffPool() override;

    // Starts an active period and waits until the thread has begun it. -1 when the thread is not
    // running (it could then never begin one).
    Status activate();
    // Ends the active period at the thread's next wake-up; does not wait.
    void disable();
    // Told to stop but still finishing an item.
    bool disableInProgress();
    // Ends the thread and joins it.
    void terminate();
    bool isProcessing() const { return _processing.get() != 0; }
    bool isDisabled() const { return _disable.get() != 0; }

    // Both always 0: hand-off threads in an active period, and hand-off threads in existence.
    static Status getCurrentActiveCount(int& count);
    static Status getMaxActiveCount(int& count);
    // The process-wide counters behind them.
    static Atomic& currentActiveCounter();
    static Atomic& maxActiveCounter();

    Event _takeOverEvent;
    Atomic close;
    Event _activeEvent;
    Atomic _disable;
    Event _disableEvent;
    Event _idleEvent;
    BaseCircularProcessor* _parent;
    Atomic _processing;
};
