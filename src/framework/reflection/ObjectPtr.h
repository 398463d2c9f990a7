// ObjectPtr: the handle to one object of an object tree wherever it lives (this process, another
// process over HTTP, or another process of this machine over shared memory). Every access goes
// through an ObjectPtr::Interface; the holder never sees which transport serves it.
// ObjectPtr::SelectorInterface: a visitor told which kind of implementation a pointer has.
//
// Ownership: an ObjectPtr holds one counted reference on its implementation; the last reference
// deletes it, on the thread that drops it. Implementations never own the object they designate.
// Thread-safety: reference counts are thread-safe; one ObjectPtr value must not be written while
// another thread reads or writes that same value. Operations run on the caller's thread.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/List.h"
#include "system/Name.h"
#include "system/RefCounted.h"
#include "system/String.h"
#include "system/Types.h"

class Argument;
class Descriptor;
class Object;
class PushConnection;

class ObjectPtr {
public:
    class SelectorInterface {
    public:
        virtual void onLocal() = 0;
        virtual void onSharedMemory() = 0;
        virtual void onHttp() = 0;
        virtual ~SelectorInterface() {}
    };

    class Interface : public Tavo::RefCounted {
    public:
        ~Interface() override {}
        // The object itself when it lives in this process; null otherwise.
        virtual Object const* getLocalReference() const { return nullptr; }
        // Whether the designated object can be used.
        virtual explicit operator bool() const { return true; }
        // The operations below are what every implementation provides; the defaults are those of
        // an implementation that supports nothing: the empty name, -1, null, no call.
        virtual Name const& getName() const { return Name::getEmptyName(); }
        // A local copy of the designated object into the pointer; -1 by default.
        virtual Status getCopyFromRemote(ObjectPtr*) { return STATUS_FAILURE; }
        virtual Status getValue(String const&, Instance const&) { return STATUS_FAILURE; }
        virtual Status setValue(String const&, Instance const&) { return STATUS_FAILURE; }
        virtual Status insertItem(String const&, Instance const&) { return STATUS_FAILURE; }
        virtual Status removeItem(String const&) { return STATUS_FAILURE; }
        // A new connection (no counted reference taken yet; the caller wraps it), or null.
        virtual PushConnection* openPushConnection(String const&, Descriptor const*) { return nullptr; }
        virtual PushConnection* openPushConnection(ObjectPtr target, unsigned int id, Descriptor const* type);
        virtual void selectInterface(SelectorInterface*) {}
        // The arguments stay the caller's.
        virtual Status callMethod(String const&, List<Argument const*> const&) { return STATUS_FAILURE; }
        virtual Status callMethodAsync(String const&, List<Argument const*> const&) { return STATUS_FAILURE; }
    };

    ObjectPtr() {}
    // A counted reference on the implementation; empty for null or for an implementation that is
    // already being released (see assign for the verdict).
    explicit ObjectPtr(Interface* anInterface) : ptrInterface(anInterface) {}
    // A local pointer to the object; empty for null. A pointer to a placeholder exists but is false.
    explicit ObjectPtr(Object const* object);
    // The pointer the process's searches give for Name(name) over every protocol (mask ALL);
    // empty when no search settles the name.
    explicit ObjectPtr(String const& name);
    ObjectPtr(ObjectPtr const& other) : ptrInterface(other.ptrInterface) {}

    // Shares the other's implementation. The new reference is taken before the old one is dropped,
    // so self-assignment, and assignment from a pointer that only the old implementation keeps
    // alive, are safe. A source whose implementation is already being released leaves this
    // pointer empty, and the failure is reported (assign gives the verdict as a Status).
    ObjectPtr& operator=(ObjectPtr const& other);
    // -1 when the source designated an implementation that could not be referenced any more
    // (this pointer is then empty); 0 otherwise, an empty source included.
    Status assign(ObjectPtr const& other);
    Status assign(Interface* anInterface);

    // True when there is an implementation and it says the object can be used.
    explicit operator bool() const { return ptrInterface && static_cast<bool>(*ptrInterface); }
    // Two pointers differ when exactly one of them is usable, or when both are and their names
    // differ. Two unusable pointers (empty, or to objects that are gone) do not differ.
    bool operator!=(ObjectPtr const& other) const;
    bool operator==(ObjectPtr const& other) const { return !(*this != other); }

    // The implementation's name; the empty name without implementation.
    Name const& getName() const;
    // The implementation's local object; null without implementation.
    Object const* getLocalReference() const;

    Tavo::SharedPtr<Interface> ptrInterface;
};

class ObjectRef;
// A reference sharing the pointer's implementation; empty when the pointer is empty.
ObjectRef operator*(ObjectPtr const& pointer);
