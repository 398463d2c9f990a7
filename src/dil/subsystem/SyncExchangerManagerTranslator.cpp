/*
 * Exposes the exchange manager to reflected callers, who describe points and exchangers through
 * memento maps and object names. Restoring a memento creates a child translator for a model point,
 * or finds the existing one in a map that request threads share under a mutex. Connecting and
 * disconnecting, singly or by lists, run through one pairing routine that reads the mementos of
 * both objects, builds indexed point names and calls the manager. An exchanger is created first
 * and then initialised, which also starts it. The hooks at the end tie one translator to the
 * process's manager.
 */
#include "dil/subsystem/SyncExchangerManagerTranslator.h"

#include <new>

#include "dil/connections/Modifiers.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "dil/manager/SyncExchangerManager.h"
#include "dil/manager/ManagerExtensions.h"
#include "dil/subsystem/SubSystemExchangerFactory.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/TypedAccessors.h"
#include "system/Log.h"
#include "system/Memory.h"
#include "system/Posix.h"

using namespace Tavo;

namespace {

// Null tells a missing key from one that is present with an empty value; constructContextString
// relies on this for the alias.
String const* valueOf(SyncExchangerManagerTranslator::MementoData const& memento, char const* key) {
    return memento.findValue(String(key));
}
// The fallback replaces only a missing key. A key that is present but empty yields the empty text,
// which is why pair tests the uiName values once more.
String valueOr(SyncExchangerManagerTranslator::MementoData const& memento, char const* key, String const& fallback) {
    String const* found = valueOf(memento, key);
    return found ? *found : fallback;
}

// A field of the object as a memento map; empty when it cannot be read.
SyncExchangerManagerTranslator::MementoData readMap(ObjectPtr const& object, char const* field) {
    SyncExchangerManagerTranslator::MementoData map;
    ObjectRef ref(object);
    // A failed read may have filled part of the map, so it is replaced by a fresh one and callers
    // see either the whole field or nothing.
    if (ref.get(String(field), map) != STATUS_SUCCESS) map = SyncExchangerManagerTranslator::MementoData();
    return map;
}

// Empty parts are kept, because the position of a part in an exchanger id carries its meaning:
// "subsystem;host;" gives "subsystem", "host" and an empty third item. An empty text gives no
// parts at all, which pair takes as a missing id.
List<String> splitId(String const& text) {
    List<String> parts;
    if (text.isEmpty()) return parts;
    int start = 0;
    for (int i = 0; i <= text.getCount(); ++i) {
        // The loop goes one past the last character so that the final part is pushed too; the end
        // test must come first, before text[i] is read.
        if (i == text.getCount() || text[i] == ';') {
            parts.pushBackItem(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// These four characters make up the structure of the text that constructContextString writes.
bool holdsDelimiter(String const& value) {
    for (int i = 0; i < value.getCount(); ++i) {
        char c = value[i];
        if (c == ',' || c == ':' || c == '{' || c == '}') return true;
    }
    return false;
}

// Empty text is refused, which makes isIndexRange turn down a range with a missing bound, such as
// "[:4]".
bool allDigits(String const& text) {
    if (text.isEmpty()) return false;
    for (int i = 0; i < text.getCount(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

// Initialising this static builds the class descriptor at start-up, before any reflected call
// needs it.
bool SyncExchangerManagerTranslator::registrator = SyncExchangerManagerTranslator::getClassDescriptor() != nullptr;

SyncExchangerManagerTranslator::SyncExchangerManagerTranslator() : manager(nullptr), dirty(false) {}

SyncExchangerManagerTranslator::~SyncExchangerManagerTranslator() {
    // Deleting a child clears every link to it, this map's included, so collect first.
    List<DataPointTranslator*> owned;
    {
        // The lock covers only the collecting. The deletions below run without it, on the copied
        // pointers, since they alter the links in the map.
        std::lock_guard<std::mutex> lock(mChildrenMutex);
        for (auto& entry : children)
            if (entry.value) owned.pushBackItem(entry.value.edit());
    }
    for (int i = 0; i < owned.getCount(); ++i) {
        owned[i]->unregisterFromRoot();
        delete owned[i];
    }
}

SyncExchangerManagerTranslator& SyncExchangerManagerTranslator::operator=(SyncExchangerManagerTranslator const& other) {
    // Not just a shortcut: with the same object on both sides, the scoped lock below would take
    // one mutex twice.
    if (this == &other) return *this;
    Object::operator=(other);
    manager = other.manager;
    {
        // Taking both mutexes in one step avoids a deadlock when two threads assign a pair of
        // translators to each other in opposite directions.
        std::scoped_lock lock(mChildrenMutex, other.mChildrenMutex);
        children = other.children;
    }
    state = other.state;
    dirty = other.dirty;
    syncExchangersTranslators = other.syncExchangersTranslators;
    return *this;
}

// The strings are the names under which reflected callers reach the fields and methods, so
// renaming a C++ method is harmless while changing its string breaks callers. The mementos are
// virtual fields: they have no storage and are computed by their getters on every read.
Descriptor const* SyncExchangerManagerTranslator::getClassDescriptor() {
    typedef SyncExchangerManagerTranslator T;
    static ClassDescriptorCache cache;
    return cache.get<T>("SyncExchangerManagerTranslator", &Object::getClassDescriptor, [](GenericDescriptor<T>& d) {
        d.addVirtualField<MementoData>("memento").setCustomGetter(&T::getMemento);
        d.addField("state", &T::state);
        d.addField("dirty", &T::dirty);
        d.addVirtualField<MementoData>("syncExchangersTranslators").setCustomGetter(&T::getSyncExchangersTranslators);
        d.addMethod("restoreObject", MethodBuilder::create(&T::restoreObject));
        d.addMethod("restoreAllObjects", MethodBuilder::create(&T::restoreAllObjects));
        d.addMethod("getAllMementos", MethodBuilder::create(&T::getAllMementos));
        d.addMethod("connect", MethodBuilder::create(&T::connect));
        d.addMethod("connectAll", MethodBuilder::create(&T::connectAll));
        d.addMethod("disconnect", MethodBuilder::create(&T::disconnect));
        d.addMethod("disconnectAll", MethodBuilder::create(&T::disconnectAll));
        d.addMethod("disconnectNode", MethodBuilder::create(&T::disconnectNode));
        d.addMethod("getSyncExchanger", MethodBuilder::create(&T::getSyncExchanger));
        d.addMethod("createSyncExchanger", MethodBuilder::create(&T::createSyncExchanger));
        d.addMethod("initSyncExchanger", MethodBuilder::create(&T::initSyncExchanger));
    });
}

int SyncExchangerManagerTranslator::getChildCount() const {
    std::lock_guard<std::mutex> lock(mChildrenMutex);
    return children.getCount();
}

Status SyncExchangerManagerTranslator::getMemento(MementoData& memento) const {
    memento.insertItem(String("type"), String("model"));
    memento.insertItem(String("path"), getName().getObjectPath());
    String file = Posix::getEnv(String("OriginalModelFile"));
    if (!file.isEmpty()) memento.insertItem(String("file"), file);
    String subsystem = Posix::getEnv(String("OriginalSubsysName"));
    if (!subsystem.isEmpty()) {
        // Trailing spaces are cut, so "coreA  " is stored as "coreA". Like "file", the key is left
        // out when the variable reads empty.
        int end = subsystem.getCount();
        while (end > 0 && subsystem[end - 1] == ' ') --end;
        memento.insertItem(String("subsystem"), subsystem.mid(0, end));
    }
    return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::getSyncExchangersTranslators(MementoData& map) const {
    if (manager == nullptr) return STATUS_SUCCESS;
    // Key and value are both the exchanger's index in the manager, so the map serves as a list of
    // what exists. Without a manager the map stays as it was and the call still succeeds.
    for (auto const& entry : manager->getSyncExchangers()) map.insertItem(entry.index, entry.index);
    return STATUS_SUCCESS;
}

// --- mementos ---

bool SyncExchangerManagerTranslator::knows(DataPointInfo const& info, InOrOut::Type direction) {
    if (manager == nullptr) return false;
    // Driver interface points have a lookup of their own in the manager. In both cases a point
    // counts as known when the instance that comes back has data.
    if (info.mPoviderType == DataPointProviders::DRIVER_INTERFACE)
        return manager->getConnectionPointInDriverInterface(info, direction).instance.getData() != nullptr;
    return manager->getConnectionPointInProcess(info, direction).instance.getData() != nullptr;
}

// Asks the manager once for each direction. The empty text means that the point is known in
// neither, and restoreObject treats that as a failure.
String SyncExchangerManagerTranslator::getDirection(DataPointInfo const& info) {
    bool in = knows(info, InOrOut::INPUT);
    bool out = knows(info, InOrOut::OUTPUT);
    if (in && out) return String("in_out");
    if (in) return String("in");
    if (out) return String("out");
    return String();
}

Status SyncExchangerManagerTranslator::restoreObject(MementoData& memento, ObjectPtr* out) {
    String const* path = valueOf(memento, "path");
    if (path == nullptr) {
        Log::dev("Could not restore object from the given memento: PATH member missing");
        return STATUS_FAILURE;
    }
    // Children are kept under the base id that the parser extracts from the path, so paths that
    // differ only in what the parser strips share one child.
    DataPointInfo parsed(*path, String());
    String key = parsed.mBaseId;
    if (key.isEmpty()) return STATUS_FAILURE;

    // Restores from two request threads meet here: one finds what the other made.
    std::lock_guard<std::mutex> lock(mChildrenMutex);
    // The lock is held from this lookup to the insertion, or two threads could both miss the entry
    // and create the child twice. The mutex is not recursive, so nothing called in this scope may
    // come back to getChildCount or restoreObject.
    Link<DataPointTranslator>* entry = children.findValue(key);
    if (entry == nullptr) {
        // A direction given in the memento takes precedence, and the manager is asked only when
        // there is none.
        String const* given = valueOf(memento, "direction");
        String direction = given ? *given : getDirection(parsed);
        if (direction.isEmpty()) {
            Log::dev("Could not restore object from the given memento: direction missing");
            return STATUS_FAILURE;
        }
        // Everything but "in" is looked up as an output, so an "in_out" point is checked on its
        // output side and becomes an "acquisition source".
        InOrOut::Type lookup = direction == "in" ? InOrOut::INPUT : InOrOut::OUTPUT;
        // The check uses the key instead of the given path, because the child is named after the
        // key. It also covers a direction that came with the memento and has not been compared
        // with the manager so far.
        if (!knows(DataPointInfo(key, String()), lookup)) {
            Log::dev("Could to restore object from the given memento: not found in syncExchanger");
            return STATUS_FAILURE;
        }
        DataPointTranslator* child = DataPointTranslator::createChild(
            *this, Name(key), key, ObjectPtr(static_cast<Object const*>(this)), direction,
            String(lookup == InOrOut::INPUT ? "parameter" : "acquisition source"), valueOr(memento, "uiName", key),
            valueOr(memento, "label", String()), valueOr(memento, "simulinkId", String()));
        if (child == nullptr) return STATUS_FAILURE;
        // The entry is taken from the inserted item, so the code below serves new and existing
        // children alike.
        entry = &children.insertItem(key, Link<DataPointTranslator>(child))->value;
    }
    if (out != nullptr && *entry) *out = ObjectPtr(static_cast<Object const*>(entry->get()));
    return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::restoreAllObjects(List<MementoData>& mementos, List<Name>* objects) {
    if (objects == nullptr)
        return Log::report(STATUS_FAILURE, "objects", "Status SyncExchangerManagerTranslator::restoreAllObjects",
                           __FILE__, __LINE__, "No object was restored: nowhere to return their names");
    // One name is appended for each memento, with the empty name standing for a failure, so
    // callers can match results to mementos by position. Success therefore means that the list was
    // worked through, and each name has to be checked.
    for (int i = 0; i < mementos.getCount(); ++i) {
        ObjectPtr restored;
        if (restoreObject(mementos[i], &restored) != STATUS_SUCCESS || !restored)
            objects->pushBackItem(Name::getEmptyName());
        else
            objects->pushBackItem(restored.getName());
    }
    return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::getAllMementos(List<Name> const& names, List<MementoData>* mementos) {
    if (mementos == nullptr)
        return Log::report(STATUS_FAILURE, "mementos", "Status SyncExchangerManagerTranslator::getAllMementos",
                           __FILE__, __LINE__, "No memento was read: nowhere to return them");
    for (int i = 0; i < names.getCount(); ++i) {
        // Only objects of this process are looked up. A name that resolves to nothing yields an
        // empty memento and keeps the positions aligned, whereas a failed read ends the call, with
        // the earlier mementos already in the list.
        ObjectPtr child = ObjectPtrsManager::getPointer(names[i], ObjectPtrsManager::Protocol::LOCAL);
        MementoData memento;
        if (child) {
            Status read = ObjectRef(child).get(String("memento"), memento);
            if (read != STATUS_SUCCESS)
                return Log::report(read, "(*child).get(\"memento\", memento)",
                                   "Status SyncExchangerManagerTranslator::getAllMementos", __FILE__, __LINE__,
                                   String::format("The memento of %0 could not be read", names[i]));
        }
        mementos->pushBackItem(memento);
    }
    return STATUS_SUCCESS;
}

// --- connections ---

Status SyncExchangerManagerTranslator::findConnectionDirection(String const& masterDirection, String const&,
                                                               InOrOut::Type& direction) {
    // Only the master's direction decides; the slave's is accepted but not used. Any text
    // containing "out" means OUTPUT, so "out" and "in_out" both do, while "in" and an empty
    // direction give INPUT.
    bool out = false;
    for (int i = 0; i + 3 <= masterDirection.getCount(); ++i)
        if (masterDirection.mid(i, 3) == "out") out = true;
    direction = out ? InOrOut::OUTPUT : InOrOut::INPUT;
    return STATUS_SUCCESS;
}

// Accepts "[3]", "[0:4]" and "[2:end]"; refuses "[]", "[:4]", "[end]" and "[1:2:3]". The word
// "end" is allowed only after the colon. Only the form is checked, and the bounds are not compared
// with the size of the point.
bool SyncExchangerManagerTranslator::isIndexRange(String const& text) {
    int n = text.getCount();
    if (n < 3 || text[0] != '[' || text[n - 1] != ']') return false;
    String inner = text.mid(1, n - 2);
    int colon = -1;
    for (int i = 0; i < inner.getCount(); ++i)
        if (inner[i] == ':') {
            if (colon >= 0) return false;
            colon = i;
        }
    if (colon < 0) return allDigits(inner);
    String last = inner.mid(colon + 1, inner.getCount() - colon - 1);
    return allDigits(inner.mid(0, colon)) && (allDigits(last) || last == "end");
}

// Appends, for example, "{id:a/b,direction:out,label:Speed}" to the text, with ",alias:..." before
// the brace when the properties hold "masterAlias", even an empty one. The values are checked
// before anything is appended, so a failure leaves the text untouched.
Status SyncExchangerManagerTranslator::constructContextString(MementoData& master, MementoData const& properties,
                                                              String& text) const {
    String id = valueOr(master, "id", String());
    String direction = valueOr(master, "direction", String());
    String label = valueOr(master, "label", String());
    String const* alias = valueOf(properties, "masterAlias");
    // The manager parses this text: a value must not be able to change its structure.
    if (holdsDelimiter(id) || holdsDelimiter(direction) || holdsDelimiter(label) || (alias && holdsDelimiter(*alias)))
        return STATUS_FAILURE;
    text += "{id:";
    text += id;
    text += ",direction:";
    text += direction;
    text += ",label:";
    text += label;
    if (alias != nullptr) {
        text += ",alias:";
        text += *alias;
    }
    text += "}";
    return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::pair(Pairing what, ObjectPtr const& master, ObjectPtr const& slave,
                                            MementoData const& properties) {
    // The list forms pass on handles that may be empty, because a name could not be resolved; such
    // a pair fails here, before anything is read from it.
    if (!master || !slave || manager == nullptr) return STATUS_FAILURE;
    String slavePath = slave.getName().getObjectPath();
    String proxy("/resources/root/proxy/");
    // A slave under the proxy path counts as done without any call to the manager, for connecting
    // and disconnecting alike.
    if (slavePath.getCount() >= proxy.getCount() && slavePath.mid(0, proxy.getCount()) == proxy) return STATUS_SUCCESS;

    MementoData masterMemento = readMap(master, "memento");
    MementoData slaveMemento = readMap(slave, "memento");
    // The exchanger is identified by the slave's side: its handler memento holds the id as text
    // with ';' between the items.
    MementoData handler = readMap(slave, "handlerMemento");
    String masterId = valueOr(masterMemento, "id", String());
    String masterDirection = valueOr(masterMemento, "direction", String());
    String masterName = valueOr(masterMemento, "uiName", String());
    if (masterName.isEmpty()) masterName = masterId;
    String slaveId = valueOr(slaveMemento, "id", String());
    String slaveName = valueOr(slaveMemento, "uiName", String());
    if (slaveName.isEmpty()) slaveName = slaveId;
    List<String> exchangerId = splitId(valueOr(handler, "id", String()));
    // Only connecting insists on an id. Disconnecting hands even an empty one to the manager and
    // returns the manager's answer.
    if (what == Pairing::Connect && exchangerId.getCount() == 0)
        return Log::report(STATUS_FAILURE, "exchangerId.getCount() != 0",
                           "Status SyncExchangerManagerTranslator::connect", __FILE__, __LINE__,
                           String::format("%0 and %1 were not connected: the exchanger has no id", masterName,
                                          slaveName));
    InOrOut::Type direction = InOrOut::INPUT;
    findConnectionDirection(masterDirection, valueOr(slaveMemento, "direction", String()), direction);
    // Index properties select elements; anything else would change which point is meant.
    String masterIndexed = masterId, slaveIndexed = slaveId;
    // The range is appended to the id as it stands: "gains" with "[0:3]" becomes "gains[0:3]".
    if (String const* idx = valueOf(properties, "masterIdx")) {
        if (!isIndexRange(*idx)) {
            Log::error("Invalid index %0 for %1", *idx, masterName);
            return STATUS_FAILURE;
        }
        masterIndexed += *idx;
    }
    if (String const* idx = valueOf(properties, "slaveIdx")) {
        if (!isIndexRange(*idx)) {
            Log::error("Invalid index %0 for %1", *idx, slaveName);
            return STATUS_FAILURE;
        }
        slaveIndexed += *idx;
    }
    // Disconnecting needs no context and ends here. The manager gets names built in the same way
    // as for connecting, so a caller has to pass the same index properties that were used to
    // connect.
    if (what == Pairing::Disconnect)
        return manager->unregisterConnection(masterIndexed, exchangerId, slaveIndexed, direction);

    String context;
    if (constructContextString(masterMemento, properties, context) != STATUS_SUCCESS) {
        Log::error("Unable to register the connection (master:%0): invalid context", masterName);
        return STATUS_FAILURE;
    }
    // Used for the log messages only. Item 0 exists, because connecting with an empty id has
    // already been refused above.
    String exchangerName = exchangerId.getCount() > 2 ? exchangerId[2] : exchangerId[0];
    // The master point's context travels with the registration as tagged data.
    SharedPtr<DataPoint::ExtraData> masterContext(
        TAVO_NEW("MasterPoint Data", DataPoint::TaggedData, String("MasterPtCtxData"), context));
    if (!masterContext) {
        Log::error("Unable to register the connection (master:%0): out of memory", masterName);
        return STATUS_FAILURE;
    }
    Status status = manager->registerConnection(masterIndexed, exchangerId, slaveIndexed, direction, Modifiers::None(),
                                                static_cast<DataPoint::TaggedData const*>(masterContext.get()));
    // Only STATUS_FAILURE counts as a failure, here as in pairAll; the caller receives the
    // manager's status unchanged.
    if (status == STATUS_FAILURE)
        Log::error("Unable to register the connection (master:%0, slave:%1/%2)", masterName, exchangerName, slaveName);
    else
        Log::info("Connection successful: %0 to %1/%2", masterName, exchangerName, slaveName);
    return status;
}

Status SyncExchangerManagerTranslator::connect(ObjectPtr master, ObjectPtr slave, MementoData const& properties) {
    return pair(Pairing::Connect, master, slave, properties);
}

Status SyncExchangerManagerTranslator::disconnect(ObjectPtr master, ObjectPtr slave, MementoData const& properties) {
    return pair(Pairing::Disconnect, master, slave, properties);
}

Status SyncExchangerManagerTranslator::pairAll(Pairing what, List<Name> const& masters, List<Name> const& slaves,
                                               List<MementoData> const& properties, List<bool>* result) {
    int count = masters.getCount();
    char const* function = what == Pairing::Connect ? "Status SyncExchangerManagerTranslator::connectAll"
                                                    : "Status SyncExchangerManagerTranslator::disconnectAll";
    // All checks on the lists come before the first pair, so a mismatch in the counts leaves every
    // connection as it was.
    if (result == nullptr)
        return Log::report(STATUS_FAILURE, "result", function, __FILE__, __LINE__,
                           "Nothing was connected: nowhere to return the results");
    if (slaves.getCount() != count)
        return Log::report(STATUS_FAILURE, "slaveNames.getCount() == Count", function, __FILE__, __LINE__,
                           String::format("Nothing was connected: %0 masters but %1 slaves", count, slaves.getCount()));
    if (properties.getCount() != count)
        return Log::report(STATUS_FAILURE, "properties.getCount() == Count", function, __FILE__, __LINE__,
                           String::format("Nothing was connected: %0 masters but %1 property sets", count,
                                          properties.getCount()));
    for (int i = 0; i < count; ++i) {
        // Unlike in getAllMementos, any protocol will do here, so master and slave may live in
        // another process.
        ObjectPtr master = ObjectPtrsManager::getPointer(masters[i], ObjectPtrsManager::Protocol::ALL);
        ObjectPtr slave = ObjectPtrsManager::getPointer(slaves[i], ObjectPtrsManager::Protocol::ALL);
        // A failed pair does not stop the rest: three pairs of which the second fails give true,
        // false, true. The call itself still returns success, so callers have to read the results.
        result->pushBackItem(pair(what, master, slave, properties[i]) != STATUS_FAILURE);
    }
    return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::connectAll(List<Name> const& masters, List<Name> const& slaves,
                                                  List<MementoData> const& properties, List<bool>* result) {
    return pairAll(Pairing::Connect, masters, slaves, properties, result);
}

Status SyncExchangerManagerTranslator::disconnectAll(List<Name> const& masters, List<Name> const& slaves,
                                                     List<MementoData> const& properties, List<bool>* result) {
    return pairAll(Pairing::Disconnect, masters, slaves, properties, result);
}

// --- exchangers ---

Status SyncExchangerManagerTranslator::getSyncExchanger(List<String> const& id, ObjectPtr* out) {
    if (out == nullptr) return STATUS_FAILURE;
    *out = ObjectPtr();
    // A missing manager, an unknown id and an exchanger without a translator all give success with
    // an empty handle, so callers must test the handle and not just the status.
    if (manager == nullptr) return STATUS_SUCCESS;
    SyncExchanger* exchanger = manager->getSyncExchanger(id);
    if (exchanger != nullptr && exchanger->translator)
        *out = ObjectPtr(static_cast<Object const*>(exchanger->translator.get()));
    return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::createSyncExchanger(List<String> const& id, ObjectPtr* out) {
    // Checked before the request, so that no exchanger is created whose handle could not be
    // returned.
    if (out == nullptr || manager == nullptr) return STATUS_FAILURE;
    // The manager refuses types that are not plain names and creation while the model runs.
    if (manager->requestSyncExchanger(id) != STATUS_SUCCESS) return STATUS_FAILURE;
    // The request reports only a status, so the exchanger is fetched by the same id afterwards.
    SyncExchanger* exchanger = manager->getSyncExchanger(id);
    if (exchanger == nullptr) return STATUS_FAILURE;
    *out = exchanger->translator ? ObjectPtr(static_cast<Object const*>(exchanger->translator.get())) : ObjectPtr();
    return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::initSyncExchanger(ObjectPtr& exchangerPtr, SerializableInstance const& config,
                                                         ObjectPtr* out) {
    Object* held = config.get();
    // Asks for the held object as a SyncExchangerConfig. A null view, like an empty instance, is
    // reported below as an invalid argument.
    SyncExchangerConfig* configuration =
        held ? static_cast<SyncExchangerConfig*>(held->editAsObject(SyncExchangerConfig::getClassDescriptor())) : nullptr;
    if (!exchangerPtr || configuration == nullptr || manager == nullptr) {
        Log::error("I/O Manager: Unable to initialize I/O (invalid argument)");
        return STATUS_FAILURE;
    }
    // Runs before the manager gets the configuration, which initializeSyncExchanger then works
    // from.
    configuration->update();
    // The exchanger is reached through a pointer held by its translator, which works only within
    // this process. A handle without a local reference leaves translator and exchanger null and
    // ends in the failure below.
    Object const* local = exchangerPtr.getLocalReference();
    Object* viewed = local ? const_cast<Object*>(local)->editAsObject(SyncExchangerTranslator::getClassDescriptor()) : nullptr;
    SyncExchangerTranslator* translator = static_cast<SyncExchangerTranslator*>(viewed);
    SyncExchanger* exchanger = translator ? translator->exchanger : nullptr;
    if (exchanger == nullptr || manager->initializeSyncExchanger(exchanger, configuration) == STATUS_FAILURE) {
        LogDetail::logWith(1, "I/O Manager: Failed to initialize I/O %0",
                           StringizerDetail::makeStringizer(exchangerPtr.getName().getFullName()));
        return STATUS_FAILURE;
    }
    // Raised only once the manager has accepted the configuration, so a failed initialisation
    // announces no change.
    manager->raiseEventTimeStepChanged();
    if (exchanger == nullptr) return STATUS_FAILURE;
    // Sets the link from the exchanger's own translator back to the exchanger, the same link this
    // method follows to find the exchanger from a handle.
    if (exchanger->translator) exchanger->translator.edit()->exchanger = exchanger;
    // Checked before the start, so that a reported failure has started nothing.
    if (exchanger->getId().getCount() != 3)
        return Log::report(STATUS_FAILURE, "syncExchanger->getId().getCount() == 3",
                           "Status SyncExchangerManagerTranslator::initSyncExchanger", __FILE__, __LINE__,
                           String::format("An exchanger was not started: its id has %0 parts, not 3",
                                          exchanger->getId().getCount()));
    // Queued under the manager's lock; drained here, under that lock, while no step drains.
    if (manager->startSyncExchanger(*exchanger) != STATUS_SUCCESS) return STATUS_FAILURE;
    LogDetail::logWith(2, "I/O Manager: %0 is started", StringizerDetail::makeStringizer(exchanger->getId()[2]));
    if (out != nullptr)
        *out = exchanger->translator ? ObjectPtr(static_cast<Object const*>(exchanger->translator.get())) : ObjectPtr();
    return STATUS_SUCCESS;
}

namespace Tavo {

namespace {
// The one translator of this process. The attach and detach hooks below set and clear it without a
// lock, so they must not run at the same time.
SyncExchangerManagerTranslator* gProcessTranslator = nullptr;

void detachProcessTranslator(SyncExchangerManager&) {
    SyncExchangerManagerTranslator* translator = gProcessTranslator;
    // Cleared before the deletion, so the global never points to an object that is being
    // destroyed.
    gProcessTranslator = nullptr;
    if (translator != nullptr) safeDelete(translator);
}

void attachProcessTranslator(SyncExchangerManager& manager) {
    // Attaching again first removes the previous translator, which would otherwise be lost when
    // the global is overwritten.
    detachProcessTranslator(manager);
    gProcessTranslator = attachManagerTranslator(manager);
    if (gProcessTranslator == nullptr)
        Log::report(STATUS_FAILURE, "The exchange manager's translator cannot be made: its exchangers stay unreachable");
}
}  // namespace

bool installSubsystemExchangers() {
    // The hooks are added only when every factory entry was made; otherwise the result is false
    // and no translator will be attached.
    return registerSubsystemExchangers() && addManagerExtension({&attachProcessTranslator, &detachProcessTranslator});
}

SyncExchangerManagerTranslator* attachManagerTranslator(SyncExchangerManager& manager) {
    SyncExchangerManagerTranslator* translator = new (std::nothrow) SyncExchangerManagerTranslator();
    if (translator == nullptr) return nullptr;
    // The parent has to be set before the name, because the object is to be named as a child of
    // the manager. If naming fails, the half-made translator is taken out of the root and deleted,
    // and the caller gets null.
    translator->parent = static_cast<Object const*>(&manager);
    if (translator->setName(Name(String("translator"))) != STATUS_SUCCESS) {
        translator->unregisterFromRoot();
        delete translator;
        return nullptr;
    }
    // Until this line the manager is null, a state that the methods above test for before they use
    // it. The pointer is not owned, so the translator has to be detached before the manager goes
    // away.
    translator->manager = &manager;
    return translator;
}

}  // namespace Tavo
