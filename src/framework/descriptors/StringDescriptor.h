// StringDescriptor: the descriptor of String, registered as "String". It is the is-a target of
// every text conversion: a value is text when its descriptor is-a this one. It copies text into
// and out of other Strings, assigns a String from any value whose own descriptor can give its
// text (the result replaces the String's content, and a refused conversion leaves it untouched),
// and writes a String to a binary stream as a 32-bit count followed by the characters.
// One descriptor per process, made by getUniqueDescriptor and owned by the registry. Thread-safety:
// stateless after construction; any number of threads may use it at once on distinct values.
#pragma once

#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/String.h"

class StringDescriptor : public GenericDescriptor<String, Empty> {
public:
    explicit StringDescriptor(String const& name) : GenericDescriptor<String, Empty>(name, nullptr) {}
    ~StringDescriptor() override {}

    // The process's String descriptor ("String").
    static Descriptor const* unique();

    bool isNative() const override { return true; }
    bool canBinarize() const override { return true; }

    // Into a String: its text becomes this one's. Any other destination: -1, untouched.
    Status get(Instance const& instance, Instance const& value) const override;
    // From a String: a copy. From any other value: the value's own descriptor's get into a
    // temporary String, which then replaces this text; -1 (text untouched) when that get fails
    // or the value has no descriptor.
    Status set(Instance const& instance, Instance const& value) const override;

    // A 32-bit count, then the characters (no terminator).
    Status binarize(Instance const& instance, Writer* writer) const override;
    // Reads a count and that many characters. A negative count, or one larger than the stream
    // still holds, is refused with -1 and the String is left unchanged; so is a truncated stream.
    Status unbinarize(Reader* reader, Instance const& instance) const override;
};
