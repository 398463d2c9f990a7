// Name parsing and text form.
#include "system/Name.h"

#include <arpa/inet.h>

#include <cstring>

#include "system/Hashing.h"

namespace {

bool isHostChar(char c) { return c != '/' && c != ':' && c != ','; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the owner form; false (owners untouched) when the text does not match it.
bool parseOwners(String const& text, List<IPPort>& owners, int& pathStart)
{
    char const* s = text.getBegin();
    int n = text.getCount();
    int pos = 0;
    List<IPPort> found;
    for (;;) {
        int hostStart = pos;
        while (pos < n && isHostChar(s[pos])) ++pos;
        // A plain path such as "/a/b" fails here at once, since its host would be empty.
        // "Tavo::Memento" gets past with the host "Tavo" and fails below, because no digit follows
        // the first ':'.
        if (pos == hostStart || pos >= n || s[pos] != ':') return false;
        int hostEnd = pos++;
        int portStart = pos;
        int port = 0;
        while (pos < n && isDigit(s[pos]) && pos - portStart < 6) port = port * 10 + (s[pos++] - '0');
        // The loop reads up to six digits, one more than allowed, so that a port that is too long
        // is noticed here while the sum still fits an int.
        int digits = pos - portStart;
        if (digits < 1 || digits > 5) return false;
        if (pos < n && s[pos] != ',' && s[pos] != '/') return false;
        if (found.pushBackItem(IPPort(String(s + hostStart, hostEnd - hostStart), port)) == nullptr)
            return false;
        // The '/' stays part of the path: "h1:1,h2:1/p" gives pathStart 9. When the text ends
        // after a port, pathStart is the text's length and the path is empty. A trailing ',' goes
        // round again, finds no host and makes the whole text a path.
        if (pos >= n || s[pos] == '/') break;
        ++pos;  // ','
    }
    owners = found;
    pathStart = pos;
    return true;
}

}  // namespace

NetworkAddress::NetworkAddress(String const& host) : _address(host), _addressAsInt(0)
{
    in_addr a;
    if (inet_pton(AF_INET, _address.get(), &a) == 1) _addressAsInt = a.s_addr;
}

String IPPort::toString() const
{
    String out(ip_._address);
    out.append(':');
    valueToString(port_, out);
    return out;
}

Name::Name(String const& text) { set(text); }

Name::Name(Name const& other) : objectName(other.objectName), listOwners(other.listOwners) { copyBaseOf(other); }

Name& Name::operator=(Name const& other)
{
    if (this == &other) return *this;
    objectName = other.objectName;
    listOwners = other.listOwners;
    // Must follow the assignment of objectName, because baseName may become a view of the new
    // text.
    copyBaseOf(other);
    return *this;
}

// A base equal to the path is rebuilt as a view of this object's own objectName, so it does not
// depend on the other name's lifetime. Comparing counts and then addresses settles the usual case,
// a base that views its path, without comparing characters. A base that was set to something else
// is taken over as it is.
void Name::copyBaseOf(Name const& other)
{
    if (other.baseName.getCount() == other.objectName.getCount() &&
        (other.baseName.getBegin() == other.objectName.getBegin() || other.baseName == other.objectName))
        viewPathAsBase();
    else
        baseName = other.baseName;
}

Name Name::viewOf(String const& text)
{
    // One named result, so that it is returned in place (a copy would copy the path).
    Name name;
    if (holdsColon(text)) {
        name.set(text);
    } else {
        name.objectName.setView(text.getBegin(), text.getCount());
        name.viewPathAsBase();
    }
    return name;
}

Name Name::viewOfPath(String const& path)
{
    Name name;
    name.objectName.setView(path.getBegin(), path.getCount());
    name.viewPathAsBase();
    return name;
}

namespace {
// Whether a byte of the word is ':' (the zero-byte test of word ^ "::::::::", exact for every byte).
inline bool wordHoldsColon(U64 word)
{
    // The XOR turns each ':' byte into 0, and subtracting 1 from that sets its top bit (0x00
    // becomes 0xff). Masking with ~x drops bytes whose top bit was set before the subtraction. A
    // borrow into a higher byte starts only at a zero byte, so it cannot make a word without ':'
    // test true.
    U64 x = word ^ 0x3a3a3a3a3a3a3a3aull;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}
}  // namespace

bool Name::holdsColon(String const& text)
{
    // Asked several times of every name a decoder reads, most of them short: up to 16 characters
    // are tested as two overlapping words, without a call; longer texts take the library's scan.
    int n = text.getCount();
    char const* s = text.getBegin();
    if (n <= 0) return false;
    if (n >= 8 && n <= 16) {
        // For 11 characters head covers 0 to 7 and tail 3 to 10, so the overlap is tested twice
        // and nothing outside the text is read. memcpy is used because the text need not be
        // aligned for a U64.
        U64 head, tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + n - 8, 8);
        return wordHoldsColon(head) || wordHoldsColon(tail);
    }
    if (n < 8) {
        for (int i = 0; i < n; ++i)
            if (s[i] == ':') return true;
        return false;
    }
    return std::memchr(s, ':', static_cast<size_t>(n)) != nullptr;
}

