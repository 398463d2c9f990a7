// HashSetDescriptor<T, Traits>: the descriptor of HashSet<T, Traits>, registered as "HashSet<" +
// T's class name + ">" ("HashSet<ObjectsInternal::ObjectLink>", the name index of a root's
// objects). A set looks like a keyed list whose items are its entries in the order of its entry
// list; an entry is found by the text of its key (for the object index: the object's full
// path), and the set has the one-line text form "[e1 e2 ...]" (texts quoted when needed). Entries
// are never removed through the descriptor: the owner of the set does that with its own
// operations. The child type "item" names T's descriptor.
// DescriptorHelper<HashSet<T, Traits>> gives the one descriptor of each set type.
// Thread-safety: stateless after construction. A set is guarded by its owner (the object index
// by its root's lock): hold it around every operation on the set.
// Ownership: a set from createInstance belongs to the caller until deleteInstance; an entry
// given to addInstance stays with the caller, the set stores a copy.
#pragma once

#include <atomic>
#include <new>

#include "framework/descriptors/CollectionText.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/KeyBasedListBasedDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/descriptors/TypedListBasedDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Enumerator.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/ObjectLink.h"
#include "framework/reflection/ObjectLinkDescriptor.h"
#include "system/HashSet.h"
#include "system/String.h"

// How an entry of a set is found by the text of its key: the position in the set's entry list,
// or -1. The general form hashes the text and asks the set's traits whether an entry of the
// text's bucket equals it (types whose traits cannot compare an entry with a String find none).
template <class T, class Traits>
struct HashSetKeyLookup {
    static int find(HashSet<T, Traits> const& set, String const& key)
    {
        if constexpr (requires(T const& entry) {
                          { Traits::areEqual(entry, key) } -> std::convertible_to<bool>;
                          { Traits::getHash(key) } -> std::convertible_to<U32>;
                      }) {
            return set.indexOf(key);
        } else {
            (void)set;
            (void)key;
            return -1;
        }
    }
};

// The object index: the key is a Name. Without an owner part the entry's object full path must
// equal the key's, otherwise the entry's object name must equal the key; entries hash by their
// object's full path.
template <class Traits>
struct HashSetKeyLookup<ObjectsInternal::ObjectLink, Traits> {
    static int find(HashSet<ObjectsInternal::ObjectLink, Traits> const& set, String const& key)
    {
        if (set.getBucketCount() == 0) return -1;
        Name name(key);
        String const& path = name.getObjectFullPath();
        bool byPath = !name.hasOwner();
        return set.findInBucketOfHash(ObjectsInternal::ObjectLink::hashOf(path), [&](int i) {
            Name const& entryName = set[i].getName();
            return byPath ? entryName.getObjectFullPath() == path : entryName == name;
        });
    }
};

template <class T, class Traits = HashSetTraits<T>>
class HashSetDescriptor
    : public TypedListBasedDescriptor<HashSetDescriptor<T, Traits>, KeyBasedListBasedDescriptor, HashSet<T, Traits>, T> {
    typedef TypedListBasedDescriptor<HashSetDescriptor<T, Traits>, KeyBasedListBasedDescriptor, HashSet<T, Traits>, T>
        Shared;
    friend Shared;

public:
    typedef HashSet<T, Traits> ValueType;
    // Hands out the entries of one set in entry-list order.
    typedef ItemRangeEnumerable<T> HashSetEnumerable;
    using Shared::child;

    explicit HashSetDescriptor(String const& typeName) : Shared(typeName) {}
    ~HashSetDescriptor() override {}

    using KeyBasedListBasedDescriptor::newInstance;
    // A standalone entry from the entry descriptor (null for the object index).
    void* newInstance(Field const*, void*, int) const override { return child ? child->createInstance() : nullptr; }

    // Inserts the entry with the set's insertItem; the stored entry. Null for a null entry.
    void* addInstance(Field const* field, void* object, void* item) const override
    {
        ValueType* set = static_cast<ValueType*>(getCollectionAddress(field, object));
        if (set == nullptr || item == nullptr) return nullptr;
        return set->insertItem(*static_cast<T const*>(item));
    }

    bool isNewItemStandalone() const override { return true; }

    // Entries are removed by the set's owner only.
    Status removeIndex(Field const*, void*, int) const override { return STATUS_FAILURE; }
    Status removeItem(Field const*, void*, String) const override { return STATUS_FAILURE; }

    bool getInstanceItem(Field const* field, void* object, String key, Instance& item) const override
    {
        ValueType* set = static_cast<ValueType*>(getCollectionAddress(field, object));
        if (set == nullptr) return false;
        return find(*set, key, item);
    }

    // The entry under the key text in a set given as an Instance of this type; false when absent.
    bool getInstanceItem(Instance const& collection, String const& key, Instance& item) const
    {
        ValueType* set = static_cast<ValueType*>(getCollectionAddress(collection));
        if (set == nullptr) return false;
        return find(*set, key, item);
    }

    static void toText(ValueType const& set, String& text)
    {
        CollectionText::itemsToText(set, text);
    }

    // A text that is not bracketed, or one with an entry text that does not convert into an entry
    // (always so for the object index, whose entries have no text form to read) gives -1 and the
    // set keeps its content.
    static Status fromText(String const& text, ValueType& set)
    {
        List<String> parts;
        if (!CollectionText::splitBracketed(text, parts)) return STATUS_FAILURE;
        ValueType fresh;
        for (String const& part : parts) {
            T entry{};
            if (!CollectionText::textToItem(part, entry)) return STATUS_FAILURE;
            if (fresh.insertItem(entry) == nullptr) return STATUS_FAILURE;
        }
        return copy(fresh, set);
    }

protected:
    using Shared::getCollectionAddress;

private:
    bool find(ValueType& set, String const& key, Instance& item) const
    {
        int i = HashSetKeyLookup<T, Traits>::find(set, key);
        if (i < 0 || i >= set.getCount()) return false;
        item.set(set.getBegin() + i, child);
        return true;
    }

    static Status copy(ValueType const& source, ValueType& target)
    {
        if (&source == &target) return STATUS_SUCCESS;
        if (!target.list.reserve(source.list.getCount()) || !target.chains.reserve(source.chains.getCount()) ||
            !target.heads.reserve(source.heads.getCount()))
            return STATUS_FAILURE;
        target = source;
        return STATUS_SUCCESS;
    }
};

template <class T, class Traits>
struct DescriptorHelper<HashSet<T, Traits>> {
    static Descriptor const* getDescriptor() { return getUniqueItemDescriptor<HashSetDescriptor<T, Traits>, T>("HashSet"); }
};
