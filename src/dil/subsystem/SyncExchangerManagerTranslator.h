// SyncExchangerManagerTranslator: the exchange manager's reflected child "translator", its face
// to the host. Through it the host reads the manager's memento, saves and restores the model's
// data points as mementos (data point translators, children of this object), connects and
// disconnects a master point of the model with a slave point of an exchanger, and finds, creates,
// configures and starts exchangers.
//
// Host input is checked before it shapes anything: the context text of a connection refuses
// values holding its own delimiters, index properties must be an index range, and only exchanger
// types of the manager's own form are created (the manager checks that).
// Thread-safety: methods run on object-server threads; the children map is guarded by a mutex;
// starting an exchanger goes through the manager's command queue.
// Ownership: owns the data point translators it created; the manager is not owned.
#pragma once

#include <mutex>

#include "dil/datapoints/DataPointInfo.h"
#include "dil/datapoints/DataPointTranslator.h"
#include "dil/exchangers/SyncExchanger.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/SerializableInstance.h"
#include "system/HashMap.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/Name.h"
#include "system/String.h"

class SyncExchangerManager;

class SyncExchangerManagerTranslator : public Object {
public:
    typedef ListMap<String, String, LessThan<String>> MementoData;
    typedef HashMap<String, Link<Tavo::DataPointTranslator>> Children;

    SyncExchangerManagerTranslator();
    ~SyncExchangerManagerTranslator() override;
    SyncExchangerManagerTranslator(SyncExchangerManagerTranslator const&) = delete;
    // The Object part as Object assigns it, then manager, children (keys and links: the linked
    // objects stay where they are, and whichever translator is destroyed first deletes them; the
    // links of the other are cleared then), state, dirty and the exchanger translators. This is
    // what the descriptor's set from another translator does.
    SyncExchangerManagerTranslator& operator=(SyncExchangerManagerTranslator const& other);

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();
    static bool registrator;

    // "type" = "model", "path", "file" (OriginalModelFile), "subsystem" (OriginalSubsysName
    // without trailing blanks); always 0.
    Status getMemento(MementoData& memento) const;
    // One entry per exchanger: its unique identifier under itself; always 0.
    Status getSyncExchangersTranslators(MementoData& map) const;

    // --- mementos ---
    Status restoreObject(MementoData& memento, ObjectPtr* out);
    Status restoreAllObjects(List<MementoData>& mementos, List<Name>* objects);
    Status getAllMementos(List<Name> const& names, List<MementoData>* mementos);
    // "in_out", "in", "out" or "" as the manager knows the point.
    String getDirection(DataPointInfo const& info);

    // --- connections ---
    Status connect(ObjectPtr master, ObjectPtr slave, MementoData const& properties);
    Status disconnect(ObjectPtr master, ObjectPtr slave, MementoData const& properties);
    Status connectAll(List<Name> const& masters, List<Name> const& slaves, List<MementoData> const& properties,
                      List<bool>* result);
    Status disconnectAll(List<Name> const& masters, List<Name> const& slaves, List<MementoData> const& properties,
                         List<bool>* result);
    Status disconnectNode(Name const&) { return STATUS_SUCCESS; }
    // Appends "{id:..,direction:..,label:..[,alias:..]}"; -1 (nothing appended) when a value holds
    // one of the text's delimiters ',', ':', '{', '}'.
    Status constructContextString(MementoData& master, MementoData const& properties, String& text) const;
    static Status findConnectionDirection(String const& masterDirection, String const& slaveDirection,
                                          Tavo::InOrOut::Type& direction);
    // True for an index range as an identifier carries it: "[n]", "[n:m]" or "[n:end]".
    static bool isIndexRange(String const& text);

    // --- exchangers ---
    Status getSyncExchanger(List<String> const& id, ObjectPtr* out);
    Status createSyncExchanger(List<String> const& id, ObjectPtr* out);
    Status initSyncExchanger(ObjectPtr& exchanger, SerializableInstance const& config, ObjectPtr* out);

    int getChildCount() const;

    SyncExchangerManager* manager;
    Children children;
    String state;
    bool dirty;
    // Exchanger translators held by value; nothing in the system adds to it.
    List<Tavo::SyncExchangerTranslator> syncExchangersTranslators;

private:
    enum class Pairing { Connect, Disconnect };
    Status pair(Pairing what, ObjectPtr const& master, ObjectPtr const& slave, MementoData const& properties);
    Status pairAll(Pairing what, List<Name> const& masters, List<Name> const& slaves,
                   List<MementoData> const& properties, List<bool>* result);
    bool knows(DataPointInfo const& info, Tavo::InOrOut::Type direction);

    mutable std::mutex mChildrenMutex;
};

namespace Tavo {
// Creates the manager's translator as its child "translator" (manager set); null when it cannot
// be made. The caller deletes it before the manager.
SyncExchangerManagerTranslator* attachManagerTranslator(SyncExchangerManager& manager);
// Makes this library part of the process's exchange manager: its factories in the registry, and
// the translator made with the manager and deleted before it. Called once at process start-up
// (later calls change nothing); false when either cannot be done.
bool installSubsystemExchangers();
}  // namespace Tavo
