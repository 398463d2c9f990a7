// DateTimeDescriptor: the descriptor of DateTime (64-bit seconds since 1970 UTC), registered as
// "DateTime". Copies the time into or out of another DateTime, writes it into a String as the
// System library's text form (local time "YYYY-MM-DD hh:mm:ss", replacing the String's content)
// and reads that form, or a plain count of seconds, back. Empty text succeeds unchanged; text
// DateTime does not accept gives -1 and leaves the value unchanged.
// One descriptor per process, made by getUniqueDescriptor and owned by the registry. Thread-safety:
// stateless after construction; any number of threads may use it at once on distinct values.
#pragma once

#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/DateTime.h"

class DateTimeDescriptor : public GenericDescriptor<DateTime, Empty> {
public:
    explicit DateTimeDescriptor(String const& name)
        : GenericDescriptor<DateTime, Empty>(name, nullptr)
    {
    }
    ~DateTimeDescriptor() override {}

    // The process's DateTime descriptor ("DateTime").
    static Descriptor const* unique();

    // Into a DateTime: the time copied; into a String: DateTime::toString. Otherwise -1.
    Status get(Instance const& instance, Instance const& value) const override;
    // From a DateTime: copied; from a String: DateTime::set (see above). Otherwise -1, untouched.
    Status set(Instance const& instance, Instance const& value) const override;
};
