// TypedListBasedDescriptor<Derived, Base, Value, Item>: what the typed collection descriptors
// (ListDescriptor, ListMapDescriptor, HashSetDescriptor) share over their Value, a collection
// stored as a contiguous run of Item: the child type "item" naming Item's descriptor, making and
// deleting values, enumerating the items in storage order, reading an item by index, and get/set
// against a value of the same type (a copy) or a String (the text form). Derived supplies the
// static copy, toText and fromText of its Value; Base is the ListBasedDescriptor kind it extends.
// ItemRangeEnumerable<Item> hands out the items of such a run; it lives in the caller's
// StoredEnumerator, so enumerating allocates nothing.
// Thread-safety and ownership: those of ListBasedDescriptor; a collection must not change while
// it is enumerated.
#pragma once

#include <new>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Enumerator.h"
#include "framework/reflection/Instance.h"
#include "system/String.h"

template <class Item>
class ItemRangeEnumerable : public Enumerable<Instance> {
public:
    ItemRangeEnumerable(Descriptor const* item, Item* first, Item* last) : d(item), i(first), end(last) {}
    ~ItemRangeEnumerable() override {}
    bool getNext(Instance& item) override
    {
        if (i == end) return false;
        item.set(i, d);
        ++i;
        return true;
    }

    Descriptor const* d;
    Item* i;
    Item* end;
};

template <class Derived, class Base, class Value, class Item>
class TypedListBasedDescriptor : public Base {
public:
    typedef Value ValueType;

    explicit TypedListBasedDescriptor(String const& typeName) : Base(typeName)
    {
        this->child = DescriptorHelper<Item>::getDescriptor();
        this->addChildType("item", this->child);
    }
    ~TypedListBasedDescriptor() override {}

    void* createInstance() const override { return new (std::nothrow) Value(); }
    void deleteInstance(void* value) const override { delete static_cast<Value*>(value); }

    void getEnumerable(StoredEnumerator<Instance>& enumerator, Instance const& value) const override
    {
        Value* collection = static_cast<Value*>(this->getCollectionAddress(value));
        if (collection == nullptr)
            enumerator.template construct<ItemRangeEnumerable<Item>>(this->child, nullptr, nullptr);
        else
            enumerator.template construct<ItemRangeEnumerable<Item>>(this->child, collection->getBegin(),
                                                                     collection->getEnd());
    }

    // Into a collection of this type (a copy; itself: nothing) or into a String (the text form,
    // replacing the text); -1 for any other target.
    Status get(Instance const& instance, Instance const& value) const override
    {
        Value const* source = static_cast<Value const*>(this->getCollectionAddress(instance));
        if (source == nullptr || value.getData() == nullptr || value.getType() == nullptr) return STATUS_FAILURE;
        if (value.getType()->isADescriptor(this)) return Derived::copy(*source, *value.edit<Value>());
        if (value.getType()->isADescriptor(StringDescriptor::unique())) {
            Derived::toText(*source, *value.edit<String>());
            return STATUS_SUCCESS;
        }
        return STATUS_FAILURE;
    }

    // From a collection of this type (a copy) or from the text form; a text Derived::fromText
    // refuses, or a source of any other type, gives -1 and the collection keeps its content.
    Status set(Instance const& instance, Instance const& value) const override
    {
        Value* target = static_cast<Value*>(this->getCollectionAddress(instance));
        if (target == nullptr || value.getData() == nullptr || value.getType() == nullptr) return STATUS_FAILURE;
        if (value.getType()->isADescriptor(this)) return Derived::copy(*value.get<Value>(), *target);
        if (value.getType()->isADescriptor(StringDescriptor::unique()))
            return Derived::fromText(*value.get<String>(), *target);
        return STATUS_FAILURE;
    }

    bool getInstanceIndex(Field const* field, void* object, int index, Instance& item) const override
    {
        Value* collection = static_cast<Value*>(this->getCollectionAddress(field, object));
        if (collection == nullptr || index < 0 || index >= collection->getCount()) return false;
        item.set(collection->getBegin() + index, this->child);
        return true;
    }
};
