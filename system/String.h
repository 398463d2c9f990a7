// String: text as a List<char>. Copies are deep and never share. String's own operations keep a
// NUL at data[count] (capacity >= count + 1); get() restores it, so get() always gives a
// zero-terminated text and never null ("" when empty).
// A view (String(text, count, true) or String::view) wraps a caller's buffer without allocating:
// its share flag is set, nothing is freed, nothing is ever written into the viewed buffer, and the
// first change copies the text into a buffer of its own. text[count] must be readable; when it is
// not '\0', get() also makes the copy. The caller keeps the viewed buffer alive and unchanged while
// the view lives.
// Not thread-safe: the owner of a String guards it. Nothing throws; a failed allocation leaves the
// text unchanged.
#pragma once

#include <cstring>

#include "system/List.h"
#include "system/Types.h"

class Stringizer;

class String : public List<char> {
public:
    String() {}
    String(char const* text);
    String(char const* text, int count);
    // With share set, a view over text[0..count) (count -1: strlen); see the view rules above.
    // Without share, a copy like String(text, count).
    String(char const* text, int count, bool share);
    String(String const& other);
    String& operator=(String const& other) {
        if (this != &other) set(other);
        return *this;
    }
    String& operator=(char const* text);
    // The view of String(text, count, true).
    static String view(char const* text, int count = -1);
    // Turns this String into a view of text[0..count) (the view rules above), freeing a buffer of
    // its own; empty (and owning nothing) for a null text or a count of 0. Inline while the String
    // owns nothing (a fresh one, or a view moving on): a decoder views every value it reads.
    void setView(char const* text, int count) {
        if (text != nullptr && count > 0 && static_cast<U64>(count) <= MAXIMUM_COUNT && (data == nullptr || share)) {
            data = const_cast<char*>(text);
            // The count, the capacity and the share flag in one store (the header's layout:
            // count, share, stack | total, dirty, grows); the other flags are kept.
            constexpr U64 kept = (U64{1} << 31) | (U64{1} << 62) | (U64{1} << 63);
            U64 n = static_cast<U64>(count);
            bits = (bits & kept) | n | (U64{1} << 30) | (n << 32);
            return;
        }
        setViewOutOfLine(text, count);
    }
    // setView for a String known to own nothing (only ever a view, or empty without a buffer) and
    // a text of 1 to MAXIMUM_COUNT bytes: the stores alone. A String that owns a buffer would lose
    // it: use setView wherever that is not certain.
    void moveView(char const* text, int count) {
        data = const_cast<char*>(text);
        constexpr U64 kept = (U64{1} << 31) | (U64{1} << 62) | (U64{1} << 63);
        U64 n = static_cast<U64>(count);
        bits = (bits & kept) | n | (U64{1} << 30) | (n << 32);
    }

    // --- content ---
    String& set(char const* text);
    String& set(char const* text, int count);
    String& set(String const& other) {
        // Inline while the text fits the buffer this String owns (a kept buffer reused).
        int n = static_cast<int>(other.count);
        if (this != &other && !share && n > 0 && static_cast<U64>(n) + 1 <= total &&
            (other.data + n <= data || other.data >= data + total)) {
            copyBytes(data, other.data, n);
            setCountKeepingFlags(static_cast<Natural>(n));
            data[n] = '\0';
            return *this;
        }
        return setOutOfLine(other);
    }
    // Resizes to length characters: grows with '\0' or truncates. False when no room.
    bool set(int length);

    // Appends inline while the buffer has room (the common case of a text built in a kept
    // buffer); the rest goes out of line.
    String& append(char c) {
        if (!share && count + 2 <= total) {
            data[count] = c;
            setCountKeepingFlags(count + 1);
            data[count] = '\0';
            return *this;
        }
        return appendOutOfLine(c);
    }
    String& append(char const* text);
    String& append(char const* text, int n) {
        if (!share && n > 0 && text != nullptr && count + static_cast<U64>(n) + 1 <= total &&
            (text < data || text >= data + total)) {
            copyBytes(data + count, text, n);
            setCountKeepingFlags(count + static_cast<Natural>(n));
            data[count] = '\0';
            return *this;
        }
        return appendOutOfLine(text, n);
    }
    String& append(String const& other) {
        if (this != &other) return append(other.data, static_cast<int>(other.count));
        return appendOutOfLine(other);
    }
    char* pushBackItem(char c);  // appends; the address of the new character, or null
    String& operator+=(char c) { return append(c); }
    String& operator+=(char const* text) { return append(text); }
    String& operator+=(String const& other) { return append(other); }
    String operator+(String const& other) const;
    String operator+(char const* text) const;

    void clear();     // empties and releases the buffer
    void setEmpty() {  // empties and keeps the buffer
        if (share) {
            setEmptyOutOfLine();
            return;
        }
        setCountKeepingFlags(0);
        if (data != nullptr) data[0] = '\0';
    }

