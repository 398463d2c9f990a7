// ListSetDescriptor<T, Less>: the descriptor of a sorted set ListSet<T, Less>, registered as
// "ListSet<" + T's class name + ">" ("ListSet<ServiceInfo>", "ListSet<Link<Plugin>>"), with the
// child type "item" naming T's descriptor. A set looks like a keyed list whose items are in
// ascending order: items are enumerated and read by index, found and removed by the text of their
// key (Less must compare an item with a String), inserted at their ordered place (an equivalent
// item already present stays and is returned), copied from another set, and turned to and from
// the one-line text form "[t1 t2 ...]".
// LinkNameLess<T>: the order of links by their targets' names (empty links first), which also
// compares a link with a Name or a String key.
// DescriptorHelper<ListSet<T, Less>> gives the one descriptor of each set type.
// Thread-safety: stateless; sets are guarded by their owners. Ownership: a set from
// createInstance belongs to the caller until deleteInstance; an item given to addInstance stays
// the caller's, the set keeps a copy.
#pragma once

#include "framework/descriptors/CollectionText.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/KeyBasedListBasedDescriptor.h"
#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/TypedListBasedDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Link.h"
#include "system/ListSet.h"
#include "system/Name.h"
#include "system/String.h"

template <class T>
struct LinkNameLess {
    bool operator()(Link<T> const& a, Link<T> const& b) const { return a < b; }
    bool operator()(Link<T> const& a, Name const& b) const { return a < b; }
    bool operator()(Name const& a, Link<T> const& b) const { return !(b < a) && b != a; }
    bool operator()(Link<T> const& a, String const& b) const { return a < Name(b); }
    bool operator()(String const& a, Link<T> const& b) const { return (*this)(Name(a), b); }
};

template <class T, class Less>
class ListSetDescriptor
    : public TypedListBasedDescriptor<ListSetDescriptor<T, Less>, KeyBasedListBasedDescriptor, ListSet<T, Less>, T> {
    typedef TypedListBasedDescriptor<ListSetDescriptor<T, Less>, KeyBasedListBasedDescriptor, ListSet<T, Less>, T>
        Shared;
    friend Shared;

public:
    typedef ListSet<T, Less> ValueType;
    using Shared::child;

    explicit ListSetDescriptor(String const& typeName) : Shared(typeName) {}
    ~ListSetDescriptor() override {}

    using KeyBasedListBasedDescriptor::newInstance;
    // A standalone item, inserted later by addInstance.
    void* newInstance(Field const*, void*, int) const override { return child ? child->createInstance() : nullptr; }
    bool isNewItemStandalone() const override { return true; }

    // Inserts a copy at its ordered place; the stored item (an equivalent one stays).
    void* addInstance(Field const* field, void* object, void* item) const override
    {
        ValueType* set = static_cast<ValueType*>(this->getCollectionAddress(field, object));
        if (set == nullptr || item == nullptr) return nullptr;
        return set->insertItem(*static_cast<T const*>(item));
    }

    bool addListItemInstance(Instance const& list, Instance& item) const override
    {
        ValueType* set = static_cast<ValueType*>(this->getCollectionAddress(list));
        if (set == nullptr || item.getData() == nullptr || item.getType() == nullptr || child == nullptr) return false;
        if (!item.getType()->isADescriptor(child)) return false;
        return set->insertItem(*item.get<T>()) != nullptr;
    }

    bool getListItemInstance(Instance const& list, int index, Instance& item) const override
    {
        ValueType* set = static_cast<ValueType*>(this->getCollectionAddress(list));
        if (set == nullptr || index < 0 || index >= set->getCount()) return false;
        item.set(set->getBegin() + index, child);
        return true;
    }

    Status removeIndex(Field const* field, void* object, int index) const override
    {
        ValueType* set = static_cast<ValueType*>(this->getCollectionAddress(field, object));
        if (set == nullptr || index < 0 || index >= set->getCount()) return STATUS_FAILURE;
        set->data.lessItems(set->getBegin() + index, 1);
        return STATUS_SUCCESS;
    }

    Status removeItem(Field const* field, void* object, String key) const override
    {
        ValueType* set = static_cast<ValueType*>(this->getCollectionAddress(field, object));
        if (set == nullptr) return STATUS_FAILURE;
        return set->removeItem(key) ? STATUS_SUCCESS : STATUS_FAILURE;
    }

    bool getInstanceItem(Field const* field, void* object, String key, Instance& item) const override
    {
        ValueType* set = static_cast<ValueType*>(this->getCollectionAddress(field, object));
        if (set == nullptr) return false;
        int i = set->findIndexOf(key);
        if (i < 0) return false;
        item.set(set->getBegin() + i, child);
        return true;
    }

    static void toText(ValueType const& set, String& text) { CollectionText::itemsToText(set, text); }

    // Every item text must convert; otherwise -1 and the set keeps its content.
    static Status fromText(String const& text, ValueType& set)
    {
        List<String> parts;
        if (!CollectionText::splitBracketed(text, parts)) return STATUS_FAILURE;
        ValueType fresh;
        for (String const& part : parts) {
            T item{};
            if (!CollectionText::textToItem(part, item)) return STATUS_FAILURE;
            if (fresh.insertItem(item) == nullptr) return STATUS_FAILURE;
        }
        return copy(fresh, set);
    }

protected:
    using Shared::getCollectionAddress;

private:
    static Status copy(ValueType const& source, ValueType& target)
    {
        if (&source != &target) target = source;
        return STATUS_SUCCESS;
    }
};

template <class T, class Less>
struct DescriptorHelper<ListSet<T, Less>> {
    static Descriptor const* getDescriptor()
    {
        return getUniqueItemDescriptor<ListSetDescriptor<T, Less>, T>("ListSet");
    }
};
