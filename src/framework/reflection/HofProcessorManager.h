// HofProcessorManager: the reference-counted hand-off handle of one circular processor. Code
// about to block inside an item takes the processor's handle (getChildManager), calls handOff once
// and keeps the handle until the blocking call is over; dropping the last reference gives the
// hand-off thread back to the pool.
// Thread-safety: one episode's handle is used by the thread that blocks; counts are thread-safe.
// Ownership: owned by its SharedPtrs; must not outlive its processor.
#pragma once

#include "framework/reflection/CircularProcessor.h"

// The reference-counted hand-off handle of one processor (see BaseCircularProcessor).
// Dropping the last reference gives back the hand-off thread its handOff activated.
class HofProcessorManager : public Tavo::RefCounted {
public:
    explicit HofProcessorManager(BaseCircularProcessor* owner);
    ~HofProcessorManager() override;
    HofProcessorManager(HofProcessorManager const&) = delete;
    HofProcessorManager& operator=(HofProcessorManager const&) = delete;

    // True when this call activated a hand-off thread; false when this handle has handed off
    // already, or when no hand-off thread could be had (pool stopping, limit reached, thread not
    // started), in which case the caller simply blocks without a hand-off.
    bool handOff();
    bool hasHandedOff() const { return _processingHasBeenHandedOff; }

    BaseCircularProcessor* processor;

private:
    bool _processingHasBeenHandedOff;
};
