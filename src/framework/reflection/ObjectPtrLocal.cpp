#include "framework/reflection/ObjectPtrLocal.h"

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/FieldPath.h"
#include "framework/reflection/LocalPushConnections.h"
#include "system/Log.h"
#include "system/Memory.h"

ObjectPtrLocal::ObjectPtrLocal(Object const* target) : object(target) {}

ObjectPtrLocal::~ObjectPtrLocal()
{
    object.detach();
}

Name const& ObjectPtrLocal::getName() const
{
    Object const* target = object.get();
    return target ? target->getName() : Name::getEmptyName();
}

Status ObjectPtrLocal::getValue(String const& path, Instance const& value)
{
    Object const* target = object.get();
    if (target == nullptr) return STATUS_FAILURE;
    return target->getFieldInstance(path, value);
}

Status ObjectPtrLocal::setValue(String const& path, Instance const& value)
{
    Object* target = object.edit();
    if (target == nullptr) return STATUS_FAILURE;
    return target->setFieldInstance(path, value);
}

Status ObjectPtrLocal::insertItem(String const&, Instance const&)
{
    return STATUS_FAILURE;
}

Status ObjectPtrLocal::removeItem(String const&)
{
    return STATUS_FAILURE;
}

PushConnection* ObjectPtrLocal::openPushConnection(String const& path, Descriptor const* type)
{
    Object const* target = object.get();
    if (target == nullptr || type == nullptr) return nullptr;
    FieldInstance fieldInstance(target);
    if (!fieldInstance.moveToField(path)) return nullptr;
    Field const* field = fieldInstance.getField();
    if (field == nullptr || field->getType() != type) return nullptr;
    if (field->hasSetter()) return TAVO_NEW("Local connection", PushConnectionLocalSet, fieldInstance);
    // Without a setter the values go straight into storage: the path must end at the field's own
    // value (not at a list item or a virtual field, which has no storage).
    if (field->isVirtualField() || fieldInstance.getInstance().getType() != type) return nullptr;
    return TAVO_NEW("Local connection", PushConnectionLocalDirect, fieldInstance);
}

PushConnection* ObjectPtrLocal::openPushConnection(ObjectPtr, unsigned int, Descriptor const*)
{
    return nullptr;
}

void ObjectPtrLocal::selectInterface(ObjectPtr::SelectorInterface* selector)
{
    if (selector) selector->onLocal();
}

Status ObjectPtrLocal::callMethod(String const& name, List<Argument const*> const& args)
{
    Object const* target = object.get();
    if (target == nullptr) return STATUS_FAILURE;
    Descriptor const* descriptor = target->getDescriptor();
    if (descriptor == nullptr) return STATUS_FAILURE;
    Method const* method = nullptr;
    if (Method const* own = descriptor->getMethods().findValue(name)) {
        method = own;
    } else {
        Descriptor const* super = descriptor->getSuperclass();
        if (super == nullptr) return STATUS_FAILURE;
        method = super->getMethod(name);
    }
    if (method == nullptr) return STATUS_FAILURE;
    if (!method->methodCall) {
        Log::dev("Method - call: methodCall is null, avoid to execute it");
        return STATUS_FAILURE;
    }
    return method->methodCall->call(method, target, args);
}

Status ObjectPtrLocal::callMethodAsync(String const& name, List<Argument const*> const& args)
{
    return callMethod(name, args);
}
