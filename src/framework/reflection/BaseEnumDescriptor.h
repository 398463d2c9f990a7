// BaseEnumDescriptor: the descriptor of one enumeration, holding its items (value and text) in
// declaration order. The items come from the enum's own declaration text through the enum code
// parser (serializeEnum), once, while the descriptor is created; they are only read afterwards.
// GenericEnumDescriptor<E> (GenericEnumDescriptor.h) converts values of E with these items.
// A value of a generic enum is a signed 32-bit integer: createInstance makes one (the first item's
// value, or 0), deleteInstance frees it.
//
// Registered class descriptors: "BaseEnumDescriptor" (superclass "Descriptor", field "mItems") and
// "BaseEnumDescriptor::EnumItem" (fields "value", "text").
// Thread-safety: read-only after creation; any thread. Ownership: the registry owns descriptors.
#pragma once

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/EnumCodeParser.h"
#include "system/List.h"
#include "system/RefCounted.h"
#include "system/String.h"

class BaseEnumDescriptor : public Descriptor {
public:
    class EnumItem : public Tavo::RefCounted {
    public:
        EnumItem() : value(0) {}
        EnumItem(I32 itemValue, String const& itemText) : value(itemValue), text(itemText) {}
        // A copy has its own reference-counted part.
        EnumItem(EnumItem const& other) : Tavo::RefCounted(), value(other.value), text(other.text) {}
        EnumItem& operator=(EnumItem const& other) {
            value = other.value;
            text = other.text;
            return *this;
        }
        ~EnumItem() override {}

        static Descriptor const* getClassDescriptor();
        Descriptor const* getDescriptor() const { return getClassDescriptor(); }

        I32 value;
        String text;
    };

    // Collects the parsed items into a list; an item without a value of its own takes the one
    // after the previous item's.
    class SerializeEnumCodeParser : public EnumCodeParser {
    public:
        explicit SerializeEnumCodeParser(List<EnumItem>& items) : mValue(0), mItems(items) {}
        ~SerializeEnumCodeParser() override {}
        void onItem(String const& name) override;
        void onItem(String const& name, int value) override;
        void onItem(String const& name, String const& text) override;
        void onItem(String const& name, int value, String const& text) override;
        void addItem(String const& name, int value);

        I32 mValue;
        List<EnumItem>& mItems;

    private:
        void append(int value, String const& text);
    };

    // Named and registered; no items until serializeEnum fills mItems.
    explicit BaseEnumDescriptor(String const& enumName);
    BaseEnumDescriptor(BaseEnumDescriptor const&) = delete;
    BaseEnumDescriptor& operator=(BaseEnumDescriptor const&) = delete;

    Descriptor const* getDescriptor() const override;
    ~BaseEnumDescriptor() override;
    void* createInstance() const override;
    void deleteInstance(void* value) const override;
    bool isEnum() const override { return true; }
    MemSize getTypeSize() const override { return sizeof(I32); }

    static Descriptor const* getClassDescriptor();

    // Appends one item per enumerator of the declaration text (the name is not used). -1 (logged)
    // when a value of the text did not convert; the items are appended all the same.
    static Status serializeEnum(String const& enumName, String const& declaration, List<EnumItem>& items);

    List<EnumItem> const& getItems() const { return mItems; }
    // The text of the first item with the value; null when none has it.
    String const* findText(I32 value) const;
    // The value of the first item with exactly that text; false when none has it.
    bool findValue(String const& text, I32& value) const;

    List<EnumItem> mItems;
};
