// String: text over List<char>, with the text helpers and the positional formatter.
#include "system/String.h"

#include <cstdlib>
#include <cstring>

#include "system/Stringizer.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A null text counts as length 0, so the overloads that measure with this treat null as an empty
// text.
int textLength(char const* text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

// The common length is compared first, and the lengths decide a tie: "ab" against "abc" agrees
// over 2 bytes and gives -1. memcmp is skipped when either side is empty, because the pointer of
// an empty String may be null.
int compareBytes(char const* a, int na, char const* b, int nb) {
    int n = na < nb ? na : nb;
    if (n > 0) {
        int r = std::memcmp(a, b, static_cast<size_t>(n));
        if (r != 0) return r < 0 ? -1 : 1;
    }
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

}  // namespace

// --- construction ---

String::String(char const* text) { append(text); }

// append ignores a null text or a count of 0 or less, so a count of -1 gives an empty String here;
// strlen is used for it when the text is shared.
String::String(char const* text, int count) { append(text, count); }

String::String(char const* text, int count, bool share) {
    if (!share) {
        append(text, count);
        return;
    }
    if (text == nullptr) return;
    if (count < 0) count = textLength(text);
    ListCode code(static_cast<ListBase<char>*>(this));
    // The const_cast is for storage alone: once the share flag is set, the writing methods copy
    // the text before they touch it.
    code.setShared(const_cast<char*>(text), count);
}

String String::view(char const* text, int count) { return String(text, count, true); }

// Reached from setView when its inline stores do not apply: a null text, a count that is not
// positive or is too large, or a String that still owns a buffer.
void String::setViewOutOfLine(char const* text, int n) {
    ListCode code(static_cast<ListBase<char>*>(this));
    if (text == nullptr || n <= 0) {
        if (share) code.releaseShared();
        else setEmpty();
        return;
    }
    code.setShared(const_cast<char*>(text), n);
}

// The base is default constructed, not copied, so set finds no buffer and allocates exactly count
// + 1 bytes. Copying a view therefore gives a String that owns its text.
String::String(String const& other) : List<char>() { set(other.getBegin(), other.getCount()); }


String& String::operator=(char const* text) { return set(text); }

// --- content ---

bool String::makeOwned() {
    if (!share) return true;
    // The pointer and the count are taken before the release, since afterwards this String no
    // longer refers to the viewed text.
    char const* text = data;
    int n = getCount();
    ListCode code(static_cast<ListBase<char>*>(this));
    // This has to come before makeRoom, which calls makeOwned while share is set; with the flag
    // still up the two would call each other without end.
    code.releaseShared();
    // The viewed buffer is not ours and stays valid: copy it in.
    if (n == 0) return true;
    if (!makeRoom(n)) return false;
    std::memcpy(data, text, static_cast<size_t>(n));
    setCountKeepingFlags(static_cast<Natural>(n));
    terminate();
    return true;
}

// n is the number of characters to add to the present count, not a total. Success may move the
// buffer, so callers read data again afterwards.
bool String::makeRoom(int n) {
    if (share && !makeOwned()) return false;
    if (n < 0) return false;
    // The sum is taken in 64 bits so that it cannot wrap. With count 10 and n 5, needed is 16, the
    // last byte being for the NUL, and a total of 16 is just enough.
    U64 needed = static_cast<U64>(count) + static_cast<U64>(n) + 1;
    if (needed > MAXIMUM_COUNT) return false;
    if (needed <= total && data != nullptr) return true;
    // Characters need no construction: the buffer (malloc'd, as every list buffer) grows by
    // realloc, which extends it in place or remaps a large one instead of copying it and touching
    // its pages anew; a text written piece by piece (an encoder's output) grows at the cost of the
    // new bytes alone.
    Natural grown = ListCode::grownCapacity(total, static_cast<Natural>(needed));
    // With null data realloc acts as malloc. When it fails the old block is still valid, and data
    // and total are assigned only after the check, so the text survives.
    void* fresh = std::realloc(data, static_cast<size_t>(grown));
    if (fresh == nullptr) return false;
    data = static_cast<char*>(fresh);
    total = grown;
    return true;
}

String& String::set(char const* text) { return set(text, textLength(text)); }

namespace {

// Every set but the one into a String without a buffer: out of line, so that one keeps to a
// small frame.
__attribute__((noinline)) String& setIntoBuffer(String& s, char const* text, int n) {
    if (text == nullptr || n <= 0) {
        s.setEmpty();
        return s;
    }
    // The cast selects the const getBegin; the writable one would first copy a view that is about
    // to be replaced.
    char const* own = static_cast<String const&>(s).getBegin();
    // The range includes the NUL position. For "hello world", setting 5 characters from offset 6
    // lands here: "world" is copied out before the buffer it lies in is emptied.
    if (own != nullptr && text >= own && text < own + s.getCount() + 1) {
        // Setting from our own text: copy it out first.
        String copy(text, n);
        return s.set(copy);
    }
    if (s.isShared()) {
        ListCode code(static_cast<ListBase<char>*>(&s));
        code.releaseShared();
    }
    s.setEmpty();
    // The bound on n repeats the condition in set(text, n). Without it, a text too long for that
    // fast path would come straight back here and recurse forever; such a length goes to append
    // instead, where makeRoom refuses it.
    if (static_cast<String const&>(s).getBegin() == nullptr && static_cast<U64>(n) < ListBase<char>::MAXIMUM_COUNT)
        return s.set(text, n);  // a view released: now without a buffer
    return s.append(text, n);
}

}  // namespace

String& String::set(char const* text, int n) {
    if (data == nullptr && !share && text != nullptr && n > 0 && static_cast<U64>(n) < MAXIMUM_COUNT) {
        // A text set into a String without a buffer (a field being read, a copy) gets a buffer of
        // its own size: most such texts are never appended to.
        char* fresh = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        // Nothing has been assigned yet, so a failed allocation leaves the String empty and
        // without a buffer.
        if (fresh == nullptr) return *this;
        data = fresh;
        // The capacity counts the NUL: a text of 5 characters gets a total of 6, and the next
        // append has to grow the buffer.
        total = static_cast<Natural>(n) + 1;
        copyBytes(data, text, n);
        setCountKeepingFlags(static_cast<Natural>(n));
        data[n] = '\0';
        return *this;
    }
    return setIntoBuffer(*this, text, n);
}

String& String::setOutOfLine(String const& other) {
    if (this == &other) return *this;
    return set(other.getBegin(), other.getCount());
}

bool String::set(int length) {
    if (length < 0) return false;
    int n = getCount();
    if (length <= n) {
        // Shortening writes a NUL at data[length], which must not happen in a viewed buffer. A
        // view is copied even when length equals its present count.
        if (!makeOwned()) return false;
        if (data != nullptr) {
            setCountKeepingFlags(static_cast<Natural>(length));
            terminate();
        }
        return true;
    }
    if (!makeRoom(length - n)) return false;
    // The extra byte clears the NUL position too: growing from 3 to 5 zeroes indexes 3, 4 and 5,
    // and makeRoom has ensured a capacity of at least 6.
    std::memset(data + n, 0, static_cast<size_t>(length - n) + 1);
    setCountKeepingFlags(static_cast<Natural>(length));
    return true;
}

String& String::appendOutOfLine(char c) {
    // Failure is silent: the text stays as it was and the caller can tell only by the count, as
    // pushBackItem does.
    if (!makeRoom(1)) return *this;
    data[count] = c;
    setCountKeepingFlags(count + 1);
    terminate();
    return *this;
}

String& String::append(char const* text) { return append(text, textLength(text)); }

String& String::appendOutOfLine(char const* text, int n) {
    if (text == nullptr || n <= 0) return *this;
    // The source may lie inside this buffer, and realloc in makeRoom could free it before the
    // copy. The temporary has its own buffer, so the second append does not enter this branch
    // again.
    if (data != nullptr && text >= data && text < data + total) {
        String copy(text, n);  // appending part of ourselves: the buffer may move
        return append(copy.getBegin(), copy.getCount());
    }
    if (!makeRoom(n)) return *this;
    std::memcpy(data + count, text, static_cast<size_t>(n));
    setCountKeepingFlags(count + static_cast<Natural>(n));
    terminate();
    return *this;
}

String& String::appendOutOfLine(String const& other) {
    if (this == &other) {
        // Appending a String to itself reads from a separate copy, so "ab" becomes "abab" even if
        // the buffer moves.
        String copy(other);
        return append(copy.getBegin(), copy.getCount());
    }
    return append(other.getBegin(), other.getCount());
}

char* String::pushBackItem(char c) {
    int n = getCount();
    append(c);
    // append reports no failure, so the count is compared with the one before. data is read only
    // now because growth may have moved the buffer.
    return getCount() == n + 1 ? data + n : nullptr;
}

String String::operator+(String const& other) const {
    String result(*this);
    result.append(other);
    return result;
}

String String::operator+(char const* text) const {
    String result(*this);
    result.append(text);
    return result;
}

void String::clear() {
    // A viewed buffer belongs to the caller, so it is let go here and never reaches the base
    // clear, which releases an owned one.
    if (share) {
        ListCode code(static_cast<ListBase<char>*>(this));
        code.releaseShared();
        return;
    }
    List<char>::clear();
}

void String::setEmptyOutOfLine() {
    if (share) {
        ListCode code(static_cast<ListBase<char>*>(this));
        code.releaseShared();
        return;
    }
    setCountKeepingFlags(0);
    terminate();
}

// --- access ---

char const* String::get() const {
    if (data == nullptr) return "";
    if (share) {
        // A view of the first 3 characters of "key=value" has '=' at data[3], so this test fails
        // and the text is copied to get a NUL. The copy happens inside a const method, and
        // pointers taken earlier from getBegin still refer to the viewed buffer.
        if (data[count] == '\0') return data;  // terminated by its owner: nothing to write
        // A view over part of a longer text: it cannot be terminated in place.
        const_cast<String*>(this)->makeOwned();
        if (data == nullptr) return "";
        if (share) return "";
    }
    // With count equal to total there is no byte left for the NUL, and writing data[count] would
    // run past the buffer.
    if (count >= total) {
        // A List<char> operation filled the buffer: make room for the NUL.
        String* self = const_cast<String*>(this);
        ListCode code(static_cast<ListBase<char>*>(self));
        if (!code.resizeBuffer(static_cast<int>(count) + 1)) return "";
    }
    // The byte is written only when it differs, so calling get on a text already terminated does
    // not modify memory.
    if (data[count] != '\0') data[count] = '\0';
    return data;
}

// Calling this on a non-const view makes the copy even if the caller only reads. The pointer is
// good until an operation reallocates or releases the buffer.
char* String::getBegin() {
    makeOwned();
    return data;
}

char* String::getEnd() {
    makeOwned();
    return data + count;
}

// The index is not checked. As with getBegin, a non-const view is copied on any use, and the
// reference dies when the buffer moves.
char& String::operator[](int index) {
    makeOwned();
    return data[index];
}

// --- comparison ---

int String::compare(String const& other) const {
    return compareBytes(getBegin(), getCount(), other.getBegin(), other.getCount());
}

int String::compare(char const* text) const {
    // A null text has length 0 here, so an empty String compares equal to null.
    return compareBytes(getBegin(), getCount(), text, textLength(text));
}

bool String::operator==(char const* text) const { return compare(text) == 0; }

bool String::beginsWith(String const& prefix) const {
    int n = prefix.getCount();
    // The length test comes first so that memcmp stays inside this text. An empty prefix matches
    // without reaching memcmp, whose pointers could be null.
    return n <= getCount() && (n == 0 || std::memcmp(getBegin(), prefix.getBegin(), n) == 0);
}

bool String::beginsWith(char const* prefix) const {
    int n = textLength(prefix);
    return n <= getCount() && (n == 0 || std::memcmp(getBegin(), prefix, n) == 0);
}

bool String::beginsWith(char c) const { return getCount() > 0 && data[0] == c; }

bool String::endsWith(String const& suffix) const {
    int n = suffix.getCount();
    return n <= getCount() &&
           (n == 0 || std::memcmp(getBegin() + getCount() - n, suffix.getBegin(), n) == 0);
}

bool String::endsWith(char const* suffix) const {
    int n = textLength(suffix);
    // The comparison starts n characters before the end, which the length test keeps from going
    // below 0.
    return n <= getCount() && (n == 0 || std::memcmp(getBegin() + getCount() - n, suffix, n) == 0);
}

bool String::endsWith(char c) const { return getCount() > 0 && data[count - 1] == c; }

// --- searching ---

int String::findIndexOfFirst(char c, int start) const {
    int n = getCount();
    if (start < 0) start = 0;
    // This also returns for an empty text, before a possibly null data is used.
    if (start >= n) return -1;
    void const* found = std::memchr(data + start, c, static_cast<size_t>(n - start));
    return found == nullptr ? -1 : static_cast<int>(static_cast<char const*>(found) - data);
}

int String::findIndexOfFirst(String const& text, int start) const {
    if (start < 0) start = 0;
    int n = text.getCount();
    // last is the final position where the text still fits; it is negative when the text is longer
    // than this one, and the loop does not run. An empty text is found at start itself, up to and
    // including the count: in "abc" start 3 gives 3, start 4 gives -1.
    int last = getCount() - n;
    for (int i = start; i <= last; ++i)
        if (n == 0 || std::memcmp(data + i, text.getBegin(), n) == 0) return i;
    return -1;
}

int String::findIndexOfLast(char c) const {
    for (int i = getCount() - 1; i >= 0; --i)
        if (data[i] == c) return i;
    return -1;
}

int String::findIndexOfLast(String const& text) const {
    int n = text.getCount();
    // An empty text matches at the first step, so the result is then the count.
    for (int i = getCount() - n; i >= 0; --i)
        if (n == 0 || std::memcmp(data + i, text.getBegin(), n) == 0) return i;
    return -1;
}

String String::left(int n) const {
    if (n <= 0) return String();
    if (n > getCount()) n = getCount();
    return String(getBegin(), n);
}

String String::mid(int pos, int n) const {
    if (pos < 0) pos = 0;
    if (pos >= getCount()) return String();
    int available = getCount() - pos;
    // For "hello", mid(3, 9) has 2 characters available and returns "lo"; a negative n also means
    // the rest.
    if (n < 0 || n > available) n = available;
    return String(getBegin() + pos, n);
}

String String::right(int n) const {
    if (n <= 0) return String();
    if (n > getCount()) n = getCount();
    return String(getBegin() + getCount() - n, n);
}

// The result is the length of the digit run, not its value: "42px" gives 2.
int String::parseNumber() const {
    int i = 0;
    while (i < getCount() && data[i] >= '0' && data[i] <= '9') ++i;
    return i;
}

// --- editing ---

void String::setUpperCase() {
    // Every byte may be rewritten, so a non-empty view is copied first, even if it turns out to
    // hold no lower-case letter.
    if (isEmpty() || !makeOwned()) return;
    for (int i = 0; i < getCount(); ++i)
        if (data[i] >= 'a' && data[i] <= 'z') data[i] = static_cast<char>(data[i] - 'a' + 'A');
}

void String::setLowerCase() {
    if (isEmpty() || !makeOwned()) return;
    for (int i = 0; i < getCount(); ++i)
        if (data[i] >= 'A' && data[i] <= 'Z') data[i] = static_cast<char>(data[i] - 'A' + 'a');
}

int String::replace(String const& from, String const& to) {
    int n = from.getCount();
    if (n == 0 || getCount() < n) return 0;
    // The new text is built apart and this one stays unchanged until the end, so from and to may
    // be this same String.
    String result;
    int replaced = 0;
    int i = 0;
    int start = 0;
    while (i <= getCount() - n) {
        if (std::memcmp(data + i, from.getBegin(), n) == 0) {
            result.append(data + start, i - start);
            result.append(to);
            // The scan resumes after the match, so matches do not overlap and inserted text is not
            // searched again: "aaaa" with "aa" replaced by "b" becomes "bb" and returns 2.
            i += n;
            start = i;
            ++replaced;
        } else {
            ++i;
        }
    }
    // Without a match nothing is assigned, and a view stays a view.
    if (replaced == 0) return 0;
    result.append(data + start, getCount() - start);
    set(result);
    return replaced;
}

void String::strip() {
    int first = 0;
    int last = getCount();
    while (first < last && isBlank(data[first])) ++first;
    while (last > first && isBlank(data[last - 1])) --last;
    // Nothing to remove means no copy, so a view that is already stripped remains one.
    if (first == 0 && last == getCount()) return;
    if (!makeOwned()) return;
    // The ranges can overlap, hence memmove. For "  ab " first is 2 and last is 4: two bytes move
    // to the front and the count becomes 2. A text of blanks alone ends with first equal to last
    // and a count of 0.
    if (first > 0) std::memmove(data, data + first, static_cast<size_t>(last - first));
    setCountKeepingFlags(static_cast<Natural>(last - first));
    terminate();
}

// --- splitting ---

void String::splitString(char separator, List<String>& parts) const {
    if (isEmpty()) return;
    int start = 0;
    // The index goes one past the last character so that the final part is emitted too: "a,,b,"
    // gives "a", "", "b" and "".
    for (int i = 0; i <= getCount(); ++i) {
        if (i == getCount() || data[i] == separator) {
            parts.pushBackItem(String(data + start, i - start));
            start = i + 1;
        }
    }
}

namespace {

// Index one past the closing quote of the quoted text that begins at `open`, or n when the quote
// is never closed.
int skipQuoted(char const* text, int n, int open) {
    int i = open + 1;
    while (i < n) {
        // A backslash takes the next character with it, so \" does not end the quoted text. A
        // backslash in the last position counts as an ordinary character.
        if (text[i] == '\\' && i + 1 < n) {
            i += 2;
        } else if (text[i] == '"') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return n;
}

// Index one past the bracket that closes the one at `open`, or n when never closed.
int skipBracketed(char const* text, int n, int open) {
    // Both kinds of bracket share one depth, and the character at open raises it to 1 on the first
    // pass.
    int depth = 0;
    int i = open;
    while (i < n) {
        char c = text[i];
        if (c == '"') {
            // Quoted text is jumped over so that brackets inside it do not count: in [a {b} "]"] c
            // the result is 11, just after the second ].
            i = skipQuoted(text, n, i);
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) return i + 1;
        }
        ++i;
    }
    return n;
}

// Splits text into tokens; unquote resolves a leading-quote token.
void tokenize(char const* text, int n, List<String>& out, bool unquote) {
    int i = 0;
    while (i < n) {
        while (i < n && isBlank(text[i])) ++i;
        if (i >= n) break;
        int start = i;
        char c = text[i];
        // Only the first character of a token decides its kind. a[1 2] starts as a plain word and
        // splits at the blank into a[1 and 2], while "a"b gives two tokens because the closing
        // quote ends the first.
        if (c == '"') {
            i = skipQuoted(text, n, i);
            if (!unquote) {
                out.pushBackItem(String(text + start, i - start));
                continue;
            }
            // Drop the quotes and resolve \" and \\; other escapes stay as written.
            int end = i;
            if (end - start >= 2 && text[end - 1] == '"') --end;
            String word;
            for (int k = start + 1; k < end; ++k) {
                // Stepping over the backslash leaves the escaped character to be appended:
                // "a\"b\n" becomes a"b\n, with the last backslash kept.
                if (text[k] == '\\' && k + 1 < end && (text[k + 1] == '"' || text[k + 1] == '\\')) ++k;
                word.append(text[k]);
            }
            // The word is added even when empty, so "" on a command line still counts as a
            // parameter.
            out.pushBackItem(word);
            continue;
        }
        if (c == '[' || c == '{') {
            i = skipBracketed(text, n, i);
        } else {
            while (i < n && !isBlank(text[i])) ++i;
        }
        out.pushBackItem(String(text + start, i - start));
    }
}

}  // namespace

void String::parseList(List<String>& items) const { tokenize(getBegin(), getCount(), items, false); }

void String::parseParameters(List<String>& parameters) const {
    tokenize(getBegin(), getCount(), parameters, true);
}

bool String::parseUntil(char stop, String& out, int& pos) const {
    if (pos < 0) pos = 0;
    if (pos >= getCount()) {
        out.setEmpty();
        return false;
    }
    int end = findIndexOfFirst(stop, pos);
    // Without a further stop the rest of the text is the part.
    if (end < 0) end = getCount();
    out.set(getBegin() + pos, end - pos);
    // For "a=1;b" and ';' the calls give "a=1" with pos 4, then "b" with pos 5, then false. A stop
    // at the very end yields no empty part after it, unlike splitString. The count is read again
    // after out was set, so out must be a different String.
    pos = end < getCount() ? end + 1 : end;
    return true;
}

bool String::isMatching(String const& pattern) const {
    char const* s = getBegin();
    char const* p = pattern.getBegin();
    int ns = getCount();
    int np = pattern.getCount();
    int i = 0;
    int k = 0;
    int starK = -1;
    int starI = 0;
    while (i < ns) {
        if (k < np && (p[k] == '?' || p[k] == s[i])) {
            ++i;
            ++k;
        } else if (k < np && p[k] == '*') {
            // The star and the text position it was met at are remembered, and matching goes on as
            // if it stood for no characters.
            starK = k++;
            starI = i;
        } else if (starK >= 0) {
            // On a mismatch the latest star takes one more character and the pattern restarts
            // after it. With "a*bc" on "abbc", the first b leads to a failed c, so the star takes
            // that b and "bc" then matches at index 2.
            k = starK + 1;
            i = ++starI;
        } else {
            return false;
        }
    }
    while (k < np && p[k] == '*') ++k;
    // The text is used up here, so any pattern left over after trailing stars means no match.
    return k == np;
}

String String::convertUt8toAnsi() const {
    String out;
    unsigned char const* s = reinterpret_cast<unsigned char const*>(getBegin());
    int n = getCount();
    int i = 0;
    while (i < n) {
        unsigned char c = s[i];
        int length = 0;
        unsigned codePoint = 0;
        if (c < 0x80) {
            out.append(static_cast<char>(c));
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong forms and are left out; they and stray
        // continuation bytes keep length 0 and are treated as invalid.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            codePoint = c & 0x07;
        }
        // A sequence cut off by the end of the text is invalid, and this check keeps the loop from
        // reading past it.
        bool valid = length != 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                codePoint = (codePoint << 6) | (s[i + k] & 0x3F);
        }
        // Three bytes must not encode a value that fits in two, nor a UTF-16 surrogate.
        if (valid && length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)))
            valid = false;
        if (valid && length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) valid = false;
        if (!valid) {
            out.append(static_cast<char>(c));  // not UTF-8: the byte as it is
            ++i;
            continue;
        }
        // C3 A9 decodes to 3 * 64 + 41 = 233 and becomes the single byte E9; E2 82 AC decodes to
        // 0x20AC, which does not fit, and becomes '?'.
        out.append(codePoint <= 0xFF ? static_cast<char>(codePoint) : '?');
        i += length;
    }
    return out;
}

// --- formatting ---

String String::formatString(char const* format, int n, Stringizer const* const* values) {
    String out;
    if (format == nullptr) return out;
    char const* p = format;
    while (*p != '\0') {
        char const* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            out.append(p);
            break;
        }
        out.append(p, static_cast<int>(percent - p));
        // At worst this reads the terminating NUL, in which case the last branch copies the '%'
        // and the loop ends.
        char next = percent[1];
        if (next == '%') {
            out.append('%');
            p = percent + 2;
        } else if (next >= '0' && next <= '9') {
            char const* digits = percent + 1;
            char const* end = digits;
            long long index = 0;
            while (*end >= '0' && *end <= '9') {
                // Digits stop being added once index exceeds 1000000000, so a long run cannot
                // overflow, and the largest value reached is still too big for an int n. The
                // remaining digits are consumed all the same.
                if (index <= 1000000000) index = index * 10 + (*end - '0');
                ++end;
            }
            // The whole run is one index: "%12" means values[12], not values[1] followed by a 2.
            if (index < n && values != nullptr && values[index] != nullptr)
                values[index]->append(out);
            else
                out.append(percent, static_cast<int>(end - percent));
            p = end;
        } else {
            out.append('%');
            p = percent + 1;
        }
    }
    return out;
}
