// Tavo::StaticallyManagedInstance: the holder that receives a value read for the network object
// server. A read through a field's getter lands in storage the server provides (data_ref_, size_
// bytes); every other read points at the value in the tree. The holder never owns or deletes
// anything.
//
// Raw storage holds no constructed object, so only native values (numbers, booleans) that fit in
// size_ bytes are read into it; anything else is refused rather than written past the storage or
// over unconstructed memory.
// Thread-safety: none; one holder serves one request on one thread.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/Types.h"

class Descriptor;

namespace Tavo {

class StaticallyManagedInstance {
public:
    StaticallyManagedInstance() : data_ref_(nullptr), size_(0) {}
    StaticallyManagedInstance(void* storage, MemSize size) : data_ref_(storage), size_(size) {}

    void set(Instance instance) { instance_ = instance; }
    // As set; 0 when the instance has data, -1 when it is null.
    Status setAndCheck(Instance instance);
    // Holds the caller's storage typed by the descriptor. -1 (nothing held) without storage, for
    // a type that is not a plain native (a number or a boolean), or one whose values do not fit in
    // size_ bytes.
    Status useAlternativeLocation(Descriptor const& descriptor);
    Instance const& getInstance() const { return instance_; }

    void* data_ref_;
    MemSize size_;
    Instance instance_;
};

}  // namespace Tavo
