// Tavo::DynamicallyManagedInstance: the holder that receives the value a console "get" reads. It
// either points at a value of the tree (not owned) or owns a value it created for a read through
// a field's getter, and deletes that one when it takes another value or goes away.
// Thread-safety: none; one holder serves one command on one thread.
// Ownership: owns the held value only while owner_ is set.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/Types.h"

class Descriptor;

namespace Tavo {

class DynamicallyManagedInstance {
public:
    DynamicallyManagedInstance() : owner_(false) {}
    ~DynamicallyManagedInstance() { cleanup(); }
    DynamicallyManagedInstance(DynamicallyManagedInstance const&) = delete;
    DynamicallyManagedInstance& operator=(DynamicallyManagedInstance const&) = delete;

    // Releases an owned value, then holds the instance (not owned).
    void set(Instance instance);
    // As set; 0 when the instance has data, -1 when it is null.
    Status setAndCheck(Instance instance);
    // Releases an owned value and holds a new default value of the type, owned. -1 (nothing
    // held) when the type makes no value.
    Status useAlternativeLocation(Descriptor const& descriptor);
    Instance const& getInstance() const { return instance_; }
    bool isOwner() const { return owner_; }
    // Deletes the held value when it is owned (through its descriptor) and forgets ownership.
    void cleanup();

    bool owner_;
    Instance instance_;
};

}  // namespace Tavo
