// JsonEncoder: writes the JSON object format, versions 2 and 1 (a two-element array: the version
// header object, then the object holding the document's named structures) and 0 (that object
// alone). Every entry is one line (new-line text first, two blanks per level); with indentation
// NONE the document is one line.
//
// Values: a value of a numeric type is written bare when its text is a JSON number (or true /
// false), else quoted, so the document stays valid JSON: non-finite numbers come out as the
// quoted texts "NaN", "Infinity" and "-Infinity" that the number conversions read back; a strict
// JSON reader sees them as strings. Names and values escape the quote, the backslash and every
// control character (version 2: \b \t \n \f \r by name, the others as \u00XX; versions 1 and 0:
// all as \u00XX); other bytes pass unchanged.
//
// Thread-safety and ownership: those of Encoder. The encoder owns its stack of open structures
// and frees it also when the document was not ended.
#pragma once

#include "framework/formats/Encoder.h"
#include "framework/formats/JsonFileFormat.h"
#include "system/Conversions.h"
#include "system/List.h"

class JsonEncoder : public Encoder {
public:
    // One open structure: whether its first entry is still to come.
    struct Node {
        Node* parent;
        bool firstChild;
    };

    JsonEncoder(StreamProvider* stream, Serializer::Indentation::Type indentation, Serializer::NewLine::Type newLine,
                JsonFileFormat::Version version);
    ~JsonEncoder() override;

    // Every list item is "item" (the base's name).
    bool hasIndexedItemNames() const override { return false; }
    // -1 also when an unversioned document was given two top-level blocks of one key.
    Status finish() override;
    bool writeStartDocument(Instance const& instance, String const& inlineHeader) override;
    void writeEndDocument() override;
    void writeObjectHeader(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeObjectFooter(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                         bool isListItem) override;
    // A number goes straight into the line (no text between), quoted as writeFieldValue would
    // quote it; a list of numbers is written item after item in one pass.
    void writeNativeFieldValue(String const& name, void const* value, NativeValues::Access const& access,
                               Descriptor const* descriptor, bool isListItem, String& scratch) override;
    void writeNativeList(char const* items, int count, NativeValues::Access const& access,
                         Descriptor const* itemType, String& scratch) override;
    // The key: '"', the escaped name and '":' (none when it is longer than a key holds).
    void prepareKey(String const& name, PreparedKey& key) const override;
    void writeKeyedFieldValue(PreparedKey const& key, String const& name, String const& value,
                              Descriptor const* descriptor) override;
    void writeKeyedNativeValue(PreparedKey const& key, String const& name, void const* value,
                               NativeValues::Access const& access, Descriptor const* descriptor,
                               String& scratch) override;
    void writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) override;
    void writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) override;

    // The text with the version's character escapes.
    String encodeText(String const& text) const;
    // Indented "{" and one level more / one level less and indented "}".
    void writeStartElement();
    void writeEndElement();

    // Whether the text is a JSON number literal, "true" or "false".
    static bool isJsonLiteral(String const& text);
    static bool isJsonLiteral(char const* begin, char const* end);

    // Makers for the Serializer's table (versions 2, 0 and 1).
    static Encoder* makeV2(StreamProvider* stream, Serializer::Indentation::Type indentation,
                           Serializer::NewLine::Type newLine);
    static Encoder* makeV0(StreamProvider* stream, Serializer::Indentation::Type indentation,
                           Serializer::NewLine::Type newLine);
    static Encoder* makeV1(StreamProvider* stream, Serializer::Indentation::Type indentation,
                           Serializer::NewLine::Type newLine);

    Node* currentNode;
    JsonFileFormat::Version const jsonVersion;

private:
    // Appends the text with the version's character escapes to out.
    void appendEscaped(LineBuffer& out, String const& text) const;
    // '"', the escaped text, then the tail ('"' for a value, '":' for a name).
    void appendQuoted(String const& text, char const* tail, int tailBytes);
    // The quoted, escaped name and the colon.
    void appendKey(String const& name);
    // appendQuoted at a cursor with room quotedRoom(bytes of text); the end of what it wrote.
    // (Inline: called once or twice per entry; defined in the encoder's unit, its only user.)
    __attribute__((always_inline)) inline char* putQuoted(char* out, String const& text, char const* tail,
                                                          int tailBytes) const;
    // Room putQuoted takes for a text of n bytes (escaped, quotes, a tail of up to 2 bytes).
    static constexpr size_t quotedRoom(size_t n) { return 6 * n + 16 + 3; }
    // Room putNative may take: a native text, quoted and escaped.
    static constexpr size_t kNativeRoom = 6 * kValueCharsRoom + 16 + 2;
    // The native value's text at out (room: kNativeRoom), quoted when it is no JSON literal.
    __attribute__((always_inline)) inline char* putNative(char* out, void const* value,
                                                          NativeValues::Access const& access) const;
    // The native text of n bytes just written at out, quoted when it is no JSON literal; its end.
    char* quoteNative(char* out, int n) const {
        // The native texts that start with a digit (or a minus and a digit) are all JSON numbers;
        // the rest (true, false, NaN, the infinities) take the full check.
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (n > 0 && (digit(out[0]) || (n > 1 && out[0] == '-' && digit(out[1])))) return out + n;
        return quoteOtherNative(out, n);
    }
    char* quoteOtherNative(char* out, int n) const;
    // The comma rule of a new entry; false when no structure is open (nothing may be written).
    // The comma goes into out.
    bool beginEntry(LineBuffer& out) {
        if (currentNode == nullptr) return false;
        if (currentNode->firstChild)
            currentNode->firstChild = false;
        else
            out.append(',');
        return true;
    }
    // writeFieldValue and writeNativeFieldValue, with the field's prepared key when key is not
    // null (then not a list item).
    void writeTextEntry(PreparedKey const* key, String const& name, String const& value, Descriptor const* descriptor,
                        bool isListItem);
    void writeNativeEntry(PreparedKey const* key, String const& name, void const* value,
                          NativeValues::Access const& access, Descriptor const* descriptor, bool isListItem,
                          String& scratch);
    // An entry's comma, line start and key written under one room check that also holds the
    // value's valueRoom bytes (keyBytes: the key's length before quoting); where the value goes,
    // or null when there is no room.
    __attribute__((always_inline)) inline char* putEntryStart(PreparedKey const* key, String const& name,
                                                              bool isListItem, size_t keyBytes,
                                                              size_t valueRoom);
    // The key at out (room: PreparedKey::kBytes): a fixed-size copy; the end of the key.
    static char* putKey(char* out, PreparedKey const& key) {
        std::memcpy(out, key.bytes, PreparedKey::kBytes);
        return out + key.count;
    }
    bool pushNode();
    void popNode();
    // A versioned document's top-level block whose key the current body object already holds
    // starts a new body object in the document's list, so no object has a key twice; in an
    // unversioned document it is remembered in mRepeatedTopKey and fails finish().
    void separateRepeatedTopKey(String const& name);
    String mRepeatedTopKey;

    // The keys of the current body object (versioned documents): their texts one after the
    // other and where each ends, so a document of many blocks allocates nothing per block.
    LineBuffer mBodyKeyText;
    List<int> mBodyKeyEnds;
    // Nodes of closed structures, chained through parent, for reuse.
    Node* mFreeNodes = nullptr;
};
