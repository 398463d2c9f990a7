// The object edit page: a small HTML page for a pop-up window that shows an object's text in a
// text area and posts it back to "/commands/edit/" with its format name.
#include "system/Stringizer.h"
#include "network/HttpResourceParsers.h"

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
static_assert(sizeof(kEditPageLines) / sizeof(kEditPageLines[0]) == 82, "81 lines and the end marker");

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
    text = String::format(editPageTemplate().get(), htmlEscape(title), htmlEscape(text), scriptEscape(format));
}
