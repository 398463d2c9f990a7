// Pins and the pin map (see the header).
#include "simulink/Pinout.h"

#include "dil/connections/Connection.h"
#include "dil/connections/ConnectionFactory.h"
#include "dil/connections/ConnectionGroup.h"
#include "dil/connections/Modifiers.h"
#include "dil/datapoints/ConnectionPoint.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "system/Log.h"
#include "system/Stringizer.h"

#include <cstdio>

// Moves values between the ports of a block and the fields of its solver. Pinout pairs its i-th
// incoming or outgoing entry with port i, Pins pairs its i-th pin with element i of that port, and
// Pin carries one double to or from the field its path names. Pinout::initialize_solver must run
// first, since it resolves the paths and builds the connections that each step then uses. A
// failure stops the transfer at once and is reported at both the pin and the port level.
class PinAccess {
public:
    static void fill(GenericDescriptor<Pin>& d) { d.addField("path", &Pin::path); }
    static void fill(GenericDescriptor<Pins>& d) { d.addField("pins", &Pins::pins); }
};

Descriptor const* Pin::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Pin>("Pin", nullptr, [](GenericDescriptor<Pin>& d) { PinAccess::fill(d); });
}

Descriptor const* Pins::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Pins>("Pins", nullptr, [](GenericDescriptor<Pins>& d) { PinAccess::fill(d); });
}

Descriptor const* Pinout::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Pinout>("Pinout", &Object::getClassDescriptor, [](GenericDescriptor<Pinout>& d) {
        d.addField("incoming", &Pinout::incoming);
        d.addField("outgoing", &Pinout::outgoing);
    });
}

bool const Pin::registrator = Pin::getClassDescriptor() != nullptr;
bool const Pins::registrator = Pins::getClassDescriptor() != nullptr;
bool const Pinout::registrator = Pinout::getClassDescriptor() != nullptr;

Tavo::ConnectionGroup& Pin::dummyGroup = Tavo::ConnectionGroup::getDummyGroup();

// The pin owns both connections. Resetting the pointers lets this run again from initialize,
// assignment or the destructor without a double delete, and sends later transfers to the field's
// own set and get.
void Pin::releaseConnections() {
    delete connFromPin;
    delete connToPin;
    connFromPin = nullptr;
    connToPin = nullptr;
}

// Connections are not copied: they hold the address of the other pin's data, and two pins would
// delete the same objects. A copy of a valid pin still works through the field's set and get until
// initialize gives it connections of its own.
Pin::Pin(Pin const& other)
    : fi(other.fi), valid(other.valid), path(other.path), data(other.data), connFromPin(nullptr), connToPin(nullptr) {}

Pin& Pin::operator=(Pin const& other) {
    // Without this test, assigning a pin to itself would delete its connections and leave it on
    // the slower path.
    if (this == &other) return *this;
    releaseConnections();
    fi = other.fi;
    valid = other.valid;
    path = other.path;
    data = other.data;
    return *this;
}

Pin::~Pin() { releaseConnections(); }

void Pin::initialize(Object const* solver) {
    // The path is resolved against the solver only when there is one, and a path that resolves
    // without yielding a field also counts as invalid.
    valid = solver != nullptr && fi.set(solver, path) && fi.field != nullptr;
    if (!valid) {
        Log::warning("[ORVO]Pin::initialize - %0: data path invalid", path);
        return;
    }
    releaseConnections();
    // A field with callbacks keeps them: its values go through its own set and get each step.
    if (fi.field->hasSetter() || fi.field->hasGetter()) return;
    // Both points hold addresses: of the pin's own value and of the field inside the solver, which
    // therefore stay in place while the block runs. A step then copies through the typed
    // connection, with no lookup and no allocation.
    Tavo::ConnectionPoint pin(
        Tavo::DataPoint::QueryResult(Instance(&data, DescriptorHelper<double>::getDescriptor()), 1), false, 0, 0);
    Tavo::ConnectionPoint field(Tavo::DataPoint::QueryResult(fi.instance, 1), false, 0, 0);
    Tavo::Modifiers::None none;
    // One connection for each direction: the first copies data into the solver field, the second
    // copies the field into data. If the factory returns null for one, that direction falls back
    // to the field's set or get.
    connFromPin = Tavo::ConnectionFactory::createConnection(pin, field, none, dummyGroup);
    connToPin = Tavo::ConnectionFactory::createConnection(field, pin, none, dummyGroup);
}

Status Pin::setValue(F64 value) {
    if (connFromPin != nullptr) {
        // The connection reads from the address of data, so the value has to be stored there
        // before the push.
        data = value;
        connFromPin->doPush();
        return STATUS_SUCCESS;
    }
    if (!valid) return STATUS_FAILURE;
    data = value;
    return fi.field->setInstance(fi.parent, Instance(&data, DescriptorHelper<double>::getDescriptor()));
}

