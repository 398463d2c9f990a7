// The records of the connections file: per exchanger a SyncExchangerConnections (identifier,
// configuration file, input and output ConnectionDefinitions), each definition joining a model
// point to an exchanger point through an owned modifier (none: the loader uses None). Plain
// reflected structures ("ConnectionDefinition", "SyncExchangerConnections", and their lists), so
// the object file formats read and write them field by field; the file holds one
// List<SyncExchangerConnections>.
// Copying a definition MOVES its modifier to the copy (so a modifier is never shared or deleted
// twice, whatever a list does with its elements); a definition cannot be assigned (through its
// descriptor either: -1). A record can: the target's definitions go, the source's move over.
// Thread-safety: values; the descriptors are registered before main.
// Ownership: a definition owns its modifier; loadConnectionsFile's list belongs to the caller.
#pragma once

#include "dil/connections/Modifiers.h"
#include "system/List.h"
#include "system/Path.h"
#include "system/String.h"
#include "system/UniquePtr.h"

class Descriptor;

namespace Tavo {
typedef String DataPointId;
}

struct ConnectionDefinition {
    ConnectionDefinition() {}
    // Takes the modifier of other, although other is constant.
    ConnectionDefinition(ConnectionDefinition const& other);
    ConnectionDefinition& operator=(ConnectionDefinition const&) = delete;

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    static bool registrator;

    Tavo::DataPointId dataInProcess;
    Tavo::DataPointId dataInExchanger;
    mutable UniquePtr<Tavo::Modifiers::Modifier> modifier;
};

struct SyncExchangerConnections {
    SyncExchangerConnections() {}
    // Takes the modifiers of other's definitions.
    SyncExchangerConnections(SyncExchangerConnections const& other);
    SyncExchangerConnections& operator=(SyncExchangerConnections const& other);

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    static bool registrator;

    List<String> id;
    Path configFile;
    List<ConnectionDefinition> inputs;
    List<ConnectionDefinition> outputs;
};

typedef List<SyncExchangerConnections> SyncExchangerConnectionsList;

// The list of records in the file, decoded with the named format ("text", "json", "mat",
// "tiny_bin"); null when the file does not parse (the decoder reports why) or its top object is
// not such a list, which an existing file's name is logged with. The caller owns the result.
SyncExchangerConnectionsList* loadConnectionsFile(Path const& path, String const& format);
