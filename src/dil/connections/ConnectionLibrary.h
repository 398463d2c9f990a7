// The connection library's start-up: the header-level constants of the exchanger layer, and one
// registration, in a fixed order, of every type of the library that text from a peer or a file
// may name: the bit views, the typed value handler's records and its eleven value-type names,
// the data point extra data and translator, the connection definitions and the modifiers. Run
// before main (by this unit and by the built-in connection factory, which every program that
// makes connections links), so a decoder finds each type by name before anything made one.
// Thread-safety: descriptor creation is serialised by the registry; the constants are immutable.
#pragma once

#include "system/Guid.h"
#include "system/String.h"

namespace Tavo {

// The shared topology's identifier, "TAVO_TOPOLOGY_V1" (upper case, not null).
extern Guid const SHARED_TOPOLOGY_NAME;
// The name of the shared synchronisation objects.
extern String const TAVO_SHARED_SYNCHRONIZATION_NAME;

// Registers the library's types in order; true when every descriptor exists. Later calls find
// everything registered and return the same.
bool registerConnectionLibrary();

}  // namespace Tavo
