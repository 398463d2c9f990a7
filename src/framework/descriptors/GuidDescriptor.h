// GuidDescriptor: the descriptor of Guid, registered as "Guid". Copies a Guid into or out of
// another Guid, writes its text into a String (replacing the String's content) and reads it from
// text. Text is validated: only the form 8-4-4-4-12 hex digits (either case) is accepted, stored
// upper-cased and marked not null; empty text succeeds and leaves the Guid unchanged; any other
// text gives -1 and leaves it unchanged.
// One descriptor per process, made by getUniqueDescriptor and owned by the registry. Thread-safety:
// stateless after construction; any number of threads may use it at once on distinct values.
#pragma once

#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/Guid.h"

class GuidDescriptor : public GenericDescriptor<Guid, Empty> {
public:
    explicit GuidDescriptor(String const& name) : GenericDescriptor<Guid, Empty>(name, nullptr) {}
    ~GuidDescriptor() override {}

    // The process's Guid descriptor ("Guid").
    static Descriptor const* unique();

    // Into a Guid: uuid and notNull copied; into a String: the Guid's text. Otherwise -1.
    Status get(Instance const& instance, Instance const& value) const override;
    // From a Guid: copied; from a String: validated text (see above). Otherwise -1, untouched.
    Status set(Instance const& instance, Instance const& value) const override;
};
