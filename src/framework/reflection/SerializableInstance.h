// SerializableInstance: a holder that carries one object of any class by value, for example as a
// method argument; its descriptor ("SerializableInstance") reads the object from an object file's
// text. Copies of a holder share the held object: the last holder to let go of it unregisters it
// from its root, cuts its links and deletes it, so a copy never deletes an object that another
// holder still uses, and a holder that is given another object releases the one it had.
// Thread-safety: the share count is thread-safe; one holder, and the held object, are used by one
// thread at a time.
#pragma once

#include "system/RefCounted.h"
#include "system/SharedPtr.h"

class Descriptor;
class Object;

class SerializableInstance {
public:
    SerializableInstance() : object(nullptr) {}
    // Takes ownership of the object (null: an empty holder).
    explicit SerializableInstance(Object* owned);
    SerializableInstance(SerializableInstance const& other) : object(other.object), mShare(other.mShare) {}
    SerializableInstance& operator=(SerializableInstance const& other);
    ~SerializableInstance() {}

    // Replaces the held object by the given one, taking ownership (null empties the holder).
    void reset(Object* owned = nullptr);
    Object* get() const { return object; }
    // How many holders share the object (0 for an empty holder).
    int getShareCount() const;

    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();

    Object* object;
    static bool registrator;

private:
    // Owns the object for all the holders that share it.
    class Share : public Tavo::RefCounted {
    public:
        explicit Share(Object* owned) : held(owned) {}
        ~Share() override;
        Object* held;
    };
    Tavo::SharedPtr<Share> mShare;
};
