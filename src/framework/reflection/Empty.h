// Empty: the marker that stands where a reflected class has no enclosing reflected class (the
// Outer of GenericDescriptor). Stateless.
#pragma once

class Descriptor;

struct Empty {
    static Descriptor const* getClassDescriptor() { return nullptr; }
};
