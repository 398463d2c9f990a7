#include "framework/reflection/ObjectPtr.h"

#include "framework/reflection/ObjectPtrLocal.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "system/Log.h"

PushConnection* ObjectPtr::Interface::openPushConnection(ObjectPtr, unsigned int, Descriptor const*)
{
    return nullptr;
}

ObjectPtr::ObjectPtr(Object const* object)
{
    if (object == nullptr) return;
    ptrInterface = new (std::nothrow) ObjectPtrLocal(object);
}

ObjectPtr::ObjectPtr(String const& name)
    : ptrInterface(ObjectPtrsManager::getPointer(Name(name), ObjectPtrsManager::Protocol::ALL).ptrInterface)
{
}

ObjectPtr& ObjectPtr::operator=(ObjectPtr const& other)
{
    if (assign(other) != STATUS_SUCCESS)
        Log::report(STATUS_FAILURE, "ObjectPtr assigned from an implementation that is being released");
    return *this;
}

Status ObjectPtr::assign(ObjectPtr const& other)
{
    return assign(other.ptrInterface.get());
}

Status ObjectPtr::assign(Interface* anInterface)
{
    // SharedPtr takes the new reference before it drops the old one.
    ptrInterface = anInterface;
    return (anInterface != nullptr && !ptrInterface) ? STATUS_FAILURE : STATUS_SUCCESS;
}

bool ObjectPtr::operator!=(ObjectPtr const& other) const
{
    bool mine = static_cast<bool>(*this);
    bool theirs = static_cast<bool>(other);
    if (mine != theirs) return true;
    if (!mine) return false;
    return ptrInterface->getName() != other.ptrInterface->getName();
}

Name const& ObjectPtr::getName() const
{
    return ptrInterface ? ptrInterface->getName() : Name::getEmptyName();
}

Object const* ObjectPtr::getLocalReference() const
{
    return ptrInterface ? ptrInterface->getLocalReference() : nullptr;
}

ObjectRef operator*(ObjectPtr const& pointer)
{
    return ObjectRef(pointer);
}

ObjectPtr Object::getAsReference() const
{
    return ObjectPtr(this);
}
