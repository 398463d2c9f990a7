/*
 * Turns the encoder's calls for one object into an HTML page whose controls send edits back to the
 * server. The start call either opens the page with script, style and heading, or writes a value
 * that is not an object as JSON and keeps the result for finish. Each header pushes a LevelState
 * and opens a table, and its footer closes the table and pops the state, so the two must come in
 * pairs. The paths built from these states are what the buttons hand to the script as the address
 * of a field or list item. One running counter numbers the controls, so that a button can name the
 * input box it belongs to.
 */
#include "framework/formats/HtmlEncoder.h"

#include <new>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/LinkBasedDescriptor.h"
#include "framework/descriptors/ListBasedDescriptor.h"
#include "framework/reflection/BaseEnumDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Object.h"
#include "system/Name.h"
#include "system/Stringizer.h"

namespace {

// Marks the end of a line table for prepareText, which compares the content and not the pointer. A
// table passed to prepareText needs this entry or a null pointer at its end, or the loop runs past
// the array.
char const kEndOfLines[] = "\x01";

// Each entry becomes one line of the style sheet. The #overlay and #box rules style the dialog
// elements of kEndDocument, and the overlay starts hidden until the script's overlay(1) shows it.
char const* const kCss[] = {
    "body {", " height:100%;", "font-family:\"Arial\";", "}",
    "#overlay {", " visibility: hidden;", " position: absolute;", " left: 0px;", " top: 0px;", " width:100%;",
    " height:100%;", " text-align:center;", " z-index: 1000;", " background: #aaa;", " width: 100%;",
    " -ms-filter:\"progid:DXImageTransform.Microsoft.Alpha(Opacity=90)\";", " filter: alpha(opacity=90);",
    " -moz-opacity:0.9;", " -khtml-opacity: 0.9;", " opacity: 0.9;", "}",
    "#box {", " width: 600px;", " margin: 100px auto;", " background-color: #fff;", " border:3px solid #000;",
    " padding:15px;", " text-align:center;", "}",
    "h1 {", " font-size:32px;", "}",
    "h2 {", " font-size:20px;", "}",
    "table {", " border-style:none;", " border-spacing:3px;", "}",
    "table td {", " padding:2px 4px;", "}",
    kEndOfLines};

// Dialog buttons and request bodies are built as DOM nodes and with JSON.stringify, never by
// pasting texts into markup or JSON; replacements take the text literally (no "$&" patterns).
char const* const kScript[] = {
    "function execute_norefresh(method,url,body)",
    "{",
    " var xmlhttp=new XMLHttpRequest();",
    " xmlhttp.onreadystatechange=function()",
    " {",
    "  if (xmlhttp.readyState==4 && xmlhttp.status!=200)",
    "   alert('Error : ('+xmlhttp.status+') '+xmlhttp.responseText);",
    " };",
    " xmlhttp.open(method,url,true);",
    " xmlhttp.send(body);",
    "}",
    "function execute(method,url,body)",
    "{",
    " var xmlhttp=new XMLHttpRequest();",
    " xmlhttp.onreadystatechange=function()",
    " {",
    "  if (xmlhttp.readyState!=4) return;",
    "  if (xmlhttp.status==200)",
    "  {",
    "   if (xmlhttp.responseText.length==0) window.location.reload();",
    "   else window.location='http://'+xmlhttp.responseText;",
    "  }",
    "  else alert('Error : ('+xmlhttp.status+') '+xmlhttp.responseText);",
    " };",
    " xmlhttp.open(method,url,true);",
    " xmlhttp.send(body);",
    "}",
    "function set_text_modified(control,old_value)",
    "{",
    " var c=document.getElementById(control);",
    " if (c.value!=old_value) c.style.backgroundColor='yellow';",
    " else c.style.backgroundColor='';",
    "}",
    "function set_value(field,value)",
    "{",
    " var url='http://'+object_name+'&'+field;",
    " execute('PUT',url,value);",
    "}",
    "function set_value_from_control(field,control)",
    "{",
    " set_value(field,document.getElementById(control).value);",
    "}",
    "function delete_item(field)",
    "{",
    " var url='http://'+object_name+'&'+field;",
    " execute('DELETE',url, null);",
    "}",
    "function load_data(url)",
    "{",
    " var xmlhttp=new XMLHttpRequest();",
    " xmlhttp.onreadystatechange=function()",
    " {",
    "  if (xmlhttp.readyState!=4) return;",
    "  if (xmlhttp.status==200) document.getElementById('data').innerHTML=xmlhttp.responseText;",
    "  else document.getElementById('data').innerHTML='<B>Unable to determine how to add data</B>';",
    " };",
    " xmlhttp.open('GET',url,true);",
    " xmlhttp.send(null);",
    "}",
    "function overlay(state)",
    "{",
    " document.getElementById('overlay').style.visibility=(state==0)?'hidden':'visible';",
    "}",
    "function cancel()",
    "{",
    " overlay(0);",
    " document.getElementById('data').innerHTML='Please wait...';",
    " document.getElementById('save_cell').innerHTML='';",
    "}",
    "function action_button(caption,action,field)",
    "{",
    " var b=document.createElement('input');",
    " b.type='button';",
    " b.name='savebutton';",
    " b.value='\\u00a0'+caption+'\\u00a0';",
    " b.onclick=function(){action(field);};",
    " document.getElementById('save_cell').appendChild(b);",
    "}",
    "function formatNewData(id,tag,value)",
    "{",
    " var e=document.getElementById(id);",
    " if (e) value=value.replace(tag,function(){return e.value;});",
    " return value;",
    "}",
    "function formatValue()",
    "{",
    " var f=document.getElementById('new_data_format');",
    " var value=f?f.value:'';",
    " value=formatNewData('new_data_0','??0?',value);",
    " value=formatNewData('new_data_1','??1?',value);",
    " return value;",
    "}",
    "function begin_add_new_listitem(name, type)",
    "{",
    " load_data('/commands/newinstance/'+type);",
    " cancel();",
    " action_button('add',add_new_listitem,name);",
    " overlay(1);",
    "}",
    "function add_new_listitem(field)",
    "{",
    " value = formatValue();",
    " var url='http://'+object_name+'&'+field;",
    " execute('POST',url,value);",
    "}",
    "function begin_set_link(name,type)",
    "{",
    " load_data('/commands/linkcandidates/'+type);",
    " cancel();",
    " action_button('set',set_link,name);",
    " overlay(1);",
    "}",
    "function selected_link()",
    "{",
    " var l=document.getElementById('link_id');",
    " return (l && l.selectedIndex>=0)?l.options[l.selectedIndex].text:'';",
    "}",
    "function set_link(field)",
    "{",
    " var value=selected_link();",
    " set_value(field,value);",
    "}",
    "function begin_add_new_link(name, type)",
    "{",
    " load_data('/commands/newinstance/'+type);",
    " cancel();",
    " action_button('add',create_link,name);",
    " overlay(1);",
    "}",
    "function create_link(field)",
    "{",
    " add_new_listitem(field);",
    "}",
    "function begin_add_link(name,type)",
    "{",
    " load_data('/commands/linkcandidates/'+type);",
    " cancel();",
    " action_button('add',add_link,name);",
    " overlay(1);",
    "}",
    "function add_link(field)",
    "{",
    " var value=selected_link();",
    " var url='http://'+object_name+'&'+field;",
    " var json='json:{'+JSON.stringify(value)+' }';",
    " execute('POST',url,json);",
    "}",
    "function open_edit(format)",
    "{",
    " window.open(window.location.pathname +'?format='+format+'&edit=','',"
    "'toolbar=0,menubar=0,resizable=1,scrollbars=0,width=800,height=600');",
    "}",
    "var value;",
    "var object_name;",
    kEndOfLines};

// Has no end marker because writeEndDocument loops over the array itself, so it must not be passed
// to prepareText. The ids overlay, data and save_cell are looked up by kScript, so a rename has to
// be made in both tables.
char const* const kEndDocument[] = {
    "<BR>",
    "<INPUT type=\"button\" name=\"edit_tavo\" value=\"open in tavo editor\" onclick=\"open_edit('text')\">",
    "&nbsp;",
    "<INPUT type=\"button\" name=\"edit_json\" value=\"open in json editor\" onclick=\"open_edit('json')\">",
    "<HR>",
    "<TABLE border=\"0\">",
    "<TR>",
    "<TD><A href=\"/resources/root\">Root</A></TD>",
    "</TR>",
    "</TABLE>",
    "<DIV id=\"overlay\">",
    " <DIV id=\"box\">",
    "  <DIV id=\"data\">Please wait...</div>",
    "  <TABLE><TR height=\"5\"><TD colspan=\"3\">&nbsp;</TD></TR><TR>",
    "   <TD width=\"50%\" align=\"right\" name=\"save_cell\" id=\"save_cell\"></TD>",
    "   <TD width=\"5\">&nbsp;</TD><TD width=\"50%\"><INPUT type=\"button\" name=\"cancel_data\" value=\"cancel\" "
    "onclick=\"cancel()\" /></TD>",
    "  </TD></TABLE>",
    " </DIV>",
    "</DIV>",
    "\n</BODY>\n</HTML>\n"};

// Writes the prefix and then exactly the given number of hex digits, highest first, with leading
// zeros. For c = 0x0a and two digits the shifts are 4 and 0, which gives 0 and then a. Higher bits
// that do not fit into the digits are dropped.
void appendHex(String& out, char const* prefix, unsigned c, int digits) {
    static char const hex[] = "0123456789abcdef";
    out.append(prefix);
    for (int i = digits - 1; i >= 0; --i) out.append(hex[(c >> (4 * i)) & 15]);
}

// Accepts whatever isADescriptor relates to the String type, which is why writeFieldValue still
// asks isEnum after this test succeeds.
bool isStringType(Descriptor const* d) { return d->isADescriptor(DescriptorHelper<String>::getDescriptor()); }

// The type is looked up by name on each call. While no such type is registered the answer is
// false, and the value is handled like one of any other type.
bool isObjectLinkType(Descriptor const* d) {
    Descriptor const* objectLink = Descriptors::get(String("ObjectsInternal::ObjectLink"));
    return objectLink != nullptr && d->isADescriptor(objectLink);
}

String decimal(long long v) { return String::format("%0", v); }

}  // namespace