    // --- access ---
    bool isEmpty() const { return getCount() == 0; }
    int getCount() const { return List<char>::getCount(); }
    char const* get() const;
    char const* getBegin() const { return data; }
    char const* getEnd() const { return data + count; }
    // Writable access (a view first gets a buffer of its own); null when the text has no buffer.
    char* getBegin();
    char* getEnd();
    char operator[](int index) const { return data[index]; }
    char& operator[](int index);

    // --- comparison: bytewise (unsigned), then by length ---
    int compare(String const& other) const;
    int compare(char const* text) const;
    bool operator==(String const& other) const {
        return count == other.count && (count == 0 || std::memcmp(data, other.data, count) == 0);
    }
    bool operator==(char const* text) const;
    bool operator!=(String const& other) const { return !(*this == other); }
    bool operator!=(char const* text) const { return !(*this == text); }
    bool operator<(String const& other) const { return compare(other) < 0; }
    bool operator>(String const& other) const { return compare(other) > 0; }
    bool operator<=(String const& other) const { return compare(other) <= 0; }
    bool operator>=(String const& other) const { return compare(other) >= 0; }

    bool beginsWith(String const& prefix) const;
    bool beginsWith(char const* prefix) const;
    bool beginsWith(char c) const;
    bool endsWith(String const& suffix) const;
    bool endsWith(char const* suffix) const;
    bool endsWith(char c) const;

    // --- searching: indexes, -1 when absent ---
    int findIndexOfFirst(char c, int start = 0) const;
    int findIndexOfFirst(String const& text, int start = 0) const;
    int findIndexOfLast(char c) const;
    int findIndexOfLast(String const& text) const;
    bool contains(String const& text) const { return findIndexOfFirst(text) >= 0; }
    bool contains(char c) const { return findIndexOfFirst(c) >= 0; }
    // The first n characters (all when n exceeds the count).
    String left(int n) const;
    // n characters from pos (n -1: to the end), clamped to the text.
    String mid(int pos, int n = -1) const;
    // The last n characters.
    String right(int n) const;
    // The number of decimal digit characters at the start of the text.
    int parseNumber() const;

    // --- editing ---
    void setUpperCase();  // ASCII
    void setLowerCase();  // ASCII
    // Replaces every occurrence of from by to, left to right; the number replaced (0 for an empty
    // from).
    int replace(String const& from, String const& to);
    // Removes leading and trailing white space in place.
    void strip();

    // --- splitting (all append to parts) ---
    // Parts between separators; empty parts are kept, an empty text gives no part.
    void splitString(char separator, List<String>& parts) const;
    // Item texts of the inside of a bracketed text, separated by runs of white space at the top
    // level. An item beginning with '[' or '{' runs to its matching bracket (nesting counted,
    // double-quoted text inside honoured); an item beginning with '"' runs to its closing quote
    // (\" escaped) and keeps its quotes. Empty items are not produced.
    void parseList(List<String>& items) const;
    // Words of a command line, the command name first: the tokens of parseList, except that a
    // word beginning with '"' loses its quotes and has \" and \\ resolved.
    void parseParameters(List<String>& parameters) const;
    // Reads from pos up to (not including) stop or the end into out (replaced) and moves pos past
    // the stop. False when pos is already at or past the end.
    bool parseUntil(char stop, String& out, int& pos) const;

    // Glob match of the whole text: '*' any run, '?' one character; case-sensitive.
    bool isMatching(String const& pattern) const;
    // UTF-8 to Latin-1: code points above 0xFF become '?', invalid bytes are copied unchanged.
    String convertUt8toAnsi() const;

    // Positional formatting: "%k" (a run of digits) is replaced by values[k]->append(out) when
    // k < n, else copied unchanged; "%%" gives '%'; any other '%' is copied. Null format: "".
    static String formatString(char const* format, int n, Stringizer const* const* values);
    // Wraps each argument in its stringizer and calls formatString. Defined in Stringizer.h.
    template <class Fmt, class... Args>
    static String format(Fmt const& format, Args const&... args);

    // memcpy, with the short lengths of most appends copied inline (two overlapping words): a call
    // to memcpy costs more than the copy of a name or a number. Also for byte buffers of texts.
    static void copyBytes(char* to, char const* from, int n) {
        if (n >= 8 && n <= 16) {
            U64 head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4 && n < 8) {
            U32 head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
        } else if (n < 4) {
            for (int i = 0; i < n; ++i) to[i] = from[i];
        } else {
            std::memcpy(to, from, static_cast<size_t>(n));
        }
    }

private:
    void setViewOutOfLine(char const* text, int count);
    String& setOutOfLine(String const& other);
    void setEmptyOutOfLine();
    String& appendOutOfLine(char c);
    String& appendOutOfLine(char const* text, int count);
    String& appendOutOfLine(String const& other);
    // Makes sure n more characters and the NUL fit; copies a view first. False when no room.
    bool makeRoom(int n);
    // Turns a view into a String with a buffer of its own.
    bool makeOwned();
    void terminate() {
        if (data != nullptr) data[count] = '\0';
    }
};
