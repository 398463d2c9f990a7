// Guid: a globally unique identifier as its text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
// Layout fixed: uuid (the text), notNull (false for the null identifier). getNew gives version-4
// random identifiers in upper case, unique across processes. A Guid is a value: not thread-safe,
// the owner guards it; getNew itself is thread-safe.
#pragma once

#include "system/String.h"
#include "system/Stringizer.h"
#include "system/Types.h"

class Guid {
public:
    // The null identifier "00000000-0000-0000-0000-000000000000", notNull false.
    Guid();
    // Any text, stored upper-cased, notNull true (no validation; names such as
    // "TAVO_TOPOLOGY_V1" are identifiers too).
    explicit Guid(String const& text);
    Guid(Guid const& other) : uuid(other.uuid), notNull(other.notNull) {}
    Guid& operator=(Guid const& other);
    ~Guid() {}

    // A new random (version 4) identifier, upper case, 36 characters.
    static Guid getNew();
    // True when text has the form 8-4-4-4-12 hex digits (either case).
    static bool isValidText(String const& text);

    bool isNull() const { return !notNull; }
    String const& toString() const { return uuid; }

    // Order and equality of the text.
    bool operator<(Guid const& other) const { return uuid < other.uuid; }
    bool operator==(Guid const& other) const { return uuid == other.uuid; }
    bool operator!=(Guid const& other) const { return !(uuid == other.uuid); }
    U32 getHash() const;

    String uuid;
    bool notNull;
};

// Appends the text; returns the characters appended.
int valueToString(Guid const& v, String& out);
// Accepts only the 8-4-4-4-12 hex form: v gets the upper-cased text and notNull; result 1.
// Anything else gives 0 and leaves v unchanged.
int stringToValue(String const& text, Guid& v);

class GuidStringizer : public Stringizer {
public:
    explicit GuidStringizer(Guid const& item) : item(item) {}
    void append(String& out) const override;
    int rtappend(char* buffer, unsigned size) const override;  // "%s"

    Guid const& item;
};

template <>
struct StringizerOf<Guid> {
    typedef GuidStringizer Type;
};
