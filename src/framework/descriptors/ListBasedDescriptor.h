// ListBasedDescriptor: the base of every descriptor whose value is a sequence of items (lists,
// maps, sets). It answers isArray and declares the item operations that generic code (the
// serializer, the decoder translators, the console's create and delete commands) uses without
// knowing the item type: make an item in place, announce it to the owner, read, replace and
// remove items by index. `child` is the item type's descriptor.
//
// Operations that take a field and an object work on the collection stored in that field of the
// object; they refuse (null, false, -1) a null field or object, a virtual field (no storage) and
// a field whose type is not this descriptor, so no memory is ever read as the wrong type.
// Operations that take an Instance refuse one that is not described by this type.
// Thread-safety: stateless after construction; the collections are guarded by their owners.
// Ownership: descriptors are owned by the registry; `child` is not owned.
#pragma once

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Instance.h"
#include "system/String.h"
#include "system/Types.h"

class ListBasedDescriptor : public Descriptor {
public:
    explicit ListBasedDescriptor(String const& typeName) : Descriptor(typeName, nullptr), child(nullptr) {}
    ~ListBasedDescriptor() override {}

    bool isArray() const override { return true; }

    // A new default item for the collection of the field in the object (index -1: at the end);
    // its address, or null. Lists insert it; maps and sets make a standalone item that the caller
    // fills and hands to addInstance (see isNewItemStandalone).
    virtual void* newInstance(Field const* field, void* object) const;
    virtual void* newInstance(Field const* field, void* object, int index) const;
    // Tells the owner (and for maps and sets: stores) the item; the stored item, or null.
    virtual void* addInstance(Field const* field, void* object, void* item) const;
    // Appends a copy of the item; false when refused.
    virtual bool addListItemInstance(Instance const& list, Instance& item) const;
    // The item at the index; false (item untouched) outside 0 .. count - 1.
    virtual bool getListItemInstance(Instance const& list, int index, Instance& item) const;
    // Sets the item at the index from the value through `child`; -1 outside the range or when
    // the item refuses the value.
    virtual Status setListItemInstance(Instance const& list, int index, Instance const& value) const;
    virtual bool getInstanceIndex(Field const* field, void* object, int index, Instance& item) const;
    virtual Status removeIndex(Field const* field, void* object, int index) const;
    virtual bool isKeyBased() const;
    // True when newInstance makes an item outside the collection (maps, sets): after addInstance
    // has stored its copy, the caller releases it with child->deleteInstance.
    virtual bool isNewItemStandalone() const;
    // Makes room for n more items in the collection of the field in the object, when it keeps its
    // items in one buffer (a list); nothing else changes. False when nothing was reserved.
    virtual bool reserveInstances(Field const* field, void* object, int n) const;

    // Appends default items to one collection without the per-item checks of newInstance, for a
    // caller that adds many items in a row: append(collection) returns what newInstance(field,
    // object) would. The item still goes to addInstance unless announcesOnly says that
    // addInstance does nothing but call the field's insert callback. Valid while the owner and
    // the collection's place in it stay (the items may move).
    struct ItemAppender {
        void* collection = nullptr;
        void* (*append)(void* collection) = nullptr;
        bool announcesOnly = false;
    };
    // False (appender untouched) when the collection has no such path: newInstance then. A
    // descriptor that changes newInstance or addInstance changes this too.
    virtual bool getItemAppender(Field const* field, void* object, ItemAppender& appender) const;
    // Where the items are plain values kept in one buffer (a list of natives): a function that
    // appends n items at once to the collection an ItemAppender names and returns the first, or
    // null when it cannot grow by n. Their bytes are left to the caller, which sets every one of
    // them before anything reads the collection. Null (here) where there is no such path; a
    // descriptor that changes getItemAppender changes this too.
    typedef void* (*RowAppend)(void* collection, int n);
    virtual RowAppend getRowAppend() const;

    Descriptor const* getItemDescriptor() const { return child; }

    Descriptor const* child;

protected:
    // The address of the collection held in the field of the object, or null when the field and
    // object cannot designate a collection of this type (see the top of this file).
    void* getCollectionAddress(Field const* field, void* object) const;
    // The collection an Instance of this type points to, or null.
    void* getCollectionAddress(Instance const& collection) const;
};
