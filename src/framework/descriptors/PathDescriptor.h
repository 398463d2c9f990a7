// PathDescriptor: the descriptor of Path, registered as "Path". A Path is copied into a Path or
// a String unchanged; it is assigned from a Path or a String with every backslash rewritten to
// '/'. Only the separators are rewritten: the text is not otherwise checked (a Path that decides
// what gets loaded must be checked by its user).
// One descriptor per process, made by getUniqueDescriptor and owned by the registry. Thread-safety:
// stateless after construction; any number of threads may use it at once on distinct values.
#pragma once

#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/Path.h"

class PathDescriptor : public GenericDescriptor<Path, Empty> {
public:
    explicit PathDescriptor(String const& name) : GenericDescriptor<Path, Empty>(name, nullptr) {}
    ~PathDescriptor() override {}

    // The process's Path descriptor ("Path").
    static Descriptor const* unique();

    bool isNative() const override { return true; }

    // Into a Path or a String: a plain text copy. Otherwise -1, untouched.
    Status get(Instance const& instance, Instance const& value) const override;
    // From a Path or a String: a text copy with '\\' replaced by '/'. Otherwise -1, untouched.
    Status set(Instance const& instance, Instance const& value) const override;
};