Status Pin::getValue(F64& value) const {
    // Clearing first means that an unresolved pin leaves 0.0 in the output rather than the value
    // of an earlier step.
    value = 0.0;
    if (connToPin != nullptr) {
        // The push writes into data through the address stored at initialize, which is how this
        // const method refreshes it. The fallback below writes straight into value and leaves data
        // alone.
        connToPin->doPush();
        value = data;
        return STATUS_SUCCESS;
    }
    if (!valid) return STATUS_FAILURE;
    return fi.field->getInstance(fi.parent, Instance(&value, DescriptorHelper<double>::getDescriptor()));
}

void Pins::initialize(Object const* solver) {
    for (int i = 0; i < pins.getCount(); ++i) pins.getBegin()[i].initialize(solver);
}

// The array must hold at least as many elements as there are pins; Pinout::fits establishes that
// before the first step. With no pins the pointer is not read and may be null. When pin 2 fails,
// pins 0 and 1 have already handed over their new values.
Status Pins::updateIncoming(F64 const* values) {
    Pin* p = pins.getBegin();
    for (int i = 0; i < pins.getCount(); ++i) {
        Status s = p[i].setValue(values[i]);
        if (s != STATUS_SUCCESS) {
            // Formatted on the stack (numbers as the log writes them): the step allocates nothing.
            char told[96];
            std::snprintf(told, sizeof told, "Input pin %d did not take its value %.12g", i, values[i]);
            return Log::report(s, "pins[i].setValue(values[i])", "Status Pins::updateIncoming(const double *)",
                               __FILE__, __LINE__, told);
        }
    }
    return STATUS_SUCCESS;
}

Status Pins::updateOutgoing(F64* values) {
    Pin* p = pins.getBegin();
    for (int i = 0; i < pins.getCount(); ++i) {
        Status s = p[i].getValue(values[i]);
        if (s != STATUS_SUCCESS) {
            char told[48];
            std::snprintf(told, sizeof told, "Output pin %d gave no value", i);
            return Log::report(s, "pins[i].getValue(values[i])", "Status Pins::updateOutgoing(double *)", __FILE__,
                               __LINE__, told);
        }
    }
    return STATUS_SUCCESS;
}

void Pinout::initialize_solver(Object const* solver) {
    for (int i = 0; i < incoming.getCount(); ++i) incoming.getBegin()[i].initialize(solver);
    for (int i = 0; i < outgoing.getCount(); ++i) outgoing.getBegin()[i].initialize(solver);
}

Status Pinout::updateIncoming(Simulink* simulink) {
    for (int i = 0; i < incoming.getCount(); ++i) {
        Pins& item = incoming.getBegin()[i];
        // The port pointer is fetched anew on each step, so it need not stay the same between
        // steps.
        Status s = item.updateIncoming(simulink->getInputPort(i));
        if (s != STATUS_SUCCESS) {
            char told[64];
            std::snprintf(told, sizeof told, "Input port %d could not be handed to the solver", i);
            return Log::report(s, "item.updateIncoming(simulink->getInputPort(i))",
                               "Status Pinout::updateIncoming(Simulink *)", __FILE__, __LINE__, told);
        }
    }
    return STATUS_SUCCESS;
}

Status Pinout::updateOutgoing(Simulink* simulink) {
    for (int i = 0; i < outgoing.getCount(); ++i) {
        Pins& item = outgoing.getBegin()[i];
        // The solver's results go directly into the port's memory, so a failure at port 1 leaves
        // port 0 already updated.
        Status s = item.updateOutgoing(simulink->getOutputPort(i));
        if (s != STATUS_SUCCESS) {
            char told[64];
            std::snprintf(told, sizeof told, "Output port %d could not be written from the solver", i);
            return Log::report(s, "item.updateOutgoing(simulink->getOutputPort(i))",
                               "Status Pinout::updateOutgoing(Simulink *)", __FILE__, __LINE__, told);
        }
    }
    return STATUS_SUCCESS;
}

// Compares each entry's pin count with its port. Entries without pins are skipped, so their port
// may be unbound, and the null test comes before the width is asked for. Fewer pins than elements
// is accepted: 2 pins on a port of width 3 fit, and the third element is left unused, while 4 pins
// do not fit.
bool Pinout::fits(Simulink* simulink) const {
    for (int i = 0; i < incoming.getCount(); ++i) {
        int n = incoming.getBegin()[i].getPins().getCount();
        if (n > 0 && (simulink->getInputPort(i) == nullptr || n > simulink->getInputPortWidth(i))) return false;
    }
    for (int i = 0; i < outgoing.getCount(); ++i) {
        int n = outgoing.getBegin()[i].getPins().getCount();
        if (n > 0 && (simulink->getOutputPort(i) == nullptr || n > simulink->getOutputPortWidth(i))) return false;
    }
    return true;
}