// Control numbers start at 1 and are not reset, so one encoder is meant for one page.
HtmlEncoder::HtmlEncoder(StreamProvider* stream, Serializer::Indentation::Type indent, Serializer::NewLine::Type nl)
    : Encoder(stream, indent, nl), controlId(1), mJsonStatus(STATUS_SUCCESS) {
    // Set after the base constructor has run, so page lines end in a plain line feed whatever
    // newline style the caller asked for.
    newLineStr = "\n";
}

// Frees the states of tables that were opened but not closed, for example when writing stopped
// halfway. Closed tables have already freed theirs in writeObjectFooter.
HtmlEncoder::~HtmlEncoder() {
    for (int i = 0; i < levels.getCount(); ++i) delete levels[i];
}

// Gives null instead of throwing when memory runs out, so the caller has to test the result. The
// caller owns the new encoder.
Encoder* HtmlEncoder::make(StreamProvider* stream, Serializer::Indentation::Type indentation,
                           Serializer::NewLine::Type newLine) {
    return new (std::nothrow) HtmlEncoder(stream, indentation, newLine);
}

// The base class finishes first in every case, so its work is done even when the JSON failed. A
// JSON status other than success then replaces the base result with STATUS_FAILURE.
Status HtmlEncoder::finish() {
    Status s = Encoder::finish();
    if (mJsonStatus != STATUS_SUCCESS) return STATUS_FAILURE;
    return s;
}

