#include "dil/exchangers/StepRecords.h"

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"

bool StepTimings::registrator = StepTimings::getClassDescriptor() != nullptr;
bool OverrunStats::registrator = OverrunStats::getClassDescriptor() != nullptr;

Descriptor const* StepTimings::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<StepTimings>("StepTimings", nullptr, [](GenericDescriptor<StepTimings>& d) {
        d.addField("stepTime", &StepTimings::stepTime);
        d.addField("simulationTime", &StepTimings::simulationTime);
    });
}

Descriptor const* OverrunStats::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<OverrunStats>("OverrunStats", nullptr, [](GenericDescriptor<OverrunStats>& d) {
        d.addField("overrun", &OverrunStats::overrun);
        d.addField("correcting", &OverrunStats::correcting);
    });
}
