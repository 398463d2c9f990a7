/*
 * Gives the three thread-mode value types their reflection descriptors; the registrator
 * initialisers call each getClassDescriptor during static initialisation, so no user of the types
 * has to ask first.
 */
#include "dil/exchangers/ThreadModes.h"

#include "dil/exchangers/ExchangerEnum.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"

bool ThreadModes::registrator = ThreadModes::getClassDescriptor() != nullptr;
bool ThreadMode::registrator = ThreadMode::getClassDescriptor() != nullptr;
bool Tavo::ExecutionMode::registrator = Tavo::ExecutionMode::getClassDescriptor() != nullptr;

Descriptor const* ThreadModes::getClassDescriptor() {
    // The text has to keep the enum's order: NON_BOLT stands second and converts to 1.
    return ExchangerEnumDescriptor<ThreadModes>::getInstance("ThreadModes", TypeDeclaration);
}

Descriptor const* ThreadMode::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<ThreadMode>("ThreadMode", nullptr, [](GenericDescriptor<ThreadMode>& d) {
        d.addField("mMode", &ThreadMode::mMode);
        d.addField("mCpu", &ThreadMode::mCpu);
    });
}

Descriptor const* Tavo::ExecutionMode::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<ExecutionMode>("Tavo::ExecutionMode", nullptr);
}