String HtmlEncoder::getItemName(unsigned int num) { return decimal(num); }

// --- escaping ---

String HtmlEncoder::encodeText(String const& text) {
    // Works in one pass over the source, so the ampersand of an entity just written is not escaped
    // again. The text a<b becomes a&lt;b, and a source text that already reads &lt; becomes
    // &amp;lt; and so shows as typed.
    String out;
    for (int i = 0; i < text.getCount(); ++i) {
        char c = text[i];
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '"': out.append("&quot;"); break;
            case '\'': out.append("&#39;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            default: out.append(c);
        }
    }
    return out;
}

// Makes text fit for a single-quoted script string that may itself stand in an HTML attribute. The
// browser decodes entities before the script runs, so a source text of &#39; would turn into a
// real quote and end the string. Written as \x26#39; it reaches the script unchanged.
String HtmlEncoder::encodeTextJavascript(String const& text) {
    String out;
    int n = text.getCount();
    for (int i = 0; i < n; ++i) {
        // The unsigned type matters: where char is signed, a byte from 0x80 up would be negative
        // and would pass the c < 0x20 test, and UTF-8 text would be hex-escaped byte by byte.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\'') out.append("\\'");
        else if (c == '\\') out.append("\\\\");
        else if (c == '"' || c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0x7f) appendHex(out, "\\x", c, 2);
        else if (c == 0xe2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // Line and paragraph separators end a script line in older engines.
            appendHex(out, "\\u", 0x2000 + static_cast<unsigned char>(text[i + 2]) - 0xa8 + 0x28, 4);
            // Skips the two remaining bytes of the three-byte sequence, while the loop's own step
            // skips the first. The bytes e2 80 a8 give 0x2000 + 0xa8 - 0xa8 + 0x28 = 0x2028, and a
            // last byte of a9 gives 0x2029.
            i += 2;
        } else {
            // Other bytes, including the rest of UTF-8, are copied unchanged, so the page keeps
            // the encoding of the source text.
            out.append(static_cast<char>(c));
        }
    }
    return out;
}

