// CollectionText: the one-line text forms of collections ("[item item ...]", "key value") and the
// quoting that lets any item text survive them. An item text is written as it is when the
// splitter (String::parseParameters) would give it back unchanged; otherwise (empty, blanks
// inside, a leading quote, an unbalanced bracket) it is written in double quotes with '"' and
// '\' escaped by a backslash, which parseParameters removes again. Plain texts therefore read
// exactly as before, and every text round-trips.
// The item conversions are the System library's valueToString/stringToValue for natives,
// String, Name and Guid, and the reflected templates (through the item's descriptor) for
// class types.
// Thread-safety: no state; safe from any thread.
#pragma once

#include <type_traits>

#include "framework/descriptors/ReflectedConversions.h"
#include "system/Conversions.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/Name.h"
#include "system/String.h"

namespace CollectionText {

// Whether the text must be quoted to come back unchanged from parseParameters.
bool needsQuoting(String const& text);
// Appends the text in double quotes, '"' and '\' escaped.
void appendQuoted(String const& text, String& out);
// Appends the item text, quoted when needed.
void appendItem(String const& text, String& out);
// Appends one half of a "key value" text: also quoted when it holds white space, since a
// two-part text without quotes is split at the blank.
void appendHalf(String const& text, String& out);
// The item texts of a bracketed text: false (items untouched) unless it begins with '[' and ends
// with ']'; the inside is split by parseParameters (quoted items unquoted).
bool splitBracketed(String const& text, List<String>& items);
// The two halves of a "key value" text: a text without any '"' is split at every blank (exactly
// two parts, so "a b c" and "a  b" are refused); a text with quotes is split by
// parseParameters. False unless there are exactly two parts.
bool splitHalves(String const& text, String& first, String& second);

// The text of an item (replaces nothing: appended to a fresh text by the caller).
template <class T>
inline void itemToText(T const& value, String& text)
{
    valueToString(value, text);
}

// Sets the item from its text; false when the conversion refused the text.
template <class T>
inline bool textToItem(String const& text, T& value)
{
    // A number item is the whole of its text: "952.38abc" or "0x10" is no item.
    if constexpr (std::is_arithmetic_v<T>)
        return stringToValueWhole(text, value) != 0;
    else
        return stringToValue(text, value) != 0;
}

// The bracketed text of an indexed collection (getCount, operator[]): "[" + item texts, quoted
// when needed, separated by one blank + "]"; replaces the text.
template <class C>
inline void itemsToText(C const& items, String& text)
{
    text = "[";
    for (int i = 0; i < items.getCount(); ++i) {
        if (i > 0) text.append(' ');
        String item;
        itemToText(items[i], item);
        appendItem(item, text);
    }
    text.append(']');
}

}  // namespace CollectionText
