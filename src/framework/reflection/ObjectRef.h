// ObjectRef: an ObjectPtr with the operations that use the designated object: its name, field
// reads by path, reflected method calls by name (with the typed call family, which wraps the
// caller's variables as arguments without copying them) and push connections.
// Ownership: shares the implementation as ObjectPtr does. The call operations take ownership of
// the argument objects in the list: whatever the outcome, they are deleted and the list is
// emptied. The typed calls only point at the caller's variables, which must live until the call
// returns. Thread-safety: that of ObjectPtr; calls run on the caller's thread.
// On an empty reference every operation fails: -1, null, the empty name.
#pragma once

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/PushConnection.h"
#include "framework/reflection/TypedArgument.h"

class ObjectRef : public ObjectPtr {
public:
    ObjectRef() {}
    ObjectRef(ObjectPtr const& pointer) : ObjectPtr(pointer) {}
    ObjectRef(ObjectRef const& other) : ObjectPtr(other) {}
    // Always a new local pointer to the object.
    explicit ObjectRef(Object const& object) : ObjectPtr(&object) {}
    ObjectRef& operator=(ObjectRef const& other) {
        ObjectPtr::operator=(other);
        return *this;
    }

    Name const& getName() const { return ObjectPtr::getName(); }
    Object const* getLocalReference() const { return ObjectPtr::getLocalReference(); }

    // The implementation's callMethod, then cleanup(args); its Status (-1 when empty).
    Status callMethod(String const& name, List<Argument const*>& args) const;
    Status callMethodAsync(String const& name, List<Argument const*>& args) const;
    // Deletes every non-null argument in list order and empties the list, freeing its storage.
    void cleanup(List<Argument const*>& args) const;

    // Calls the method with the values: a pointer parameter is an output argument
    // (TypedArgumentPointer), every other parameter a value (TypedArgumentValue).
    template <class... A>
    Status call(String const& method, A&&... values) const {
        List<Argument const*> args;
        if constexpr (sizeof...(A) > 0) {
            args.reserve(static_cast<int>(sizeof...(A)));
            (args.pushBackItem(ArgumentStuff::wrap(std::forward<A>(values))), ...);
        }
        // A failed allocation leaves a null entry, which the method's caller refuses.
        return callMethod(method, args);
    }

    // Reads the field at the path into value through T's descriptor.
    template <class T>
    Status get(String const& path, T& value) const {
        if (!ptrInterface) return STATUS_FAILURE;
        return ptrInterface->getValue(path, Instance(&value, DescriptorHelper<T>::getDescriptor()));
    }

    // A connection that carries values of T towards the connection the target knows by its id.
    template <class T>
    Tavo::SharedPtr<PushConnection> openPushConnection(ObjectPtr target, unsigned int id) const {
        if (!ptrInterface) return Tavo::SharedPtr<PushConnection>();
        return Tavo::SharedPtr<PushConnection>(
            ptrInterface->openPushConnection(target, id, DescriptorHelper<T>::getDescriptor()));
    }
    // A connection into the field at the path of the designated object, carrying values of T
    // (the field's own type); null when the path or the type does not fit.
    template <class T>
    Tavo::SharedPtr<PushConnection> openPushConnection(String const& path) const {
        if (!ptrInterface) return Tavo::SharedPtr<PushConnection>();
        return Tavo::SharedPtr<PushConnection>(
            ptrInterface->openPushConnection(path, DescriptorHelper<T>::getDescriptor()));
    }
};
