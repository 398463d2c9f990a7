#include "infrastructure/execution/MainExecution.h"

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/TypedAccessors.h"

namespace Tavo {

bool MainExecution::registrator = MainExecution::getClassDescriptor() != nullptr;
bool Board::registrator = Board::getClassDescriptor() != nullptr;

Descriptor const* MainExecution::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* MainExecution::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<MainExecution>(
        "Tavo::MainExecution", &Service::getClassDescriptor, [](GenericDescriptor<MainExecution>& d) {
            d.addField("running", DescriptorHelper<bool>::getDescriptor(), TavoMemberOffset(&MainExecution::running))
                .setCustomSetter(&MainExecution::setRunning);
        });
}

Status MainExecution::setRunning(bool const& value)
{
    running.store(value);
    return STATUS_SUCCESS;
}

Descriptor const* Board::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* Board::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Board>("Tavo::Board", &Object::getClassDescriptor);
}

}  // namespace Tavo

bool Order::registrator = Order::getClassDescriptor() != nullptr;
bool DescriptorLink::registrator = DescriptorLink::getClassDescriptor() != nullptr;

Descriptor const* Order::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* Order::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Order>("Order", &Object::getClassDescriptor,
                            [](GenericDescriptor<Order>& d) { d.addField("state", &Order::state); });
}

Status Order::terminate()
{
    if (Object* up = getParent()) up->onNotify(this);
    state = COMPLETED;
    return STATUS_SUCCESS;
}

Descriptor const* DescriptorLink::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* DescriptorLink::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<DescriptorLink>("DescriptorLink", &Object::getClassDescriptor,
                                     [](GenericDescriptor<DescriptorLink>& d) {
                                         d.addField("descriptor", &DescriptorLink::descriptor).expendable = false;
                                     });
}
