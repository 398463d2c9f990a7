// The map from a phasor block's Simulink ports to fields of its solver object: a Pinout holds one
// Pins per input and per output port, a Pins one Pin per element, a Pin the data path of one
// solver field. Loaded from the block's pinout object file; Block::start resolves every pin
// against the started solver (initialize_solver), Block::output moves the port values in before
// the solve (updateIncoming) and out after it (updateOutgoing).
//
// Only "path" of a pin is reflected and stored. Once initialize_solver has run, the lists must
// keep their size and place. Binding gives a pin of a field without callbacks two typed
// connections from the connection factory (its value into the field, the field into its value);
// a field with a setter or getter, or of a type the factory has no creator for, is served
// through the field itself. No name is resolved and nothing is allocated per step.
// A pin owns its connections; a copy starts without any (it is bound on its own).
// Thread-safety: none; the model's thread.
#pragma once

#include "framework/reflection/FieldPath.h"
#include "framework/reflection/Object.h"
#include "simulink/Simulink.h"
#include "system/List.h"
#include "system/String.h"

namespace Tavo {
class Connection;
class ConnectionGroup;
}

class Pin {
public:
    Pin() : valid(false), data(0.0), connFromPin(nullptr), connToPin(nullptr) {}
    Pin(Pin const& other);
    Pin& operator=(Pin const& other);
    ~Pin();
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    // Resolves path against the solver object; an unresolved path is logged and leaves the pin
    // invalid.
    void initialize(Object const* solver);
    // Writes the value into the solver field: 0, or -1 for an invalid pin or a refused value.
    Status setValue(F64 value);
    // Reads the solver field into value (0.0 first): 0, or -1.
    Status getValue(F64& value) const;

    String const& getPath() const { return path; }
    void setPath(String const& p) { path = p; }
    bool isValid() const { return valid; }
    bool hasConnections() const { return connFromPin != nullptr && connToPin != nullptr; }

    // The group of every pin connection (no exchanger).
    static Tavo::ConnectionGroup& dummyGroup;
    static bool const registrator;

private:
    friend class PinAccess;
    void releaseConnections();
    FieldInstance fi;
    bool valid;
    String path;
    mutable F64 data;
    Tavo::Connection* connFromPin;
    Tavo::Connection* connToPin;
};

class Pins {
public:
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    void initialize(Object const* solver);
    // Element j of the port buffer to / from pin j; stops at the first failure (reported).
    Status updateIncoming(F64 const* values);
    Status updateOutgoing(F64* values);
    List<Pin>& getPins() { return pins; }
    List<Pin> const& getPins() const { return pins; }

    static bool const registrator;

private:
    friend class PinAccess;
    List<Pin> pins;
};

class Pinout : public Object {
public:
    Pinout() {}
    ~Pinout() override {}
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }

    void initialize_solver(Object const* solver);
    // Input port i into incoming[i], outgoing[i] into output port i; stop at the first failure.
    Status updateIncoming(Simulink* simulink);
    Status updateOutgoing(Simulink* simulink);
    // Whether every entry fits the port the model bound: entry i has no more pins than port i's
    // width. Port counts are not compared (a block may declare none while the model binds them).
    bool fits(Simulink* simulink) const;

    List<Pins> incoming;
    List<Pins> outgoing;

    static bool const registrator;
};
