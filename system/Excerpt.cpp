/*
 * Copies printable bytes and escapes the others one by one; the String overload only passes its
 * bounds on, so both cut alike.
 */
#include "system/Excerpt.h"

String excerptOf(String const& text, int maxBytes) { return excerptOf(text.getBegin(), text.getEnd(), maxBytes); }

String excerptOf(char const* begin, char const* end, int maxBytes) {
    static char const kHex[] = "0123456789abcdef";
    String out;
    if (begin == nullptr || end <= begin) return out;
    if (maxBytes < 0) maxBytes = 0;
    char const* stop = end - begin > maxBytes ? begin + maxBytes : end;
    for (char const* p = begin; p < stop; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.append(static_cast<char>(c));
            continue;
        }
        // The high half comes first: a line feed becomes \x0a, so one input byte can take four
        // characters.
        char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        out.append(escaped, 4);
    }
    if (stop < end) out.append("...");
    return out;
}
