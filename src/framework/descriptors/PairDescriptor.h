// PairDescriptor<K, V>: the descriptor of Pair<K, V> (members `index` and `value`), registered as
// "Pair<" + K's class name + "," + V's class name + ">" ("Pair<String,String>", "Pair<U64,F64>").
// A pair looks like a structure with the fields "key" and "value" (child types of the same
// names); it converts to and from the text "key value" (halves quoted when needed, see
// CollectionText.h), copies to and from another pair of its type or a String, and writes the
// binary form of its key immediately followed by that of its value.
// DescriptorHelper<Pair<K, V>> gives the one descriptor of each pair type; the map descriptors
// use it for their items.
// Thread-safety: stateless after construction; first creation is serialised by the descriptor
// creation lock. Ownership: a pair from createInstance belongs to the caller until deleteInstance.
#pragma once

#include <atomic>
#include <new>

#include "framework/descriptors/CollectionText.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/PairBaseDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "system/List.h"
#include "system/Stream.h"
#include "system/String.h"

template <class K, class V>
class PairDescriptor : public PairBaseDescriptor {
public:
    typedef Pair<K, V> ValueType;

    explicit PairDescriptor(String const& typeName) : PairBaseDescriptor(typeName)
    {
        // Room for both entries first, so that the second insertion moves neither.
        fields.data.data.reserve(2);
        Descriptor const* keyType = DescriptorHelper<K>::getDescriptor();
        Descriptor const* valueType = DescriptorHelper<V>::getDescriptor();
        addField("key", keyType, TavoMemberOffset(&Pair<K, V>::index));
        addField("value", valueType, TavoMemberOffset(&Pair<K, V>::value));
        field_key = fields.findValue(String("key"));
        field_value = fields.findValue(String("value"));
        addChildType("key", keyType);
        addChildType("value", valueType);
        key_descriptor = getChildType(String("key"));
        value_descriptor = getChildType(String("value"));
    }
    ~PairDescriptor() override {}

    void* createInstance() const override { return new (std::nothrow) Pair<K, V>(); }
    void deleteInstance(void* value) const override { delete static_cast<Pair<K, V>*>(value); }

    // Appends "key value" to the text; 0.
    Status getValue(Field const*, void* data, String& text) const override
    {
        if (data == nullptr) return STATUS_FAILURE;
        toText(*static_cast<Pair<K, V> const*>(data), text);
        return STATUS_SUCCESS;
    }

    // From "key value": -1, pair unchanged, unless the text has exactly two parts and both
    // convert.
    Status setValue(Field const*, void* data, String const& text) const override
    {
        if (data == nullptr) return STATUS_FAILURE;
        return fromText(text, *static_cast<Pair<K, V>*>(data));
    }

    bool canBinarize() const override
    {
        return key_descriptor && value_descriptor && key_descriptor->canBinarize() && value_descriptor->canBinarize();
    }

    // Into a pair of this type (both halves assigned) or appended to a String as "key value";
    // -1 for any other target.
    Status get(Instance const& instance, Instance const& value) const override
    {
        Pair<K, V> const* source = instance.get<Pair<K, V>>();
        if (source == nullptr || value.getData() == nullptr || value.getType() == nullptr) return STATUS_FAILURE;
        if (value.getType()->isADescriptor(this)) {
            assign(*source, *value.edit<Pair<K, V>>());
            return STATUS_SUCCESS;
        }
        if (value.getType()->isADescriptor(StringDescriptor::unique()))
            return getValue(nullptr, instance.getData(), *value.edit<String>());
        return STATUS_FAILURE;
    }

    // From a pair of this type or from "key value"; -1 for any other source.
    Status set(Instance const& instance, Instance const& value) const override
    {
        Pair<K, V>* target = instance.edit<Pair<K, V>>();
        if (target == nullptr || value.getData() == nullptr || value.getType() == nullptr) return STATUS_FAILURE;
        if (value.getType()->isADescriptor(this)) {
            assign(*value.get<Pair<K, V>>(), *target);
            return STATUS_SUCCESS;
        }
        if (value.getType()->isADescriptor(StringDescriptor::unique()))
            return setValue(nullptr, instance.getData(), *value.get<String>());
        return STATUS_FAILURE;
    }

