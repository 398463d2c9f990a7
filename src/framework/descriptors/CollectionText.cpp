/*
 * Writes item texts so that String::parseParameters can give them back, and splits such texts
 * again. The writers share needsQuoting, which tries the splitter on the text itself, so the
 * quoting follows the splitter's own rules.
 */
#include "framework/descriptors/CollectionText.h"

namespace CollectionText {

namespace {
bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

bool needsQuoting(String const& text)
{
    if (text.isEmpty() || text[0] == '"') return true;
    // Ask the splitter itself: the text followed by another item must give exactly both back.
    String probe(text);
    // The extra item exposes texts that would swallow their neighbour or break apart: "a b" comes
    // back as three parts, not two, and is quoted.
    probe.append(" x");
    List<String> parts;
    probe.parseParameters(parts);
    return !(parts.getCount() == 2 && parts[0] == text && parts[1] == "x");
}

void appendQuoted(String const& text, String& out)
{
    out.append('"');
    for (int i = 0; i < text.getCount(); ++i) {
        char c = text[i];
        // The text a"b becomes "a\"b" with its outer quotes.
        if (c == '"' || c == '\\') out.append('\\');
        out.append(c);
    }
    out.append('"');
}

void appendItem(String const& text, String& out)
{
    if (needsQuoting(text))
        appendQuoted(text, out);
    else
        out.append(text);
}

void appendHalf(String const& text, String& out)
{
    // White space forces quotes even where needsQuoting would accept the text, because splitHalves
    // cuts an unquoted pair at every blank.
    bool white = false;
    for (int i = 0; i < text.getCount() && !white; ++i) white = isWhite(text[i]);
    if (white || needsQuoting(text))
        appendQuoted(text, out);
    else
        out.append(text);
}

bool splitBracketed(String const& text, List<String>& items)
{
    if (text.getCount() < 2 || !text.beginsWith('[') || !text.endsWith(']')) return false;
    text.mid(1, text.getCount() - 2).parseParameters(items);
    return true;
}

bool splitHalves(String const& text, String& first, String& second)
{
    List<String> parts;
    if (text.contains('"'))
        text.parseParameters(parts);
    else
        text.splitString(' ', parts);
    // The parts go to a local list first, so both outputs keep their values on a refusal.
    if (parts.getCount() != 2) return false;
    first = parts[0];
    second = parts[1];
    return true;
}

}  // namespace CollectionText
