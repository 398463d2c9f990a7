// XmlEncoder: writes an object tree as an XML 1.0 document (write-only; nothing reads it back).
// Objects and lists are elements named by their field, item or export name, inside one root
// element "objects"; an object's simple values are attributes of its element; simple list items
// are empty elements with the attribute "value", links elements with the attribute "link".
// Linked and polymorphic objects written in place get an element of their own, named by the field
// or item, whose attribute "type__class" holds their class (merged into the enclosing element,
// their fields could repeat its attribute names).
//
// Well-formed output whatever the names and values hold: a character that an XML name may not
// hold becomes "_" (a name that may not start with it gets a leading "_"); attribute values
// escape the ampersand, less-than sign and double quote as entities, tab and line breaks as
// character references, and replace the control characters XML 1.0 forbids by U+FFFD.
// A simple value that arrives once the element's start tag is closed is dropped (the serializer
// writes simple values first).
// Thread-safety and ownership: those of Encoder; the nodes are the encoder's own.
#pragma once

#include "framework/formats/Encoder.h"

class XmlEncoder : public Encoder {
public:
    struct Node {
        Node* parent = nullptr;
        bool haveChilds = false;
        // The element's name as written, for its end tag.
        String name;
    };

    XmlEncoder(StreamProvider* stream, Serializer::Indentation::Type indentation, Serializer::NewLine::Type newLine);
    ~XmlEncoder() override;

    bool writeStartDocument(Instance const& instance, String const& inlineHeader) override;
    void writeEndDocument() override;
    void writeObjectHeader(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeObjectFooter(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                         bool isListItem) override;
    void writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) override;
    void writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) override;

    // The value escaped for a double-quoted attribute, appended to out.
    static void encodeAttributeValue(String const& value, String& out);
    // The text made into a valid XML name (see the top of this file).
    static String encodeName(String const& name);

    static Encoder* make(StreamProvider* stream, Serializer::Indentation::Type indentation,
                         Serializer::NewLine::Type newLine);

    Node* currentNode;
    bool candAddAttrib;
    bool completeStartElement;

private:
    void writeAttribute(String const& name, String const& value);
    // A child element with one attribute and no content.
    void writeEmptyElement(String const& name, char const* attribute, String const& value);
};
