// HtmlEncoder: writes the HTML object page, the browser view and editor of one object: its fields
// in nested tables (type link, name, value, actions), input controls for editable values, add and
// delete buttons for lists, edit, clear and new buttons for links, and a script that turns each
// button into a request to the server that served the page (PUT, DELETE, POST, GET for dialog
// fragments). For an instance that is not an object the page is not written: the instance goes
// out as version 0 JSON on the same stream and writeStartDocument answers false.
//
// Every text from the tree is escaped for where it lands: element content and attribute values
// through encodeText (& < > " '), script string arguments through encodeTextJavascript (which
// leaves none of " < > & in its output, so it is also safe inside an attribute), URLs through
// encodeUrl. Nothing from an object tree can end an attribute, an element or a script. The
// script builds its dialog buttons and request bodies without pasting texts into markup or JSON.
//
// Thread-safety: an encoder belongs to the thread writing the page; the compiled script and style
// sheet are built once per process (function-local statics) and only read afterwards.
// Ownership: those of Encoder; the level states are the encoder's own.
#pragma once

#include "framework/formats/Encoder.h"
#include "system/List.h"

class LinkBasedDescriptor;
class Object;

class HtmlEncoder : public Encoder {
public:
    struct LevelState {
        // The path of the table's object relative to the page's object ("" for the page object).
        String name;
        // The index of the next value or link item of a list table; -1 for an object table.
        I32 items = -1;
    };

    HtmlEncoder(StreamProvider* stream, Serializer::Indentation::Type indentation, Serializer::NewLine::Type newLine);
    ~HtmlEncoder() override;

    bool writeStartDocument(Instance const& instance, String const& inlineHeader) override;
    void writeEndDocument() override;
    void writeObjectHeader(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeObjectFooter(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                         bool isListItem) override;
    void writeLinkedObjectHeader(String const&, Descriptor const*, bool) override {}
    void writeLinkedObjectFooter(String const&, Descriptor const*, bool) override {}
    // The index as decimal text.
    String getItemName(unsigned int num) override;
    // -1 also when the JSON written for a plain value failed.
    Status finish() override;

    // --- widgets (append to the page) ---
    void writeWritableField(String const& name, String const& value, Descriptor const* descriptor, int textBoxSize,
                            U32 control);
    void writeWritableField(String const& name, String const& value, Descriptor const* descriptor, int textBoxSize);
    void writeWritableEnumField(String const& name, String const& value, Descriptor const* descriptor,
                                int textBoxSize, U32 control);
    void writeWritableListItem(String const& name, String const& value, Descriptor const* descriptor,
                               int textBoxSize);
    void writeReadOnlyListItem(String const& name, String const& value, String const& url);
    void writeLinkField(String const& name, String const& value, String const& url, Descriptor const* descriptor);
    void writeLinkListItem(String const& name, String const& value, String const& url, Descriptor const* descriptor);
    void writeUpdatableListItem(String const& name, Descriptor const* descriptor);
    void writeUpdatableListLink(String const& name, LinkBasedDescriptor const* descriptor);
    void writeBeginLine() { writer.writeItem("<TR>"); }
    void writeEndLine() { writer.writeItem("</TR>"); }

    // --- helpers ---
    String getFieldName(LevelState const* level, String const& name, bool isListItem) const;
    String getDescriptorLink(Descriptor const* descriptor) const;
    U32 getNextControlId() { return controlId++; }
    static String encodeText(String const& text);
    static String encodeTextJavascript(String const& text);
    static String encodeUrl(String const& text);
    static void getCss(String& script);
    static void getJavaScript(String& script);
    // Appends each line and a line feed, up to the marker line "\x01".
    static void prepareText(char const* const* items, String& script);
    void writeJavaScript(Object const* obj);
    void writeCss();

    static Encoder* make(StreamProvider* stream, Serializer::Indentation::Type indentation,
                         Serializer::NewLine::Type newLine);
    // The next field value written cannot be set (a field with a getter and no setter): it is
    // shown as text, without an input.
    void setNextFieldReadOnly(bool readOnly) { mNextReadOnly = readOnly; }

    U32 controlId;
    List<LevelState*> levels;

private:
    LevelState* innermost() const { return levels.getCount() > 0 ? levels[levels.getCount() - 1] : nullptr; }
    // The anchor of a link value (type link, "{null}" or a link to the object).
    String linkAnchor(String const& value, Descriptor const* target) const;
    // The edit, clear and new-or-delete buttons of a link row.
    void writeLinkButtons(String const& name, String const& url, Descriptor const* descriptor, bool listItem);
    Status mJsonStatus;
    bool mNextReadOnly = false;
};