// The text is first turned into a Name, and its full form is what gets escaped, so the address can
// differ from the text passed in. Slashes are kept, so a path stays a path.
String HtmlEncoder::encodeUrl(String const& text) {
    String full = Name(text).getFullName();
    String out;
    for (int i = 0; i < full.getCount(); ++i) {
        unsigned char c = static_cast<unsigned char>(full[i]);
        // The test c <= 0x20 takes in the space and the control characters. A space becomes %20
        // and a double quote %22. Bytes from 0x80 up are not escaped here.
        bool escape = c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '\'' || c == '`' ||
                      c == '\\';
        if (escape) {
            static char const hex[] = "0123456789ABCDEF";
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 15]);
        } else {
            out.append(static_cast<char>(c));
        }
    }
    return out;
}

// --- script and style ---

void HtmlEncoder::prepareText(char const* const* items, String& script) {
    // Stops at a null pointer as well as at the marker, and a null table appends nothing. The
    // marker itself is not copied. Text already in the output string is kept.
    for (; items != nullptr && *items != nullptr && String(*items) != kEndOfLines; ++items) {
        script.append(*items);
        script.append('\n');
    }
}

void HtmlEncoder::getCss(String& script) { prepareText(kCss, script); }

void HtmlEncoder::getJavaScript(String& script) { prepareText(kScript, script); }

void HtmlEncoder::writeJavaScript(Object const* obj) {
    // Built on the first page and shared by later ones. The language makes this initialisation
    // safe when several threads write their first page together.
    static String const compiledScript = [] {
        String s;
        getJavaScript(s);
        return s;
    }();
    writer.writeItem("<SCRIPT type=\"text/javascript\">\n");
    writer.writeItem(compiledScript);
    // The script ends by declaring object_name, so the assignment must follow it. The script's
    // functions put this name in front of each field path when they build a request address.
    // Without an object the name is empty.
    String name = obj ? obj->name.getFullName() : String();
    writer.writeItem(String::format("object_name='%0';", encodeTextJavascript(name)));
    writer.writeItem("</SCRIPT>\n");
}

void HtmlEncoder::writeCss() {
    static String const compiledCss = [] {
        String s;
        getCss(s);
        return s;
    }();
    writer.writeItem("<STYLE type=\"text/css\">\n");
    writer.writeItem(compiledCss);
    writer.writeItem("</STYLE>\n");
}

// --- document ---

