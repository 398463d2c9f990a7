// Argument: one argument of a reflected method called by name. It gives the address of its value
// and the value's descriptor, says whether it is an input (isValue) or an output, and converts the
// value to and from text through that descriptor, so calls can travel as text (console "run",
// remote calls). ArgumentTexts: the request and reply texts of a call made from such arguments.
//
// Object names in argument texts are resolved with the LOCAL search only, unless the caller passes
// a wider search mask to unserializeFrom: text from a requester must not make this process open
// connections to hosts the requester picks.
//
// Ownership: an argument owns nothing unless it is an Instanced form (TypedArgumentInstanced.h).
// Thread-safety: an argument serves one call on one thread.
#pragma once

#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;

class Argument {
public:
    // The search used for object names in argument texts unless a caller allows more
    // (ObjectPtrsManager::Protocol::LOCAL).
    static constexpr I32 DEFAULT_SEARCH_MASK = 1;

    virtual ~Argument() {}
    // True for an input, false for an output (the method writes through getData).
    virtual bool isValue() const = 0;
    // The value's address.
    virtual void* getData() const = 0;
    // Replaces text with the value's text. The flag (request form) is ignored here.
    virtual void serialize(bool request, String& text) const;
    // Sets the value from text, resolving object names locally; no verdict.
    virtual void unserialize(String const& text) const;
    // The value's descriptor.
    virtual Descriptor const* getType() const = 0;
    // As unserialize, with the search mask for object names; -1 when the text does not convert
    // (the value is then as the conversion left it) or the argument has no value or type.
    virtual Status unserializeFrom(String const& text, I32 searchMask) const;
};

// The text protocol of a call by name.
//  Request: one text per argument, serialize with the flag set ("__output__" for outputs).
//  Reply: the call's status on the first line, then one line "<position>><text>" per output, the
//  position counted from 0 over all arguments. Texts in reply lines are escaped ("\\" "\n" "\r"
//  as backslash pairs), so a value holding a line break cannot break the reply.
class ArgumentTexts {
public:
    static void writeRequest(List<Argument const*> const& arguments, List<String>& texts);
    static void writeReply(Status status, List<Argument const*> const& arguments, String& reply);
    // Reads a reply into the caller's output arguments. -1 (reported) for a malformed reply, a
    // position outside the list, a position that is an input, or a text that does not convert;
    // the lines before the bad one stay applied. status receives the call's status.
    static Status readReply(String const& reply, List<Argument const*> const& arguments, Status& status,
                            I32 searchMask = Argument::DEFAULT_SEARCH_MASK);
    static String escapeLine(String const& text);
    // -1 for a backslash that ends the text or is followed by another character.
    static Status unescapeLine(String const& text, String& out);
};
