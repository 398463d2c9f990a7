#include "framework/formats/XmlEncoder.h"

#include <new>

#include "framework/reflection/Descriptor.h"

namespace {

bool isNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

XmlEncoder::XmlEncoder(StreamProvider* stream, Serializer::Indentation::Type indent, Serializer::NewLine::Type nl)
    : Encoder(stream, indent, nl), currentNode(nullptr), candAddAttrib(false), completeStartElement(false) {
    if (indent == Serializer::Indentation::NONE) newLineStr.setEmpty();
    currentLevel = 1;
}

XmlEncoder::~XmlEncoder() {
    while (currentNode != nullptr) {
        Node* parent = currentNode->parent;
        delete currentNode;
        currentNode = parent;
    }
}

Encoder* XmlEncoder::make(StreamProvider* stream, Serializer::Indentation::Type indentation,
                          Serializer::NewLine::Type newLine) {
    return new (std::nothrow) XmlEncoder(stream, indentation, newLine);
}

void XmlEncoder::encodeAttributeValue(String const& value, String& out) {
    for (int i = 0; i < value.getCount(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '"': out.append("&quot;"); break;
            // Kept as references: a parser would turn them into blanks (attribute normalisation).
            case '\t': out.append("&#9;"); break;
            case '\n': out.append("&#10;"); break;
            case '\r': out.append("&#13;"); break;
            default:
                if (c < 0x20) out.append("\xef\xbf\xbd");
                else out.append(static_cast<char>(c));
        }
    }
}

String XmlEncoder::encodeName(String const& name) {
    String out;
    if (name.isEmpty() || !isNameStart(static_cast<unsigned char>(name[0]))) out.append('_');
    for (int i = 0; i < name.getCount(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // ":" would declare a namespace prefix.
        out.append(isNameChar(c) && c != ':' ? static_cast<char>(c) : '_');
    }
    return out;
}

bool XmlEncoder::writeStartDocument(Instance const&, String const& inlineHeader) {
    Node* root = new (std::nothrow) Node();
    if (root == nullptr) return false;
    writer.writeItem(String::format("%1<?xml version=\"1.0\"?>%0<objects>", newLineStr, inlineHeader));
    currentNode = root;
    return true;
}

void XmlEncoder::writeEndDocument() {
    writer.writeItem(String::format("%0</objects>", newLineStr));
    // Only the root is left for a well-nested walk; anything else goes with it.
    while (currentNode != nullptr) {
        Node* parent = currentNode->parent;
        delete currentNode;
        currentNode = parent;
    }
}

void XmlEncoder::writeObjectHeader(String const& name, Descriptor const*, bool, bool) {
    if (currentNode == nullptr) return;
    Node* node = new (std::nothrow) Node();
    if (node == nullptr) return;
    currentNode->haveChilds = true;
    if (completeStartElement) writer.writeItem(">");
    String element = encodeName(name);
    writeIndentedText(currentLevel, "<%0", element);
    candAddAttrib = true;
    completeStartElement = true;
    ++currentLevel;
    node->parent = currentNode;
    node->name = element;
    currentNode = node;
}

void XmlEncoder::writeObjectFooter(String const&, Descriptor const*, bool, bool) {
    // The root is closed by writeEndDocument only.
    if (currentNode == nullptr || currentNode->parent == nullptr) return;
    --currentLevel;
    if (currentNode->haveChilds)
        writeIndentedText(currentLevel, "</%0>", currentNode->name);
    else
        writer.writeItem(indentation == Serializer::Indentation::FULL ? " />" : "/>");
    candAddAttrib = false;
    completeStartElement = false;
    Node* parent = currentNode->parent;
    delete currentNode;
    currentNode = parent;
}

void XmlEncoder::writeAttribute(String const& name, String const& value) {
    String text(" ");
    text.append(encodeName(name));
    text.append("=\"");
    encodeAttributeValue(value, text);
    text.append('"');
    writer.writeItem(text);
}

void XmlEncoder::writeEmptyElement(String const& name, char const* attribute, String const& value) {
    writeObjectHeader(name, nullptr, false, true);
    if (candAddAttrib) writeAttribute(String(attribute), value);
    writeObjectFooter(name, nullptr, false, true);
}

void XmlEncoder::writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                                 bool isListItem) {
    if (descriptor == nullptr) return;
    if (descriptor->isLink()) {
        writeEmptyElement(name, "link", value);
    } else if (isListItem) {
        writeEmptyElement(name, "value", value);
    } else if (candAddAttrib) {
        writeAttribute(name, value);
    }
}

void XmlEncoder::writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    writeObjectHeader(name, descriptor, false, isListItem);
    if (candAddAttrib) writeAttribute(String("type__class"), descriptor->getClassExportName());
}

void XmlEncoder::writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    writeObjectFooter(name, descriptor, false, isListItem);
}