bool HtmlEncoder::writeStartDocument(Instance const& instance, String const&) {
    Descriptor const* d = instance.getType();
    // A missing type or missing data counts as not an object, so an empty instance takes the JSON
    // way too.
    bool isObject = d != nullptr && instance.getData() != nullptr && d->isADescriptor(Object::getClassDescriptor());
    if (!isObject) {
        StreamProvider* stream = writer.getStreamSource();
        if (stream == nullptr) return false;
        Serializer json;
        json.setFormat(Serializer::Format::JSON_NOVERSION);
        // A second serializer writes to the same stream. This method can only answer true or
        // false, so the status is kept in mJsonStatus for finish to report.
        mJsonStatus = json.save(instance, stream, nullptr);
        return false;
    }
    // The cast is valid only because isADescriptor has just confirmed that the data is an Object.
    Object const* object = static_cast<Object const*>(instance.getData());
    writer.writeItem("<HTML>\n");
    writeJavaScript(object);
    writeCss();
    writer.writeItem("<BODY>\n");
    writer.writeItem(String::format("<H1>%0</H1>", encodeText(object->name.getFullName())));
    return true;
}

// Closes the BODY and HTML elements that writeStartDocument opened, and adds the dialog that the
// buttons fill and show.
void HtmlEncoder::writeEndDocument() {
    for (char const* line : kEndDocument) writer.writeItem(line);
}

// An unknown type gives an empty string, so the type cell stays blank instead of holding a broken
// link. The base name is used twice, escaped once as an address and once as visible text.
String HtmlEncoder::getDescriptorLink(Descriptor const* descriptor) const {
    if (descriptor == nullptr) return String();
    String const& base = descriptor->name.getBaseName();
    return String::format("<a href=\"/types/%0\">%1</a>", encodeUrl(base), encodeText(base));
}

// Builds the path that the server gets for a field. In a table with path axle, the field mass
// gives axle/mass. In a list table with path sizes and items at 2, a list item gives sizes/2 and
// the name passed in is ignored. Fields of the page object have no prefix.
String HtmlEncoder::getFieldName(LevelState const* level, String const& name, bool isListItem) const {
    if (level == nullptr) return name;
    String text = isListItem ? decimal(level->items) : name;
    if (level->name.isEmpty()) return text;
    return level->name + "/" + text;
}

// For the outermost table the name is looked up as a type name and shown as a heading. A nested
// object or list instead opens a row with type and name, and its own table goes into the third
// cell, which stays open until the footer.
void HtmlEncoder::writeObjectHeader(String const& name, Descriptor const* descriptor, bool, bool) {
    LevelState* level = new (std::nothrow) LevelState();
    if (level == nullptr) return;
    LevelState* parent = innermost();
    if (parent == nullptr) {
        writer.writeItem(String::format("<h2>%0</h2>", getDescriptorLink(Descriptors::get(name))));
    } else {
        writer.writeItem("<TR>");
        writer.writeItem(String::format("<TD valign=\"top\" align=\"right\">%1</TD><TD valign=\"top\">%0</TD><TD>",
                                        encodeText(name), getDescriptorLink(descriptor)));
        // The path grows by one step per level. An object mass inside one with path axle gets
        // axle/mass, while one directly under the page object gets just its name.
        level->name = parent->name.isEmpty() ? name : parent->name + "/" + name;
        // Lists start counting at 0, while other tables keep -1.
        if (descriptor != nullptr && descriptor->isArray()) level->items = 0;
    }
    // The list holds plain pointers, so a state that could not be stored has no other owner and
    // must be deleted here.
    if (levels.pushBackItem(level) == nullptr) {
        delete level;
        return;
    }
    writer.writeItem("<TABLE border=\"1\">");
}

void HtmlEncoder::writeObjectFooter(String const& name, Descriptor const* descriptor, bool isList, bool) {
    if (isList && descriptor == nullptr) return;
    if (levels.getCount() == 0) return;
    writer.writeItem("</TABLE>");
    // The level has to go before the buttons below are written, because they build their path from
    // the innermost level plus the name. For a list sizes in axle this gives axle/sizes. With the
    // list's own level still in place it would give axle/sizes/sizes.
    delete levels[levels.getCount() - 1];
    levels.removeItemAt(levels.getCount() - 1);
    // The outermost table does not stand in a row, so there is no cell or row left to close.
    if (levels.getCount() == 0) return;
    writer.writeItem("</TD>");
    writer.writeItem("<TD valign=\"top\">");
    // Stays null for an object, and also for a list whose descriptor is not a ListBasedDescriptor.
    // The object gets a blank in its action cell and such a list gets an empty one.
    ListBasedDescriptor const* list =
        isList ? dynamic_cast<ListBasedDescriptor const*>(descriptor) : nullptr;
    if (list != nullptr) {
        // The item type picks the buttons: links can be added from existing objects or newly
        // created, object links get no button, and the rest, including an unknown item type, get a
        // plain add button.
        Descriptor const* item = list->child;
        if (item != nullptr && item->isLink())
            writeUpdatableListLink(name, dynamic_cast<LinkBasedDescriptor const*>(item));
        else if (item == nullptr || !isObjectLinkType(item))
            writeUpdatableListItem(name, descriptor);
    } else if (!isList) {
        writer.writeItem("&nbsp;");
    }
    writer.writeItem("</TD>");
    writer.writeItem("</TR>");
}

