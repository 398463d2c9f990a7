#include "framework/formats/JsonEncoder.h"

#include <new>

#include "framework/reflection/Descriptor.h"
#include "system/Stringizer.h"

JsonEncoder::JsonEncoder(StreamProvider* stream, Serializer::Indentation::Type indent, Serializer::NewLine::Type nl,
                         JsonFileFormat::Version version)
    : Encoder(stream, indent, nl), currentNode(nullptr), jsonVersion(version) {
    if (indent == Serializer::Indentation::NONE) newLineStr.setEmpty();
    currentLevel = 1;
}

JsonEncoder::~JsonEncoder() {
    while (currentNode != nullptr) popNode();
}

bool JsonEncoder::pushNode() {
    Node* node = new (std::nothrow) Node;
    if (node == nullptr) {
        // Without a node nothing further is written; the save still ends cleanly.
        while (currentNode != nullptr) popNode();
        return false;
    }
    node->parent = currentNode;
    node->firstChild = true;
    currentNode = node;
    return true;
}

void JsonEncoder::popNode() {
    Node* node = currentNode;
    if (node == nullptr) return;
    currentNode = node->parent;
    delete node;
}

bool JsonEncoder::beginEntry() {
    if (currentNode == nullptr) return false;
    if (currentNode->firstChild)
        currentNode->firstChild = false;
    else
        writer.writeItem(',');
    return true;
}

String JsonEncoder::encodeText(String const& text) const {
    String out;
    char const* p = text.getBegin();
    char const* end = text.getEnd();
    if (jsonVersion >= JsonFileFormat::V2)
        for (; p < end; ++p) encodeCharV2(out, *p);
    else
        for (; p < end; ++p) encodeChar(out, *p);
    return out;
}

bool JsonEncoder::writeStartDocument(Instance const&, String const& inlineHeader) {
    if (!pushNode()) return false;
    String text(inlineHeader);
    if (jsonVersion >= JsonFileFormat::V1) {
        text += "[";
        text += newLineStr;
        text += String::format("%0{\"version\":%2},%1%0{", indentText, newLineStr, static_cast<int>(jsonVersion));
        currentLevel = 2;
    } else {
        text += "{";
        currentLevel = 1;
    }
    writer.writeItem(text);
    return true;
}

void JsonEncoder::writeEndDocument() {
    if (jsonVersion >= JsonFileFormat::V1)
        writer.writeItem(String::format("%1%0}%1]", indentText, newLineStr));
    else
        writer.writeItem(String::format("%0}", newLineStr));
    while (currentNode != nullptr) popNode();
    currentLevel = 1;
}

void JsonEncoder::writeObjectHeader(String const& name, Descriptor const*, bool isList, bool isListItem) {
    if (!beginEntry()) return;
    if (isListItem) {
        writeIndentedText(currentLevel, String("{"));
        ++currentLevel;
    }
    writeIndentedText(currentLevel, "\"%0\":", encodeText(name));
    writeIndentedText(currentLevel, String(isList ? "[" : "{"));
    ++currentLevel;
    pushNode();
}

void JsonEncoder::writeObjectFooter(String const&, Descriptor const*, bool isList, bool isListItem) {
    if (currentNode == nullptr) return;
    popNode();
    --currentLevel;
    writeIndentedText(currentLevel, String(isList ? "]" : "}"));
    if (isListItem) {
        --currentLevel;
        writeIndentedText(currentLevel, String("}"));
    }
}

void JsonEncoder::writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                                  bool isListItem) {
    if (descriptor == nullptr || !beginEntry()) return;
    bool bare = descriptor->isNumeric() && isJsonLiteral(value);
    String text(value);
    if (!bare) text = String::format("\"%0\"", encodeText(value));
    if (isListItem)
        writeIndentedText(currentLevel, text);
    else
        writeIndentedText(currentLevel, "\"%0\":%1", encodeText(name), text);
}

void JsonEncoder::writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    String className = descriptor->getClassExportName();
    if (isListItem) {
        writeObjectHeader(className, descriptor, false, true);
    } else {
        writeObjectHeader(name, nullptr, false, false);
        writeObjectHeader(className, nullptr, false, false);
    }
}

void JsonEncoder::writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    String className = descriptor->getClassExportName();
    if (isListItem) {
        writeObjectFooter(className, descriptor, false, true);
    } else {
        writeObjectFooter(className, nullptr, false, false);
        writeObjectFooter(name, nullptr, false, false);
    }
}

void JsonEncoder::writeStartElement() {
    writeIndentedText(currentLevel, String("{"));
    ++currentLevel;
}

void JsonEncoder::writeEndElement() {
    --currentLevel;
    writeIndentedText(currentLevel, String("}"));
}

bool JsonEncoder::isJsonLiteral(String const& text) {
    if (text == "true" || text == "false") return true;
    char const* p = text.getBegin();
    char const* end = text.getEnd();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (p < end && *p == '-') ++p;
    if (p >= end || !digit(*p)) return false;
    if (*p == '0') {
        ++p;
    } else {
        while (p < end && digit(*p)) ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p >= end || !digit(*p)) return false;
        while (p < end && digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p >= end || !digit(*p)) return false;
        while (p < end && digit(*p)) ++p;
    }
    return p == end;
}

Encoder* JsonEncoder::makeV2(StreamProvider* stream, Serializer::Indentation::Type indent,
                             Serializer::NewLine::Type nl) {
    return new (std::nothrow) JsonEncoder(stream, indent, nl, JsonFileFormat::V2);
}

Encoder* JsonEncoder::makeV0(StreamProvider* stream, Serializer::Indentation::Type indent,
                             Serializer::NewLine::Type nl) {
    return new (std::nothrow) JsonEncoder(stream, indent, nl, JsonFileFormat::V0);
}

Encoder* JsonEncoder::makeV1(StreamProvider* stream, Serializer::Indentation::Type indent,
                             Serializer::NewLine::Type nl) {
    return new (std::nothrow) JsonEncoder(stream, indent, nl, JsonFileFormat::V1);
}
