// The object edit page: a small HTML page for a pop-up window that shows an object's text in a
// text area and posts it back to "/commands/edit/" with its format name; below the text, what the
// page knows of the class's fields (the values a field takes, the fields a save keeps).
#include "system/Stringizer.h"
#include "network/HttpResourceParsers.h"

#include "framework/reflection/BaseEnumDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"

namespace {

char const kEndMarker[] = {1, 0};

char const* const kEditPageLines[] = {
    "<HTML>",
    "<HEAD>",
    " <TITLE>%0</TITLE>",
    "</HEAD>",
    "<STYLE type=\"text/css\">",
    "table{ ",
    " border-collapse:collapse; ",
    " padding:0; ",
    " width:100%%;",
    " height:100%%;",
    "}",
    "th",
    "{",
    " height:50px;",
    "}",
    "tbody",
    "{",
    " height:100%%;",
    "}",
    "tfoot",
    "{",
    " height:50px;",
    "}",
    ".text_edit {",
    " width:100%%;",
    " height:100%%;",
    " word-wrap:normal;",
    " overflow:auto;",
    " resize: none;",
    " display:block",
    "}",
    "</STYLE>",
    "<SCRIPT type=\"text/javascript\">",
    "function execute(method,url,body){",
    "  var xmlhttp;",
    "  xmlhttp = new XMLHttpRequest();",
    "  xmlhttp.onreadystatechange=function(){",
    "    if (xmlhttp.readyState==4){",
    "      if (xmlhttp.status==200){",
    "        if (xmlhttp.responseText==''){",
    "          window.opener.location.reload(true);",
    "        }else{",
    "          window.opener.location = 'http://'+xmlhttp.responseText",
    "        }",
    "        window.close();",
    "      }else{",
    "        alert('Error : ('+xmlhttp.status+') '+xmlhttp.responseText);",
    "      }",
    "    }",
    "  }",
    "  xmlhttp.open(method,url,true)",
    "  if (body==null){",
    "    xmlhttp.send();",
    "  }else{",
    "    xmlhttp.send(body);",
    "  }",
    "}",
    "function save(){",
    " execute('POST','/commands/edit'+window.location.pathname, '%2:'+document.getElementById('data').value)",
    "}",
    "</SCRIPT>",
    "<BODY>",
    " <DIV id=\"page\">",
    "  <TABLE border=\"1\">",
    "   <THEAD>",
    "\t <TH colspan=\"3\"><H1>%0</H1></TH>",
    "\t</THEAD>",
    "\t<TBODY>",
    "\t <TR height=\"100%%\">",
    "\t  <TD colspan=\"3\"><textarea class=\"text_edit\" name=\"data\" id=\"data\">%1</textarea></TD>",
    "\t </TR>",
    "\t <TR>",
    "\t  <TD colspan=\"3\" id=\"fields\">%3</TD>",
    "\t </TR>",
    "    <TR>",
    "\t  <TD width=\"50%%\" align=\"right\"><input type=\"button\" value=\"&nbsp;save&nbsp;\" onclick=\"save()\" /></TD>",
    "     <TD width=\"5\">&nbsp;</TD>",
    "\t  <TD width=\"50%%\"><input type=\"button\" value=\"cancel\" onclick=\"window.close()\" /></TD>",
    "    </TR>",
    "\t</TBODY>",
    "  </TABLE>",
    " </DIV>",
    "</BODY>",
    "</HTML>",
    kEndMarker,
};
static_assert(sizeof(kEditPageLines) / sizeof(kEditPageLines[0]) == 85, "84 lines and the end marker");

String const& editPageTemplate()
{
    static String const page = [] {
        String text;
        HttpGetResourceRequestParser::prepareText(kEditPageLines, text);
        return text;
    }();
    return page;
}

// The content of a single-quoted script string.
String scriptEscape(String const& text)
{
    String out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else if (c == '<') out += "\\x3c";
        else out += c;
    }
    return out;
}

// The class the served text names first: "<Class> {" after the text format's header line, or
// the first key of the (versioned) JSON document.
String className(String const& text)
{
    int n = text.getCount();
    int at = text.findIndexOfFirst('\n');
    if (at >= 0 && text.beginsWith("TAVO-")) {
        int begin = at + 1, end = begin;
        while (end < n && text[end] != ' ' && text[end] != '\n' && text[end] != '\r') ++end;
        return text.mid(begin, end - begin);
    }
    for (int i = 0; i < n; ++i) {
        if (text[i] != '"') continue;
        int end = text.findIndexOfFirst('"', i + 1);
        if (end < 0) break;
        String key = text.mid(i + 1, end - i - 1);
        if (key != "version") return key;
        i = end;
    }
    return String();
}

// What the page can say of the class's fields: the values a field takes where its description
// says so (or its enumeration lists them), and the fields a save leaves as they are.
String fieldHints(String const& text)
{
    String name = className(text);
    Descriptor const* type = name.isEmpty() ? nullptr : Descriptors::get(name);
    if (type == nullptr) return String();
    String hints, kept;
    for (Descriptor::Accessor it = type->getBegin(); it != type->getEnd(); ++it) {
        Field const& field = *it;
        if (field.structural) {
            kept += kept.isEmpty() ? String() : String(", ");
            kept += field.getName();
            continue;
        }
        String values;
        if (field.uiDescription != "No description") {
            values = field.uiDescription;
        } else if (auto const* list = dynamic_cast<BaseEnumDescriptor const*>(field.getType())) {
            for (BaseEnumDescriptor::EnumItem const& item : list->getItems()) {
                values += values.isEmpty() ? String("one of ") : String(", ");
                values += item.text;
            }
        }
        if (values.isEmpty()) continue;
        hints += String::format("<B>%0</B>: %1<BR/>", htmlEscape(field.getName()), htmlEscape(values));
    }
    if (!kept.isEmpty()) hints += String::format("Kept as they are by a save: %0", htmlEscape(kept));
    return hints;
}

}  // namespace

void HttpGetResourceRequestParser::prepareText(char const* const* lines, String& out)
{
    for (int i = 0; !(lines[i][0] == 1 && lines[i][1] == 0); ++i) {
        out += lines[i];
        out += '\n';
    }
}

void HttpGetResourceRequestParser::getEditPage(String& page)
{
    page = editPageTemplate();
}

void HttpGetResourceRequestParser::writeAsEdit(String const& title, String const& format, String& text)
{
    String hints = fieldHints(text);
    text = String::format(editPageTemplate().get(), htmlEscape(title), htmlEscape(text), scriptEscape(format), hints);
}
