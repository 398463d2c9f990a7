// The real-time parameter creators: one per element type in the process-wide table
// gParametersCreators (keyed by the type's native descriptor), each bound to the parameter
// service and calling its method "createParameter<N>" (N the registry name of the type: F64,
// F32, S64, I32, I16, I8, U64, U32, U16, U8, Char, Boolean) with the data point's name, the
// variable's address and an empty ObjectPtr for the parameter the service makes.
// Thread-safety: the table is filled once at start-up (fillParameterCreators) before it is
// searched, and only read afterwards; no lock. Never on the real-time thread.
// Ownership: the creators live until the process ends; the service is not owned.
#pragma once

#include "framework/reflection/Descriptor.h"
#include "infrastructure/parameters/DataPointInstance.h"
#include "system/ListMap.h"
#include "system/String.h"

class Service;

namespace Tavo {

class ParameterCreatorBase {
public:
    virtual ~ParameterCreatorBase() {}
    // 0 when the service made the parameter; -1, logged at the error level with the data point's
    // name and the method that refused, when the service refused it (or has no such method).
    virtual Status create(DataPointInstance const& dataPoint) = 0;
};

typedef ListMap<Descriptor const*, ParameterCreatorBase*, LessThan<Descriptor const*>> ParametersCreators;
// The table, made on first use and never destroyed.
ParametersCreators& gParametersCreators();

// Fills the table with one creator per element type bound to the service, when it is empty; a
// filled table stays as it is (its creators keep the service they were made with).
void fillParameterCreators(Service* service);

// The creator's answer: 0 when the service made the parameter, -1 (logged) when it refused it;
// -1, nothing called, when no creator has that very descriptor.
Status createRealTimeParameter(DataPointInstance const& dataPoint);

}  // namespace Tavo