String HtmlEncoder::linkAnchor(String const& value, Descriptor const* target) const {
    if (target != nullptr && target->isADescriptor(Descriptor::getClassDescriptor()))
        return getDescriptorLink(Descriptors::get(value));
    if (value.isEmpty()) return String("{null}");
    return String::format("<a href=\"http://%0\">%1</a>", encodeUrl(value), encodeText(value));
}

void HtmlEncoder::writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                                  bool isListItem) {
    if (descriptor == nullptr) return;
    // The flag is read and cleared at once, so it holds for a single value and does not carry over
    // to the next field.
    bool readOnly = mNextReadOnly;
    mNextReadOnly = false;
    LevelState* level = innermost();
    // Taken before the item counter moves on, so the path carries this row's own index.
    String path = getFieldName(level, name, isListItem);
    writer.writeItem("<TR>");
    // An object link does not have to report isLink, so it is tested separately. Both kinds are
    // shown as anchors.
    bool isLink = descriptor->isLink() || isObjectLinkType(descriptor);
    if (!isLink && readOnly && !isListItem) {
        // The placeholders go by number and not by position: %1 is the type link and comes first
        // in the row, %0 is the field name.
        writer.writeItem(String::format("<TD align=\"right\">%1</TD><TD>%0</TD><TD>", encodeText(name),
                                        getDescriptorLink(descriptor)));
        writer.writeItem(encodeText(value));
        writer.writeItem("</TD>");
    } else if (!isLink) {
        // Only native numbers get the short input box. A value that is neither string, enum nor
        // native number is shown as text without a control.
        bool numeric = descriptor->isNative() && descriptor->isNumeric();
        if (isListItem) {
            writer.writeItem("<TD>");
            if (isStringType(descriptor)) writeWritableListItem(path, value, descriptor, 64);
            else if (numeric) writeWritableListItem(path, value, descriptor, 8);
            else writer.writeItem(encodeText(value));
            writer.writeItem("</TD>");
            // Counts after the row is written: the first value of a list sizes gets sizes/0 and
            // the second sizes/1.
            if (level != nullptr) ++level->items;
        } else {
            writer.writeItem(String::format("<TD align=\"right\">%1</TD><TD>%0</TD><TD>", encodeText(name),
                                            getDescriptorLink(descriptor)));
            // The enum question is asked inside the string case as well, so that an enum based on
            // String gets a selection list and not a free text box.
            if (isStringType(descriptor)) {
                if (descriptor->isEnum()) writeWritableEnumField(path, value, descriptor, 64, getNextControlId());
                else writeWritableField(path, value, descriptor, 64, getNextControlId());
            } else if (descriptor->isEnum()) {
                writeWritableEnumField(path, value, descriptor, 20, getNextControlId());
            } else if (numeric) {
                writeWritableField(path, value, descriptor, 8, getNextControlId());
            } else {
                writer.writeItem(encodeText(value));
            }
            writer.writeItem("</TD>");
        }
    } else {
        // The static_cast is valid only for descriptors that report isLink. An object link names
        // no narrower type here, so Object stands in as its target.
        Descriptor const* target = descriptor->isLink()
                                       ? static_cast<ReferencedItemBaseDescriptor const*>(descriptor)->child
                                       : Object::getClassDescriptor();
        String anchor = linkAnchor(value, target);
        if (isListItem) {
            writer.writeItem("<TD>");
            // In a list, an object link is shown as an anchor without buttons. As a named field it
            // goes through writeLinkField below and does get them.
            if (descriptor->isLink()) writeLinkListItem(path, value, anchor, target);
            else writer.writeItem(anchor);
            if (level != nullptr) ++level->items;
        } else {
            writer.writeItem(String::format("<TD align=\"right\">%1</TD><TD>%0</TD><TD>", encodeText(name),
                                            getDescriptorLink(descriptor)));
            writeLinkField(path, value, anchor, target);
        }
        writer.writeItem("</TD>");
    }
    writer.writeItem("</TR>");
}

