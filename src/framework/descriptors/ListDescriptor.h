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
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Enumerator.h"
#include "system/List.h"
#include "system/String.h"

template <class T>
class ListDescriptor : public ListBasedDescriptor {
public:
    typedef List<T> ValueType;

    // Hands out the items of one list in index order; lives in the caller's StoredEnumerator.
    class ListEnumerable : public Enumerable<Instance> {
    public:
        ListEnumerable(Descriptor const* item, T* first, T* last) : d(item), i(first), end(last) {}
        ~ListEnumerable() override {}
        bool getNext(Instance& item) override
        {
            if (i == end) return false;
            item.set(i, d);
            ++i;
            return true;
        }

        Descriptor const* d;
        T* i;
        T* end;
    };

    explicit ListDescriptor(String const& typeName) : ListBasedDescriptor(typeName)
    {
        child = DescriptorHelper<T>::getDescriptor();
        addChildType("item", child);
    }
    ~ListDescriptor() override {}

    void* createInstance() const override { return new (std::nothrow) List<T>(); }
    void deleteInstance(void* value) const override { delete static_cast<List<T>*>(value); }

    void getEnumerable(StoredEnumerator<Instance>& enumerator, Instance const& value) const override
    {
        List<T>* list = static_cast<List<T>*>(getCollectionAddress(value));
        if (list == nullptr)
            enumerator.template construct<ListEnumerable>(child, nullptr, nullptr);
        else
            enumerator.template construct<ListEnumerable>(child, list->getBegin(), list->getEnd());
    }

    // Into a list of this type (a copy; itself: nothing) or into a String (the text form,
    // replacing the text); -1 for anything else.
    Status get(Instance const& instance, Instance const& value) const override
    {
        List<T> const* source = static_cast<List<T> const*>(getCollectionAddress(instance));
        if (source == nullptr || value.getData() == nullptr || value.getType() == nullptr) return STATUS_FAILURE;
        if (value.getType()->isADescriptor(this)) return copy(*source, *value.edit<List<T>>());
        if (isText(value.getType())) {
            toText(*source, *value.edit<String>());
            return STATUS_SUCCESS;
        }
        return STATUS_FAILURE;
    }

    // From a list of this type (a copy) or from the text form. A text that is not bracketed, or
    // one of whose item texts does not convert into an item, gives -1 and the list keeps its
    // content; so does a source of any other type.
    Status set(Instance const& instance, Instance const& value) const override
    {
        List<T>* target = static_cast<List<T>*>(getCollectionAddress(instance));
        if (target == nullptr || value.getData() == nullptr || value.getType() == nullptr) return STATUS_FAILURE;
        if (value.getType()->isADescriptor(this)) return copy(*value.get<List<T>>(), *target);
        if (isText(value.getType())) return fromText(*value.get<String>(), *target);
        return STATUS_FAILURE;
    }

    using ListBasedDescriptor::newInstance;
    // A default item inserted at the index (0 .. count - 1), else appended; null when the list
    // cannot grow or the field does not hold a list of this type.
    void* newInstance(Field const* field, void* object, int index) const override
    {
        List<T>* list = static_cast<List<T>*>(getCollectionAddress(field, object));
        if (list == nullptr) return nullptr;
        T fresh{};
        if (index >= 0 && index < list->getCount()) return list->insertItemAt(index, fresh);
        return list->pushBackItem(fresh);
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

    bool getInstanceIndex(Field const* field, void* object, int index, Instance& item) const override
    {
        List<T>* list = static_cast<List<T>*>(getCollectionAddress(field, object));
        if (list == nullptr || index < 0 || index >= list->getCount()) return false;
        item.set(list->getBegin() + index, child);
        return true;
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
        text = "[";
        for (int i = 0; i < list.getCount(); ++i) {
            if (i > 0) text.append(' ');
            String item;
            CollectionText::itemToText(list[i], item);
            CollectionText::appendItem(item, text);
        }
        text.append(']');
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

private:
    static bool isText(Descriptor const* type) { return type->isADescriptor(StringDescriptor::unique()); }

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
    static Descriptor const* getDescriptor()
    {
        static std::atomic<Descriptor const*> cached{nullptr};
        Descriptor const* found = cached.load(std::memory_order_acquire);
        if (found) return found;
        Descriptor const* item = DescriptorHelper<T>::getDescriptor();
        if (item == nullptr) return nullptr;
        String name("List<");
        name += item->getClassName();
        name += ">";
        found = getUniqueDescriptor<ListDescriptor<T>>(name);
        if (found) cached.store(found, std::memory_order_release);
        return found;
    }
};
