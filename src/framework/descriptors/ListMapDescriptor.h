// ListMapDescriptor<K, V>: the descriptor of a sorted map ListMap<K, V, LessThan<K>>, registered
// as "ListMap<" + K's class name + "," + V's class name + ">" ("ListMap<String,String>",
// "ListMap<String,Field>"). A map looks like a list whose items are its pairs in ascending key
// order, each described by the PairDescriptor of K and V (`child`); items are also reached by
// the text of their key or by a typed key, and the map converts to and from the one-line text
// "[k1 v1 k2 v2 ...]" (texts quoted when needed, see CollectionText.h).
// newInstance makes a standalone pair (the map is not changed); addInstance stores a copy of it
// when its key is absent. The caller keeps the pair it was given and releases it with
// child->deleteInstance (isNewItemStandalone answers true).
// DescriptorHelper<ListMap<K, V>> gives the one descriptor of each map type.
// Thread-safety: stateless after construction; first creation is serialised by the descriptor
// creation lock. Maps are guarded by their owners and must not change while enumerated.
// Ownership: a map from createInstance belongs to the caller until deleteInstance.
#pragma once

#include <atomic>
#include <new>

#include "framework/descriptors/CollectionText.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListMapBaseDescriptor.h"
#include "framework/descriptors/PairDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/descriptors/TypedListBasedDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Enumerator.h"
#include "system/ListMap.h"
#include "system/String.h"

template <class K, class V>
class ListMapDescriptor
    : public TypedListBasedDescriptor<ListMapDescriptor<K, V>, ListMapBaseDescriptor, ListMap<K, V, LessThan<K>>,
                                      Pair<K, V>> {
    typedef TypedListBasedDescriptor<ListMapDescriptor<K, V>, ListMapBaseDescriptor, ListMap<K, V, LessThan<K>>,
                                     Pair<K, V>>
        Shared;
    friend Shared;

public:
    typedef ListMap<K, V, LessThan<K>> ValueType;
    typedef Pair<K, V> PairType;
    // Hands out the pairs of one map in key order.
    typedef ItemRangeEnumerable<PairType> ListMapEnumerable;
    using Shared::child;

    explicit ListMapDescriptor(String const& typeName) : Shared(typeName) {}
    ~ListMapDescriptor() override {}

    using ListMapBaseDescriptor::getInstanceItem;
    using ListMapBaseDescriptor::newInstance;

    // A new standalone default pair; no map is changed.
    void* newInstance(Field const*, void*, int) const override { return child ? child->createInstance() : nullptr; }

    // Stores a copy of the pair when its key is absent; the stored pair (the one already under
    // that key when present, unchanged). Null when the field holds no map of this type.
    void* addInstance(Field const* field, void* object, void* item) const override
    {
        ValueType* map = static_cast<ValueType*>(getCollectionAddress(field, object));
        if (map == nullptr || item == nullptr) return nullptr;
        PairType const* pair = static_cast<PairType const*>(item);
        return map->insertItem(pair->index, pair->value);
    }

    bool isNewItemStandalone() const override { return true; }

    Status removeIndex(Field const* field, void* object, int index) const override
    {
        ValueType* map = static_cast<ValueType*>(getCollectionAddress(field, object));
        if (map == nullptr || index < 0 || index >= map->getCount()) return STATUS_FAILURE;
        int before = map->getCount();
        map->data.data.removeItemAt(index);
        return map->getCount() < before ? STATUS_SUCCESS : STATUS_FAILURE;
    }

    // A key text that does not convert into a key finds nothing.
    bool getInstanceItem(Field const* field, void* object, String keyText, Instance& item) const override
    {
        ValueType* map = static_cast<ValueType*>(getCollectionAddress(field, object));
        K key{};
        if (map == nullptr || !keyFromText(keyText, key)) return false;
        return find(*map, key, item);
    }

    Status removeItem(Field const* field, void* object, String keyText) const override
    {
        ValueType* map = static_cast<ValueType*>(getCollectionAddress(field, object));
        K key{};
        if (map == nullptr || !keyFromText(keyText, key)) return STATUS_FAILURE;
        return map->removeValue(key) ? STATUS_SUCCESS : STATUS_FAILURE;
    }

    bool getInstanceItem(Instance const& map, void const* key, Instance& item) const override
    {
        ValueType* m = static_cast<ValueType*>(getCollectionAddress(map));
        if (m == nullptr || key == nullptr) return false;
        return find(*m, *static_cast<K const*>(key), item);
    }

    // "[" + for each pair "key value", pairs separated by one blank + "]".
    static void toText(ValueType const& map, String& text)
    {
        text = "[";
        bool first = true;
        for (PairType const& pair : map) {
            if (!first) text.append(' ');
            first = false;
            String key;
            CollectionText::itemToText(pair.index, key);
            CollectionText::appendItem(key, text);
            text.append(' ');
            String value;
            CollectionText::itemToText(pair.value, value);
            CollectionText::appendItem(value, text);
        }
        text.append(']');
    }

    // Builds the new map aside; the first value of a repeated key is kept. A text that is not
    // bracketed, has an odd number of parameters or holds a key or value that does not convert
    // gives -1 and the map keeps its content.
    static Status fromText(String const& text, ValueType& map)
    {
        List<String> parts;
        if (!CollectionText::splitBracketed(text, parts)) return STATUS_FAILURE;
        if (parts.getCount() % 2 != 0) return STATUS_FAILURE;
        ValueType fresh;
        for (int i = 0; i < parts.getCount(); i += 2) {
            K key{};
            V value{};
            if (!CollectionText::textToItem(parts[i], key)) return STATUS_FAILURE;
            if (!CollectionText::textToItem(parts[i + 1], value)) return STATUS_FAILURE;
            if (fresh.insertItem(key, value) == nullptr) return STATUS_FAILURE;
        }
        return copy(fresh, map);
    }

protected:
    using Shared::getCollectionAddress;

private:
    static bool keyFromText(String const& text, K& key)
    {
        Descriptor const* keyType = DescriptorHelper<K>::getDescriptor();
        if (keyType == nullptr) return false;
        return keyType->set(Instance(&key, keyType), Instance(&text, StringDescriptor::unique())) != STATUS_FAILURE;
    }

    bool find(ValueType& map, K const& key, Instance& item) const
    {
        int i = map.findIndexOf(key);
        if (i < 0) return false;
        item.set(map.getBegin() + i, child);
        return true;
    }

    // Replaces the target's pairs by copies of the source's; room is made first, so a failure
    // leaves the target as it was.
    static Status copy(ValueType const& source, ValueType& target)
    {
        if (&source == &target) return STATUS_SUCCESS;
        if (!target.data.data.reserve(source.getCount())) return STATUS_FAILURE;
        target.set(source);
        return target.getCount() == source.getCount() ? STATUS_SUCCESS : STATUS_FAILURE;
    }
};

template <class K, class V>
struct DescriptorHelper<ListMap<K, V, LessThan<K>>> {
    static Descriptor const* getDescriptor()
    {
        static std::atomic<Descriptor const*> cached{nullptr};
        Descriptor const* found = cached.load(std::memory_order_acquire);
        if (found) return found;
        found = getUniqueDescriptor<ListMapDescriptor<K, V>>(Descriptor::makeName<K, V>(String("ListMap")));
        if (found) cached.store(found, std::memory_order_release);
        return found;
    }
};
