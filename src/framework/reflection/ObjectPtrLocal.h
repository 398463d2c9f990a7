// ObjectPtrLocal: the ObjectPtr implementation for an object of this process. It reaches the
// object through a self-repairing link, so it reads null once the object is destroyed (and while
// the target is a placeholder); it never keeps the object alive and never deletes it.
// Thread-safety: no lock of its own; every operation runs on the caller's thread against the
// object, which the caller guards as it guards the object tree. The link joins the object's ring
// of links, so creating and dropping local pointers follows the rules of links (LinkNode.h).
#pragma once

#include "framework/reflection/Link.h"
#include "framework/reflection/ObjectPtr.h"

class ObjectPtrLocal : public ObjectPtr::Interface {
public:
    // Linked to the object (an empty link for null).
    explicit ObjectPtrLocal(Object const* target);
    ~ObjectPtrLocal() override;
    ObjectPtrLocal(ObjectPtrLocal const&) = delete;
    ObjectPtrLocal& operator=(ObjectPtrLocal const&) = delete;

    Object const* getLocalReference() const override { return object.get(); }
    explicit operator bool() const override { return object.get() != nullptr; }
    // The object's name; the empty name once it is gone.
    Name const& getName() const override;
    // Object::getFieldInstance / setFieldInstance; -1 once the object is gone.
    Status getValue(String const& path, Instance const& value) override;
    Status setValue(String const& path, Instance const& value) override;
    // Not supported locally: -1, nothing changes.
    Status insertItem(String const& path, Instance const& item) override;
    Status removeItem(String const& path) override;
    // A local push connection into the field at the path when the field's type is the very
    // descriptor asked for and the path ends at that field's value; null otherwise.
    PushConnection* openPushConnection(String const& path, Descriptor const* type) override;
    // Always null.
    PushConnection* openPushConnection(ObjectPtr target, unsigned int id, Descriptor const* type) override;
    void selectInterface(ObjectPtr::SelectorInterface* selector) override;
    // The reflected method of that name on the object's class or its superclasses; -1 when
    // there is none, the object is gone, or the method has no caller.
    Status callMethod(String const& name, List<Argument const*> const& args) override;
    // Runs the call to completion (this object's callMethod).
    Status callMethodAsync(String const& name, List<Argument const*> const& args) override;

    Link<Object> object;
};