// --- widgets ---

void HtmlEncoder::writeWritableField(String const& name, String const& value, Descriptor const* descriptor,
                                     int textBoxSize, U32 control) {
    if (descriptor == nullptr) return;
    // The shared number ties the controls together: control 7 has the box tb7 and the button sb7,
    // and the button passes tb7 to the script to find the text to send.
    String box = String::format("tb%0", control);
    // The same value is written twice with different escaping. A value a"b stands as a&quot;b in
    // the value attribute and as a\x22b in the script call, which compares it with the edited text
    // to colour the box yellow.
    writer.writeItem(String::format(
        "<INPUT type=\"text\" name=\"%2\" id=\"%2\" value=\"%1\" size=\"%3\" onchange=\"set_text_modified('%2','%0')\" />",
        encodeTextJavascript(value), encodeText(value), box, textBoxSize));
    // Ends the value cell and starts the action cell. The caller must have opened a cell before
    // this call and must close the last one after it.
    writer.writeItem("</TD><TD>");
    writer.writeItem(String::format(
        "<INPUT type=\"button\" name=\"%0\" value=\"set\" onclick=\"set_value_from_control('%1', '%2')\" />",
        String::format("sb%0", control), encodeTextJavascript(name), box));
}

// Draws the control number itself and sends enums to the selection list, for callers that hold no
// number of their own.
void HtmlEncoder::writeWritableField(String const& name, String const& value, Descriptor const* descriptor,
                                     int textBoxSize) {
    if (descriptor == nullptr) return;
    U32 control = getNextControlId();
    if (descriptor->isEnum()) writeWritableEnumField(name, value, descriptor, textBoxSize, control);
    else writeWritableField(name, value, descriptor, textBoxSize, control);
}

void HtmlEncoder::writeWritableEnumField(String const& name, String const& value, Descriptor const* descriptor,
                                         int, U32 control) {
    if (descriptor == nullptr) return;
    String box = String::format("cb%0", control);
    writer.writeItem(String::format("<SELECT name=\"%0\" id=\"%0\" onchange=\"set_text_modified('%0','%1')\">", box,
                                    encodeTextJavascript(value)));
    // A descriptor of another class leaves the selection list empty. If no item equals the value,
    // none is marked and the browser shows the first one.
    if (BaseEnumDescriptor const* e = dynamic_cast<BaseEnumDescriptor const*>(descriptor)) {
        for (int i = 0; i < e->mItems.getCount(); ++i) {
            String const& text = e->mItems[i].text;
            // The texts are compared in their raw form, before escaping. An item a&b compared
            // after escaping would read a&amp;b and would not match its own value.
            writer.writeItem(String::format("<OPTION %1value=\"%0\">%0&nbsp;&nbsp;&nbsp;</OPTION>", encodeText(text),
                                            text == value ? "selected " : ""));
        }
    }
    writer.writeItem("</SELECT>");
    writer.writeItem("</TD><TD>");
    writer.writeItem(String::format(
        "<INPUT type=\"button\" name=\"%0\" value=\"set\" onclick=\"set_value_from_control('%1', '%2')\" />",
        String::format("sb%0", control), encodeTextJavascript(name), box));
}

// One number serves all three controls of the row, for example tb7, sb7 and db7. It is therefore
// drawn here and passed on, not drawn again by the shorter overload.
void HtmlEncoder::writeWritableListItem(String const& name, String const& value, Descriptor const* descriptor,
                                        int textBoxSize) {
    if (descriptor == nullptr) return;
    U32 control = getNextControlId();
    writeWritableField(name, value, descriptor, textBoxSize, control);
    writer.writeItem("&nbsp;");
    writer.writeItem(String::format("<INPUT type=\"button\" name=\"%0\" value=\"delete\" onclick=\"delete_item('%1')\" />",
                                    String::format("db%0", control), encodeTextJavascript(name)));
}

