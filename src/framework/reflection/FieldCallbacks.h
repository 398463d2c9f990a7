// The interfaces of the objects a Field may own: Setter, Getter (reads and writes that go through
// a member operation of the owner instead of the storage), Router (hands the rest of a field path
// to custom code), Validator (judges a candidate value).
// Each is cloned when its Field is copied and deleted with it. Implementations keep no shared
// state unless they document it; calls run on the caller's thread.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/InfoStatus.h"
#include "system/String.h"
#include "system/Types.h"

class FieldInstance;

class Setter {
public:
    virtual ~Setter() {}
    // Writes the value into the owner; -1 when it is refused.
    virtual Status set(Instance const& owner, Instance const& value) const = 0;
    virtual Setter* do_clone() const = 0;
    Setter* clone() const { return do_clone(); }
};

class Getter {
public:
    virtual ~Getter() {}
    // Reads the owner's value into the output instance; -1 when it cannot.
    virtual Status get(Instance const& owner, Instance const& output) const = 0;
    virtual Getter* do_clone() const = 0;
    Getter* clone() const { return do_clone(); }
};

class Router {
public:
    virtual ~Router() {}
    // Resolves the rest of a path from the field instance; false when it cannot.
    virtual bool route(String const& rest, FieldInstance& fieldInstance) const = 0;
    virtual Router* do_clone() const = 0;
    Router* clone() const { return do_clone(); }
};

class Validator {
public:
    virtual ~Validator() {}
    // Success to accept the candidate; a failure carries the messages that explain it.
    virtual InfoStatus validate(Instance const& owner, Instance const& candidate) const = 0;
    virtual Validator* do_clone() const = 0;
    Validator* clone() const { return do_clone(); }
};
