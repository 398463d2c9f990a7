/*
 * Writes the document as events arrive, holding back only the end of the latest start tag. A
 * header leaves its tag open so that attributes can follow; the next child's header then supplies
 * the missing ">", or the footer ends the element as an empty one. The nodes from currentNode up
 * to the root mirror the elements still open and keep the names for their end tags.
 * writeStartDocument has to succeed first, since a header does nothing without the root node.
 */
#include "framework/formats/XmlEncoder.h"

#include <new>

#include "framework/reflection/Descriptor.h"

namespace {

// The characters XML 1.0 allows to start a name, and inside one.
bool isNameStartCode(unsigned c) {
    // The gaps between the ranges matter: 0xD7 and 0xF7, the multiplication and division signs,
    // are not name characters. The colon passes here, and encodeName rejects it separately.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool isNameCode(unsigned c) {
    return isNameStartCode(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length; length 0 when the
// bytes there are not one (overlong forms, surrogates and code points past U+10FFFF included).
int decodeUtf8(String const& text, int i, unsigned& code) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // Any lead byte below 0xE0 counts as length 2 for the moment; the next line turns away those
    // below 0xC2, which are ASCII, continuation bytes and the two leads that could only begin
    // overlong forms.
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || text.getCount() - i < length) return 0;
    // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask
    // 0x0F, so code goes from 0x2 to 0x82 to 0x20AC.
    code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = code << 6 | (c & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes to
    // 0, which is below 0x800, and so is refused as overlong.
    static unsigned const kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

void appendHexReference(String& out, unsigned code) {
    static char const kHex[] = "0123456789ABCDEF";
    out.append("&#x");
    bool started = false;
    // Six digits cover every code point. Leading zeros are skipped, but the last digit is written
    // even when it is zero: 0xE9 gives the digits E9, and 0 gives a single 0.
    for (int shift = 20; shift >= 0; shift -= 4) {
        unsigned digit = (code >> shift) & 15;
        if (digit == 0 && !started && shift > 0) continue;
        started = true;
        out.append(kHex[digit]);
    }
    out.append(';');
}

}  // namespace

XmlEncoder::XmlEncoder(StreamProvider* stream, Serializer::Indentation::Type indent, Serializer::NewLine::Type nl)
    : Encoder(stream, indent, nl), currentNode(nullptr), candAddAttrib(false), completeStartElement(false) {
    // This text goes in front of the root's start and end tags, so it has to be empty for output
    // without indentation.
    if (indent == Serializer::Indentation::NONE) newLineStr.setEmpty();
    currentLevel = 1;
}

XmlEncoder::~XmlEncoder() {
    // Finds nodes only when the document was begun but not ended; writeEndDocument leaves
    // currentNode null.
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
        // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control
        // characters below.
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
                if (c < 0x20) {
                    // U+FFFD in UTF-8. XML 1.0 forbids these control characters even as character
                    // references, so they cannot be escaped like the tab.
                    out.append("\xef\xbf\xbd");
                } else if (c < 0x80) {
                    out.append(static_cast<char>(c));
                } else {
                    // Well-formed UTF-8 goes out as it is (the two non-characters XML forbids as
                    // U+FFFD); any other byte is the 8-bit character of that code, as the JSON
                    // writer reads it, so the document stays well formed.
                    unsigned code = 0;
                    int length = decodeUtf8(value, i, code);
                    if (length == 0) {
                        // Only this one byte is used up; the byte after it is examined afresh and
                        // may begin a valid sequence.
                        appendHexReference(out, c);
                    } else if (code == 0xFFFE || code == 0xFFFF) {
                        out.append("\xef\xbf\xbd");
                        i += length - 1;
                    } else {
                        for (int k = 0; k < length; ++k) out.append(value[i + k]);
                        // The loop's own increment accounts for the remaining byte of the
                        // sequence.
                        i += length - 1;
                    }
                }
        }
    }
}

String XmlEncoder::encodeName(String const& name) {
    String out;
    for (int i = 0; i < name.getCount(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        unsigned code = c;
        int length = c < 0x80 ? 1 : decodeUtf8(name, i, code);
        // ":" would declare a namespace prefix; a stray byte cannot be part of a name.
        bool valid = length > 0 && code != ':' && isNameCode(code);
        // Only the first output character can need the prefix. A valid character that may not
        // start a name is kept behind it, so "2x" becomes "_2x"; an invalid one is replaced by the
        // prefix alone, so " x" becomes "_x", not "__x".
        bool prefixed = out.isEmpty() && !(valid && isNameStartCode(code));
        if (prefixed) out.append('_');
        if (valid) {
            for (int k = 0; k < length; ++k) out.append(name[i + k]);
        } else if (!prefixed) {
            out.append('_');
        }
        // A stray byte has length 0 and, like ASCII, moves on by one.
        if (length > 1) i += length - 1;
    }
    // Reached only for an empty name, since each character read adds something to the output.
    if (out.isEmpty()) out.append('_');
    return out;
}

bool XmlEncoder::writeStartDocument(Instance const&, String const& inlineHeader) {
    // Allocated before anything is written, so a failure here puts no partial document on the
    // stream.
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
    // The flag is set only while the start tag of currentNode lacks its ">". A footer clears it,
    // so a second child does not close the parent's tag again.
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
    // Lowered before the end tag is written, which gives it the indentation of its start tag.
    --currentLevel;
    if (currentNode->haveChilds)
        writeIndentedText(currentLevel, "</%0>", currentNode->name);
    else
        writer.writeItem(indentation == Serializer::Indentation::FULL ? " />" : "/>");
    // The parent's start tag was closed when this element began, so no attribute may be written
    // until the next header opens a tag.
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
    // Tested before isListItem, so links in lists take this path too. Even a link that is a field
    // becomes a child element, which closes the enclosing start tag: a simple value arriving after
    // it is dropped.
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
    // Written while the new tag is still open, ahead of the attributes that the object's own
    // fields add.
    if (candAddAttrib) writeAttribute(String("type__class"), descriptor->getClassExportName());
}

void XmlEncoder::writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) {
    // Same test as in the header: without it, the footer of a skipped object would close the
    // enclosing element.
    if (descriptor == nullptr) return;
    writeObjectFooter(name, descriptor, false, isListItem);
}
