// NameDescriptor: the descriptor of Name (object path names), registered as "Name". Copies a
// Name into or out of another Name, writes its text form into a String (replacing the String's
// content) and builds it from text (the System library's Name parsing, which accepts any text).
// One descriptor per process, made by getUniqueDescriptor and owned by the registry. Thread-safety:
// stateless after construction; any number of threads may use it at once on distinct values.
#pragma once

#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/Name.h"

class NameDescriptor : public GenericDescriptor<Name, Empty> {
public:
    explicit NameDescriptor(String const& name) : GenericDescriptor<Name, Empty>(name, nullptr) {}
    ~NameDescriptor() override {}

    // The process's Name descriptor ("Name").
    static Descriptor const* unique();

    // Into a Name: assignment; into a String: Name::toString. Otherwise -1, untouched.
    Status get(Instance const& instance, Instance const& value) const override;
    // From a Name: assignment; from a String: Name(text). Otherwise -1, untouched.
    Status set(Instance const& instance, Instance const& value) const override;
};