// The url argument is finished markup and goes out unescaped, so the caller has to escape it
// beforehand.
void HtmlEncoder::writeReadOnlyListItem(String const&, String const&, String const& url) { writer.writeItem(url); }

void HtmlEncoder::writeLinkButtons(String const& name, String const& url, Descriptor const* descriptor,
                                   bool listItem) {
    // Without a target type the anchor is left out too, and the cell stays empty.
    if (descriptor == nullptr) return;
    U32 control = getNextControlId();
    String path = encodeTextJavascript(name);
    String type = encodeTextJavascript(descriptor->getClassExportName());
    // Despite its name, url holds the anchor markup from linkAnchor, so it is written as it is.
    writer.writeItem(url);
    writer.writeItem("</TD><TD>");
    writer.writeItem(String::format(
        "<INPUT type=\"button\" name=\"%0\" value=\"edit\" onclick=\"begin_set_link('%1', '%2')\" />",
        String::format("eb%0", control), path, type));
    writer.writeItem("&nbsp;");
    // Clearing sends a PUT with an empty value to the link's path, whereas the delete button of a
    // list item sends a DELETE.
    writer.writeItem(String::format("<INPUT type=\"button\" name=\"%0\" value=\"clear\" onclick=\"set_value('%1', '')\" />",
                                    String::format("cb%0", control), path));
    writer.writeItem("&nbsp;");
    // A list item can be removed, so it gets a delete button. A single link field gets one that
    // creates a new object for it instead.
    if (listItem)
        writer.writeItem(String::format(
            "<INPUT type=\"button\" name=\"%0\" value=\"delete\" onclick=\"delete_item('%1')\" />",
            String::format("db%0", control), path));
    else
        writer.writeItem(String::format(
            "<INPUT type=\"button\" name=\"%0\" value=\"new\" onclick=\"begin_add_new_link('%1', '%2')\" />",
            String::format("nb%0", control), path, type));
}

void HtmlEncoder::writeLinkField(String const& name, String const&, String const& url, Descriptor const* descriptor) {
    writeLinkButtons(name, url, descriptor, false);
}

void HtmlEncoder::writeLinkListItem(String const& name, String const&, String const& url,
                                    Descriptor const* descriptor) {
    writeLinkButtons(name, url, descriptor, true);
}

// Must be called once the list's own level has been popped, since the path is the innermost level
// plus the list's name. The type passed to the script is that of the descriptor given, which
// writeObjectFooter fills with the list's and not the item's.
void HtmlEncoder::writeUpdatableListItem(String const& name, Descriptor const* descriptor) {
    if (descriptor == nullptr) return;
    U32 control = getNextControlId();
    writer.writeItem(String::format(
        "<INPUT type=\"button\" name=\"%0\" value=\"add\" onclick=\"begin_add_new_listitem('%1', '%2')\" />",
        String::format("b%0", control), encodeTextJavascript(getFieldName(innermost(), name, false)),
        encodeTextJavascript(descriptor->getClassExportName())));
}

// Here the descriptor is the link type of the items, and the type sent to the script is the one it
// points to. The add button offers existing objects of that type, the new button a form for a
// fresh one, and both end in a POST to the list's path.
void HtmlEncoder::writeUpdatableListLink(String const& name, LinkBasedDescriptor const* descriptor) {
    // Also covers the caller's dynamic_cast, which passes null when the item type is not a
    // LinkBasedDescriptor. No button is written then.
    if (descriptor == nullptr || descriptor->child == nullptr) return;
    U32 control = getNextControlId();
    String button = String::format("nb%0", control);
    String path = encodeTextJavascript(getFieldName(innermost(), name, false));
    String type = encodeTextJavascript(descriptor->child->getClassExportName());
    writer.writeItem(String::format(
        "<INPUT type=\"button\" name=\"%0\" value=\"add\" onclick=\"begin_add_link('%1', '%2')\" />", button, path,
        type));
    writer.writeItem("&nbsp;");
    writer.writeItem(String::format(
        "<INPUT type=\"button\" name=\"%0\" value=\"new\" onclick=\"begin_add_new_listitem('%1', '%2')\" />", button,
        path, type));
}