    // The key's binary form, then the value's; -1 when either half cannot be written.
    Status binarize(Instance const& instance, Writer* writer) const override
    {
        Pair<K, V> const* pair = instance.get<Pair<K, V>>();
        if (pair == nullptr || writer == nullptr || !canBinarize()) return STATUS_FAILURE;
        if (key_descriptor->binarize(Instance(&pair->index, key_descriptor), writer) == STATUS_FAILURE)
            return STATUS_FAILURE;
        return value_descriptor->binarize(Instance(&pair->value, value_descriptor), writer);
    }

    // Reads the key, then the value, into a scratch pair; the pair changes only when both were
    // read, so truncated input gives -1 and leaves it as it was.
    Status unbinarize(Reader* reader, Instance const& instance) const override
    {
        Pair<K, V>* pair = instance.edit<Pair<K, V>>();
        if (pair == nullptr || reader == nullptr || !canBinarize()) return STATUS_FAILURE;
        Pair<K, V> scratch(*pair);
        // The native descriptors do not report a short read; the reader's end state does.
        if (key_descriptor->unbinarize(reader, Instance(&scratch.index, key_descriptor)) == STATUS_FAILURE ||
            reader->isEnd())
            return STATUS_FAILURE;
        if (value_descriptor->unbinarize(reader, Instance(&scratch.value, value_descriptor)) == STATUS_FAILURE ||
            reader->isEnd())
            return STATUS_FAILURE;
        assign(scratch, *pair);
        return STATUS_SUCCESS;
    }

    // The key stands for the pair.
    void getSerializableCandidate(Instance const& instance, Instance& candidate) const override
    {
        char* data = static_cast<char*>(instance.getData());
        candidate.set(data ? data + (field_key ? field_key->getOffset() : 0) : nullptr, key_descriptor);
    }

    bool getKeyInstance(Instance const& pair, Instance& key) const override
    {
        Pair<K, V>* p = pair.edit<Pair<K, V>>();
        if (p == nullptr) return false;
        key.set(&p->index, key_descriptor);
        return true;
    }

    bool getValueInstance(Instance const& pair, Instance& value) const override
    {
        Pair<K, V>* p = pair.edit<Pair<K, V>>();
        if (p == nullptr) return false;
        value.set(&p->value, value_descriptor);
        return true;
    }

    static void toText(Pair<K, V> const& pair, String& text)
    {
        String key;
        CollectionText::itemToText(pair.index, key);
        String value;
        CollectionText::itemToText(pair.value, value);
        CollectionText::appendHalf(key, text);
        text.append(' ');
        CollectionText::appendHalf(value, text);
    }

    static Status fromText(String const& text, Pair<K, V>& pair)
    {
        String keyText, valueText;
        if (!CollectionText::splitHalves(text, keyText, valueText)) return STATUS_FAILURE;
        Pair<K, V> scratch(pair);
        if (!CollectionText::textToItem(keyText, scratch.index)) return STATUS_FAILURE;
        if (!CollectionText::textToItem(valueText, scratch.value)) return STATUS_FAILURE;
        assign(scratch, pair);
        return STATUS_SUCCESS;
    }

private:
    static void assign(Pair<K, V> const& source, Pair<K, V>& target)
    {
        if (&source == &target) return;
        target.index = source.index;
        target.value = source.value;
    }
};

template <class K, class V>
struct DescriptorHelper<Pair<K, V>> {
    static Descriptor const* getDescriptor()
    {
        static std::atomic<Descriptor const*> cached{nullptr};
        Descriptor const* found = cached.load(std::memory_order_acquire);
        if (found) return found;
        found = getUniqueDescriptor<PairDescriptor<K, V>>(Descriptor::makeName<K, V>(String("Pair")));
        if (found) cached.store(found, std::memory_order_release);
        return found;
    }
};
