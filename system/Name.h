// Name: the name of an object of the object tree, optionally owned by one or more hosts.
// Text form: owners ("host:port", joined by ",") followed by the object path, as in
// "host:17510/resources/root" or "h1:1,h2:1/p"; without owners the whole text is the path.
// A text is in owner form only when it matches  owner ("," owner)* ("/" path)?  where a host has
// no '/', ':' or ',' and a port is 1 to 5 decimal digits, so type names such as "Tavo::Memento"
// or "ListMap<String,Field>" never gain an owner. The path is kept as given (no normalisation).
// Layout fixed: objectName, listOwners, baseName (both texts hold the path; baseName views
// objectName's text rather than copying it).
// A Name is a value: not thread-safe, the owner guards it. Nothing fails; parsing never rejects.
#pragma once

#include "system/List.h"
#include "system/String.h"
#include "system/Stringizer.h"
#include "system/Types.h"

// A host address as text, with its IPv4 value in network byte order (0 for a host name).
struct NetworkAddress {
    NetworkAddress() : _addressAsInt(0) {}
    explicit NetworkAddress(String const& host);

    bool operator==(NetworkAddress const& other) const { return _address == other._address; }
    bool operator!=(NetworkAddress const& other) const { return !(*this == other); }

    String _address;
    U32 _addressAsInt;
};

// One owner of a name: host address and port.
struct IPPort {
    IPPort() : port_(0) {}
    IPPort(String const& host, int port) : ip_(host), port_(port) {}

    // "host:port"
    String toString() const;
    // Compares the host text and the port.
    bool operator==(IPPort const& other) const { return port_ == other.port_ && ip_ == other.ip_; }
    bool operator!=(IPPort const& other) const { return !(*this == other); }

    NetworkAddress ip_;
    I32 port_;
};

class Name {
public:
    Name() {}
    Name(String const& text);
    Name(char const* text);
    // The path is copied once: baseName views objectName's text whenever the two are equal.
    Name(Name const& other);
    Name& operator=(Name const& other);
    // A name for a look-up that copies nothing: a text without owners is viewed, path and base
    // alike (the caller keeps the text alive and unchanged while the name lives); any other text
    // is parsed as Name(text) parses it.
    static Name viewOf(String const& text);
    // viewOf for a text the caller knows holds no ':' (so it cannot be in owner form): the path
    // and base view it, with no scan of the text.
    static Name viewOfPath(String const& path);
    // Whether the text holds a ':' (only such a text can be in owner form).
    static bool holdsColon(String const& text);
    // One owner per address, all with the same port, and the object path baseName. With owners,
    // a path that does not begin with '/' gets one, so the text form parses back to this name.
    Name(List<String> const& addresses, int port, String const& baseName);

    // Owners joined by "," followed by the path; a '/' is put between them when the path does not
    // begin with one. Lossless: Name(toString()) == *this for every parsed name.
    String toString() const;
    String getFullName() const { return toString(); }
    // The path after the owners (it begins with '/' in an owned name).
    String const& getObjectPath() const { return objectName; }
    // The key of every name index: the path.
    String const& getObjectFullPath() const { return objectName; }
    // The path unchanged, so type names come back as given.
    String const& getBaseName() const { return baseName; }
    // The last component of the path (a trailing '/' ignored).
    String getShortName() const;

    // The first owner as "host:port"; "" without owner.
    String getOwnerName() const;
    // The first owner's host text; "" without owner.
    String const& getOwnerHost() const;
    String const& getOwnerHostIp() const { return getOwnerHost(); }
    // The first owner's port; 0 without owner.
    int getOwnerHostPort() const;
    bool hasOwner() const { return listOwners.getCount() != 0; }
    List<IPPort> const& getOwners() const { return listOwners; }

    // Hash of toString(); equal names have equal hashes.
    U32 getHash() const;
    // No owner and an empty path.
    bool isEmpty() const { return listOwners.getCount() == 0 && objectName.isEmpty(); }
    static Name const& getEmptyName();

    // Owners (host text and port, in order) and path.
    bool operator==(Name const& other) const;
    bool operator!=(Name const& other) const { return !(*this == other); }
    // By toString(); names with the same text (only possible for names built from parts) are then
    // ordered by owner count, so the order agrees with ==.
    bool operator<(Name const& other) const;

    // Parses text into this name (replacing it).
    void set(String const& text);

    String objectName;
    List<IPPort> listOwners;
    String baseName;

private:
    // baseName becomes a view of objectName (no copy of the path).
    void viewPathAsBase()
    {
        String const& path = objectName;  // the const access: a viewed path stays a view
        baseName.setView(path.getBegin(), path.getCount());
    }
    void copyBaseOf(Name const& other);
};

// Appends toString(); returns the characters appended.
int valueToString(Name const& v, String& out);
// v = Name(text); always 1.
int stringToValue(String const& text, Name& v);

class NameStringizer : public Stringizer {
public:
    explicit NameStringizer(Name const& item) : item(item) {}
    void append(String& out) const override;
    // Writes the text form without allocating; the characters written (cut at size - 1).
    int rtappend(char* buffer, unsigned size) const override;

    Name const& item;
};

template <>
struct StringizerOf<Name> {
    typedef NameStringizer Type;
};
