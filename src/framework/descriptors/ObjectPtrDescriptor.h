// Descriptors of pointer values:
//   - ObjectPtrDescriptor ("ObjectPtr"): object pointers are created, destroyed, assigned from one
//     another (shared reference), written as JSON text and read back, and marked as pointers;
//   - NonOwningBaseDescriptor, UniquePtrBaseDescriptor: the bases of referenced-item descriptors
//     whose item is polymorphic (described by its own class, not the declared one);
//   - NonOwningDescriptor<T> (T = Object*, Object const*): a plain object pointer held in another
//     value, registered once under "NonOwningPtr<Object>" for both instances.
// Thread-safety: the descriptors are stateless after construction and made once (first use is
// serialised by getUniqueDescriptor). A pointer value itself is not guarded: set and deleteInstance
// on one pointer must not race with other uses of it; reference counts are thread-safe.
// Ownership: the registry owns the descriptors. An ObjectPtr holds one strong reference on its
// interface; a non-owning pointer owns nothing.
#pragma once

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"
#include "system/RefCounted.h"

class ObjectPtrDescriptor : public GenericDescriptor<ObjectPtr, Empty> {
public:
    explicit ObjectPtrDescriptor(String const& typeName) : GenericDescriptor<ObjectPtr, Empty>(typeName, nullptr) {}
    ~ObjectPtrDescriptor() override {}

    // From text: empty text leaves the pointer, other text is decoded as JSON. From another
    // ObjectPtr: shares its interface (taken before the old one is released, so assigning a
    // pointer to itself is safe); -1 when the source's interface is already destroyed (the
    // pointer is then null). Anything else: -1, nothing changes.
    Status set(Instance const& instance, Instance const& value) const override;
    bool isPointer() const override { return true; }

    // The one descriptor of object pointers.
    static Descriptor const* getInstance();
};

template <>
struct DescriptorHelper<ObjectPtr> {
    static Descriptor const* getDescriptor() { return ObjectPtrDescriptor::getInstance(); }
};

class NonOwningBaseDescriptor : public ReferencedItemBaseDescriptor {
public:
    NonOwningBaseDescriptor(String const& typeName, Descriptor const* itemDescriptor)
        : ReferencedItemBaseDescriptor(typeName, itemDescriptor) {}
    ~NonOwningBaseDescriptor() override {}
    bool isPolymorphicItem() const override { return true; }
};

class UniquePtrBaseDescriptor : public ReferencedItemBaseDescriptor {
public:
    UniquePtrBaseDescriptor(String const& typeName, Descriptor const* itemDescriptor)
        : ReferencedItemBaseDescriptor(typeName, itemDescriptor) {}
    ~UniquePtrBaseDescriptor() override {}
    bool isPolymorphicItem() const override { return true; }
};

// "NonOwningPtr<" + the class name of Object's descriptor + ">".
String nonOwningDescriptorName();

template <class T>
class NonOwningDescriptor : public NonOwningBaseDescriptor {
public:
    static_assert(std::is_same_v<T, Object*> || std::is_same_v<T, Object const*>,
                  "non-owning descriptors describe object pointers");

    explicit NonOwningDescriptor(String const& typeName)
        : NonOwningBaseDescriptor(typeName, Object::getClassDescriptor())
    {
        addChildType("item", Object::getClassDescriptor());
    }
    ~NonOwningDescriptor() override {}

    // Stores the item pointer in the slot; the old target is neither released nor destroyed.
    void setInstance(void* slot, void* item) const override
    {
        if (slot == nullptr) return;
        *static_cast<T*>(slot) = static_cast<Object*>(item);
    }
    // The object in the slot with its own class's descriptor; the null instance for a null slot
    // or pointer.
    Instance getReferencedItem(void* slot) const override
    {
        if (slot == nullptr) return Instance();
        Object const* object = *static_cast<T*>(slot);
        if (object == nullptr) return Instance();
        return Instance(object, object->getDescriptor());
    }
    Status get(Instance const&, Instance const&) const override { return STATUS_FAILURE; }
    Status set(Instance const&, Instance const&) const override { return STATUS_FAILURE; }

    // The descriptor registered under nonOwningDescriptorName(): whichever instance is made first.
    static Descriptor const* getInstance();
};