Name::Name(char const* text) { set(String(text)); }

Name::Name(List<String> const& addresses, int port, String const& base)
{
    for (String const& a : addresses) listOwners.pushBackItem(IPPort(a, port));
    // For host "h", port 5 and base "res" the path becomes "/res". Without the '/' the text
    // "h:5res" would not parse as an owner, and all of it would be read back as a path.
    if (listOwners.getCount() != 0 && !base.isEmpty() && !base.beginsWith('/')) {
        objectName.append('/');
        objectName.append(base);
    } else {
        objectName = base;
    }
    viewPathAsBase();
}

void Name::set(String const& text)
{
    // parseOwners leaves the list alone when the text does not match, so the old owners have to be
    // dropped first.
    listOwners.clear();
    int pathStart = 0;
    if (parseOwners(text, listOwners, pathStart))
        objectName = text.mid(pathStart);
    else
        objectName = text;
    // Needed on both branches: objectName has just changed, and the earlier view would still refer
    // to its former text.
    viewPathAsBase();
}

String Name::toString() const
{
    String out;
    for (int i = 0; i < listOwners.getCount(); ++i) {
        if (i != 0) out.append(',');
        IPPort const& o = listOwners[i];
        out.append(o.ip_._address);
        out.append(':');
        valueToString(o.port_, out);
    }
    // set and the list constructor give an owned name a path that is empty or begins with '/', so
    // this matters for names whose public fields were filled directly.
    if (listOwners.getCount() != 0 && !objectName.isEmpty() && !objectName.beginsWith('/'))
        out.append('/');
    out.append(objectName);
    return out;
}

String Name::getShortName() const
{
    // For "/a/b/" end becomes 4 and start 3, which gives "b". Only one trailing '/' is dropped, so
    // "/a//" gives an empty text, as does "/".
    int end = objectName.getCount();
    if (end > 0 && objectName[end - 1] == '/') --end;
    int start = end;
    while (start > 0 && objectName[start - 1] != '/') --start;
    return objectName.mid(start, end - start);
}

String Name::getOwnerName() const
{
    if (listOwners.getCount() == 0) return String();
    return listOwners[0].toString();
}

String const& Name::getOwnerHost() const
{
    // The result is a reference, so the empty text must outlive the call. It is allocated once and
    // never destroyed, which keeps it valid during static destruction too.
    static String const* empty = new String();
    if (listOwners.getCount() == 0) return *empty;
    return listOwners[0].ip_._address;
}

int Name::getOwnerHostPort() const
{
    return listOwners.getCount() == 0 ? 0 : listOwners[0].port_;
}

U32 Name::getHash() const
{
    String text = toString();
    return Hashing::computeSimpleKeyOver(text.getBegin(), text.getCount());
}

Name const& Name::getEmptyName()
{
    static Name const* empty = new Name();
    return *empty;
}

bool Name::operator==(Name const& other) const
{
    return objectName == other.objectName && listOwners == other.listOwners;
}

bool Name::operator<(Name const& other) const
{
    int c = toString().compare(other.toString());
    if (c != 0) return c < 0;
    // A name built with no addresses and the base "h:1/p" has the same text as the parsed name
    // "h:1/p", which has one owner. The name without owners sorts first.
    return listOwners.getCount() < other.listOwners.getCount();
}

int valueToString(Name const& v, String& out)
{
    String text = v.toString();
    out.append(text);
    return text.getCount();
}

int stringToValue(String const& text, Name& v)
{
    v.set(text);
    return 1;
}

void NameStringizer::append(String& out) const { out.append(item.toString()); }

namespace {

struct FixedWriter {
    char* buffer;
    unsigned size;
    unsigned at = 0;

    void put(char const* s, int n)
    {
        // Keeps one byte free for the terminator and silently drops what does not fit.
        for (int i = 0; i < n && at + 1 < size; ++i) buffer[at++] = s[i];
    }
    void put(char c) { put(&c, 1); }
    void putInt(int v)
    {
        char digits[16];
        int n = 0;
        // Negating as unsigned gives the smallest int a magnitude too. Digits come out lowest
        // first, so they are collected and written backwards; the do loop makes 0 print as "0".
        unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0) put('-');
        while (n > 0) put(digits[--n]);
    }
};

}  // namespace

// Repeats the format of Name::toString piece by piece, so a change to separators or order has to
// be made in both. With size 6, "host:17510" is cut to "host:" and 5 is returned.
int NameStringizer::rtappend(char* buffer, unsigned size) const
{
    if (buffer == nullptr || size == 0) return 0;
    FixedWriter w{buffer, size};
    List<IPPort> const& owners = item.listOwners;
    for (int i = 0; i < owners.getCount(); ++i) {
        if (i != 0) w.put(',');
        w.put(owners[i].ip_._address.getBegin(), owners[i].ip_._address.getCount());
        w.put(':');
        w.putInt(owners[i].port_);
    }
    String const& path = item.objectName;
    if (owners.getCount() != 0 && !path.isEmpty() && path[0] != '/') w.put('/');
    w.put(path.getBegin(), path.getCount());
    buffer[w.at] = '\0';
    return static_cast<int>(w.at);
}
