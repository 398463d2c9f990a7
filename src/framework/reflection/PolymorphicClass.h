// PolymorphicClass: the base of reflected classes stored by pointer whose concrete class is known
// only at run time; getDescriptor gives the concrete class. Reference counted (Tavo::RefCounted):
// the counts are thread-safe, the object itself is not.
#pragma once

#include "system/RefCounted.h"

class Descriptor;

class PolymorphicClass : public Tavo::RefCounted {
public:
    ~PolymorphicClass() override {}
    virtual Descriptor const* getDescriptor() const = 0;

    // Whether the concrete class is, or derives from, the type (by name).
    bool isADescriptor(Descriptor const* type) const;
    // The object when its concrete class is, or derives from, the type; else null.
    PolymorphicClass const* getAsClass(Descriptor const* type) const;
    PolymorphicClass* editAsClass(Descriptor const* type);
};
