// ListDescriptor<T>: the descriptor of List<T>, registered as "List<" + T's class name + ">"
// ("List<String>", "List<U32>", "List<ListMap<String,String>>" ...), with the child type "item"
// naming T's descriptor. Lists are made and deleted, filled, read, replaced and emptied by
// index, enumerated without allocating, copied from and into lists of the same type, and turned
// to and from their one-line text form "[t1 t2 ...]" (item texts quoted when needed, see
// CollectionText.h). A list value has no per-field text (getValue), no real-time text and no
// binary form.
// DescriptorHelper<List<T>> gives the one descriptor of each list type (getUniqueDescriptor).
// Thread-safety: the descriptor is stateless; first creation is serialised by the descriptor
// creation lock. Lists are guarded by their owners; none may change while it is enumerated, and
// item Instances point into the list only until its next change.
// Ownership: a list from createInstance belongs to the caller until deleteInstance.
#pragma once

#include <atomic>
#include <new>

#include "framework/descriptors/CollectionText.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListBasedDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/descriptors/TypedListBasedDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Enumerator.h"
#include "system/List.h"
#include "system/String.h"

template <class T>
class ListDescriptor : public TypedListBasedDescriptor<ListDescriptor<T>, ListBasedDescriptor, List<T>, T> {
    typedef TypedListBasedDescriptor<ListDescriptor<T>, ListBasedDescriptor, List<T>, T> Shared;
    friend Shared;

public:
    typedef List<T> ValueType;
    // Hands out the items of one list in index order.
    typedef ItemRangeEnumerable<T> ListEnumerable;
    using Shared::child;

    explicit ListDescriptor(String const& typeName) : Shared(typeName) {}
    ~ListDescriptor() override {}

    using ListBasedDescriptor::newInstance;
    // A default item inserted at the index (0 .. count - 1), else appended; null when the list
    // cannot grow or the field does not hold a list of this type.
    void* newInstance(Field const* field, void* object, int index) const override
    {
        List<T>* list = static_cast<List<T>*>(getCollectionAddress(field, object));
        if (list == nullptr) return nullptr;
        if (index >= 0 && index < list->getCount()) {
            T fresh{};
            return list->insertItemAt(index, fresh);
        }
        return list->pushBackNewItem();
    }

    bool reserveInstances(Field const* field, void* object, int n) const override
    {
        List<T>* list = static_cast<List<T>*>(getCollectionAddress(field, object));
        if (list == nullptr || n <= 0 || static_cast<U64>(n) + list->getCount() > ListBase<T>::MAXIMUM_COUNT) return false;
        return list->reserve(list->getCount() + n);
    }

    bool getItemAppender(Field const* field, void* object, ListBasedDescriptor::ItemAppender& appender) const override
    {
        List<T>* list = static_cast<List<T>*>(getCollectionAddress(field, object));
        if (list == nullptr) return false;
        appender.collection = list;
        appender.append = [](void* collection) -> void* { return static_cast<List<T>*>(collection)->pushBackNewItem(); };
        appender.announcesOnly = true;
        return true;
    }

    ListBasedDescriptor::RowAppend getRowAppend() const override
    {
        if constexpr (TypeTraits<T>::isNative)
            return [](void* collection, int n) -> void* { return static_cast<List<T>*>(collection)->addItems(n); };
        return nullptr;
    }

    // Announces the item to the field's insert callback with (owner object, item); returns the
    // item. Without a field nothing is announced.
    void* addInstance(Field const* field, void* object, void* item) const override
    {
        if (field == nullptr) return item;
        Instance owner(object, object ? this : nullptr);
        Instance added(item, item ? child : nullptr);
        field->onInsert(owner, added);
        return item;
    }

    bool addListItemInstance(Instance const& list, Instance& item) const override
    {
        List<T>* target = static_cast<List<T>*>(getCollectionAddress(list));
        if (target == nullptr || item.getData() == nullptr || item.getType() == nullptr || child == nullptr)
            return false;
        if (!item.getType()->isADescriptor(child)) return false;
        return target->pushBackItem(*item.get<T>()) != nullptr;
    }

    bool getListItemInstance(Instance const& list, int index, Instance& item) const override
    {
        List<T>* source = static_cast<List<T>*>(getCollectionAddress(list));
        if (source == nullptr || index < 0 || index >= source->getCount()) return false;
        item.set(source->getBegin() + index, child);
        return true;
    }

    // The element's set decides: -1 when it refuses the value.
    Status setListItemInstance(Instance const& list, int index, Instance const& value) const override
    {
        List<T>* target = static_cast<List<T>*>(getCollectionAddress(list));
        if (target == nullptr || index < 0 || index >= target->getCount() || child == nullptr) return STATUS_FAILURE;
        return child->set(Instance(target->getBegin() + index, child), value);
    }

    Status removeIndex(Field const* field, void* object, int index) const override
    {
        List<T>* list = static_cast<List<T>*>(getCollectionAddress(field, object));
        if (list == nullptr) return STATUS_FAILURE;
        return list->removeItemAt(index) ? STATUS_SUCCESS : STATUS_FAILURE;
    }

    // The text form: "[" + item texts separated by one blank + "]".
    static void toText(List<T> const& list, String& text)
    {
        CollectionText::itemsToText(list, text);
    }

    // Builds the new content aside; the list changes only when every item converted.
    static Status fromText(String const& text, List<T>& list)
    {
        List<String> texts;
        if (!CollectionText::splitBracketed(text, texts)) return STATUS_FAILURE;
        List<T> fresh;
        if (!fresh.reserve(texts.getCount())) return STATUS_FAILURE;
        for (String const& itemText : texts) {
            T item{};
            if (!CollectionText::textToItem(itemText, item)) return STATUS_FAILURE;
            if (fresh.pushBackItem(item) == nullptr) return STATUS_FAILURE;
        }
        return copy(fresh, list);
    }

protected:
    using Shared::getCollectionAddress;

private:
    // Replaces the target's items by copies of the source's. Room is made first, so a failure
    // leaves the target as it was.
    static Status copy(List<T> const& source, List<T>& target)
    {
        if (&source == &target) return STATUS_SUCCESS;
        if (!target.reserve(source.getCount())) return STATUS_FAILURE;
        target.setEmpty();
        return target.appendItems(source.getBegin(), source.getCount()) ? STATUS_SUCCESS : STATUS_FAILURE;
    }
};

template <class T>
struct DescriptorHelper<List<T>> {
    static Descriptor const* getDescriptor() { return getUniqueItemDescriptor<ListDescriptor<T>, T>("List"); }
};
