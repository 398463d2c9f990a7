// TinyBinaryEncoder: writes the tiny binary object format, a stream of one-byte markers each
// followed by text fields (a 16-bit count, then that many bytes):
//   '{' name        the start of an object, list, list item or linked object
//   '}'             its end
//   'N' name value  a simple value that is a field
//   'U' value       a simple value that is a list item
// No header, no trailer; a linked object as a field is two '{' records (field name, then class
// export name), as a list item one (class export name).
//
// A text longer than 65535 bytes does not fit its count: the encoder then stops writing (the
// stream ends there, so a reader sees truncated input) and finish() reports -1, so the save fails
// instead of producing a corrupt stream.
// Thread-safety and ownership: those of Encoder.
#pragma once

#include "framework/formats/Encoder.h"

class TinyBinaryEncoder : public Encoder {
public:
    static constexpr int maxTextLength = 65535;

    TinyBinaryEncoder(StreamProvider* stream, Serializer::Indentation::Type indentation,
                      Serializer::NewLine::Type newLine)
        : Encoder(stream, indentation, newLine), mRefused(false) {}
    ~TinyBinaryEncoder() override {}

    bool writeStartDocument(Instance const& instance, String const& inlineHeader) override;
    void writeEndDocument() override {}
    void writeObjectHeader(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeObjectFooter(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                         bool isListItem) override;
    void writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) override;
    void writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) override;
    // -1 when a text was refused or a write failed.
    Status finish() override;

    // One text field; refuses (and stops the encoder) beyond maxTextLength.
    void writeText(String const& text);

    // A maker for the Serializer's table.
    static Encoder* make(StreamProvider* stream, Serializer::Indentation::Type indentation,
                         Serializer::NewLine::Type newLine);

private:
    // Whether every text of the record fits; refuses the record (and all later ones) otherwise.
    bool fits(String const& a, String const* b = nullptr);

    bool mRefused;
};
