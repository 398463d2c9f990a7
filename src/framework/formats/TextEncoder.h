// TextEncoder: writes the text object format: the header line "TAVO-1.0 Object", blocks
// "name {" ... "}", one "name=value" line per simple field, list items alone on their line,
// linked objects as "name=Class {" blocks (list items: "Class {").
//
// Values are escaped as "\xHH" (two lower-case hex digits) so that every value reads back as it
// was written: always the braces, the double quote and the backslash; also the equal sign, a
// slash followed by a slash (a comment start), control characters (line breaks, tab, the comment
// marker 5) and blanks at the start or end of the value. Other characters are copied; values are
// never quoted. Names are written unchanged.
// Thread-safety and ownership: those of Encoder.
#pragma once

#include "framework/formats/Encoder.h"

class TextEncoder : public Encoder {
public:
    TextEncoder(StreamProvider* stream, Serializer::Indentation::Type indentation, Serializer::NewLine::Type newLine)
        : Encoder(stream, indentation, newLine) {}
    ~TextEncoder() override {}

    // Every list item is "item" (the base's name).
    bool hasIndexedItemNames() const override { return false; }
    bool writeStartDocument(Instance const& instance, String const& inlineHeader) override;
    void writeEndDocument() override {}
    void writeObjectHeader(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeObjectFooter(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                         bool isListItem) override;
    void writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) override;
    void writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) override;
    // A native value's text goes straight into the line (no text between), escaped as
    // writeFieldValue would escape it; a plain list of a native type is written item after item.
    void writeNativeFieldValue(String const& name, void const* value, NativeValues::Access const& access,
                               Descriptor const* descriptor, bool isListItem, String& scratch) override;
    void writeNativeList(char const* items, int count, NativeValues::Access const& access,
                         Descriptor const* itemType, String& scratch) override;
    // The key: the name and '=' (none when it is longer than a key holds).
    void prepareKey(String const& name, PreparedKey& key) const override;
    void writeKeyedFieldValue(PreparedKey const& key, String const& name, String const& value,
                              Descriptor const* descriptor) override;
    void writeKeyedNativeValue(PreparedKey const& key, String const& name, void const* value,
                               NativeValues::Access const& access, Descriptor const* descriptor,
                               String& scratch) override;

    // The escaped form of a value, appended to out.
    static void encodeText(String const& value, String& out);
    static void encodeText(String const& value, LineBuffer& out);
    // That escaped form written at out (room: 4 bytes per byte of the value); its end.
    static char* putText(char* out, char const* value, int n);

private:
    // writeFieldValue and writeNativeFieldValue, with the field's prepared key when key is not
    // null (then not a list item).
    void writeTextEntry(PreparedKey const* key, String const& name, String const& value, bool isListItem);
    void writeNativeEntry(PreparedKey const* key, String const& name, void const* value,
                          NativeValues::Access const& access, Descriptor const* descriptor, bool isListItem,
                          String& scratch);

public:
    // A maker for the Serializer's table.
    static Encoder* make(StreamProvider* stream, Serializer::Indentation::Type indentation,
                         Serializer::NewLine::Type newLine);
};
