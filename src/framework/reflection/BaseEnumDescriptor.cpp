/*
 * Turns an enum's declaration text into value and text items, and looks items up in either
 * direction. serializeEnum runs the collecting parser over the text; its onItem forms all end in
 * append, which stores the item and sets the value for the next one. Lookups scan from the front,
 * so among duplicates the first declared item wins.
 */
#include "framework/reflection/BaseEnumDescriptor.h"

#include <new>

#include "framework/descriptors/ListDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/StringStream.h"

namespace {
// The value after v; wraps at the top of the range instead of overflowing.
I32 nextValue(int v) { return static_cast<I32>(static_cast<U32>(v) + 1u); }
}  // namespace

// --- SerializeEnumCodeParser ---

void BaseEnumDescriptor::SerializeEnumCodeParser::append(int value, String const& text) {
    mItems.pushBackItem(EnumItem(value, text));
    // Counting resumes from explicit values too: "A, B = 5, C" gives 0, 5 and 6. After 2147483647
    // comes -2147483648.
    mValue = nextValue(value);
}

void BaseEnumDescriptor::SerializeEnumCodeParser::onItem(String const& name) { append(mValue, name); }

void BaseEnumDescriptor::SerializeEnumCodeParser::onItem(String const& name, int value) { append(value, name); }

// The given text replaces the name, while the value still comes from the running count.
void BaseEnumDescriptor::SerializeEnumCodeParser::onItem(String const&, String const& text) { append(mValue, text); }

void BaseEnumDescriptor::SerializeEnumCodeParser::onItem(String const&, int value, String const& text) {
    append(value, text);
}

void BaseEnumDescriptor::SerializeEnumCodeParser::addItem(String const& name, int value) { onItem(name, value); }

// --- BaseEnumDescriptor ---

BaseEnumDescriptor::BaseEnumDescriptor(String const& enumName) : Descriptor(enumName) {}

BaseEnumDescriptor::~BaseEnumDescriptor() { mItems.clear(); }

Descriptor const* BaseEnumDescriptor::getDescriptor() const { return getClassDescriptor(); }

void* BaseEnumDescriptor::createInstance() const {
    // Gives null when memory runs out. The I32 allocated here is the type deleteInstance casts
    // back to, so the two must change together.
    return new (std::nothrow) I32(mItems.isEmpty() ? 0 : mItems[0].value);
}

void BaseEnumDescriptor::deleteInstance(void* value) const { delete static_cast<I32*>(value); }

Status BaseEnumDescriptor::serializeEnum(String const& enumName, String const& declaration, List<EnumItem>& items) {
    // The stream takes the address of a modifiable String, so it gets a local copy, declared first
    // to outlive it.
    String text(declaration);
    StringStream stream(&text, 1024);
    SerializeEnumCodeParser parser(items);
    if (parser.parse(&stream) == STATUS_FAILURE) {
        Log::error("enum %0: its declaration has values that are not integers", enumName);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

String const* BaseEnumDescriptor::findText(I32 value) const {
    // The returned pointer refers into mItems and holds only while that list is unchanged.
    for (EnumItem const& item : mItems)
        if (item.value == value) return &item.text;
    return nullptr;
}

// When no item matches, value is left untouched.
bool BaseEnumDescriptor::findValue(String const& text, I32& value) const {
    for (EnumItem const& item : mItems) {
        if (item.text == text) {
            value = item.value;
            return true;
        }
    }
    return false;
}

Descriptor const* BaseEnumDescriptor::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<BaseEnumDescriptor>("BaseEnumDescriptor", &Descriptor::getClassDescriptor,
                                         [](GenericDescriptor<BaseEnumDescriptor>& d) {
                                             d.addField("mItems", &BaseEnumDescriptor::mItems);
                                         });
}

Descriptor const* BaseEnumDescriptor::EnumItem::getClassDescriptor() {
    // The null below stands where the outer class passes its superclass, so items are described
    // without one.
    static ClassDescriptorCache cache;
    // The qualified name is given whole, so it is not prefixed a second time.
    return cache.get<EnumItem, BaseEnumDescriptor>("BaseEnumDescriptor::EnumItem", nullptr,
                                                   [](GenericDescriptor<EnumItem, BaseEnumDescriptor>& d) {
                                                       d.addField("value", &EnumItem::value);
                                                       d.addField("text", &EnumItem::text);
                                                   });
}
