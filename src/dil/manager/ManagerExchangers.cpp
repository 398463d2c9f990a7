// The exchanger registry of SyncExchangerManager: factories, creation, initialisation, start.
#include <new>

#include "dil/exchangers/ExchangerTemplates.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "dil/manager/ManagerCommands.h"
#include "dil/manager/SyncExchangerManager.h"
#include "system/Globals.h"
#include "dil/manager/ManagerLog.h"
#include "system/Log.h"
#include "system/Path.h"
#include "system/Posix.h"

using namespace Tavo;

namespace {
// Globals hands the map back as a void pointer, so the type made here and the type smFactories
// casts to must stay the same.
void* makeFactoryMap() { return new (std::nothrow) SyncExchangerManager::FactoryMap(); }
}  // namespace

// The lookup by name runs on the first call only; later calls return the cached pointer. The
// allocation can yield null, so registerFactory and getSyncExchangerFactory both test the result.
SyncExchangerManager::FactoryMap* SyncExchangerManager::smFactories() {
    static FactoryMap* map = static_cast<FactoryMap*>(Globals::getOrCreate(String("gSyncExchangerFactoryList"), &makeFactoryMap));
    return map;
}

// Accepts ASCII letters, digits and underscores only: "can_0" passes, while "../x" fails at its
// first dot. Bytes of multi-byte characters fall outside the ranges and are refused too.
bool SyncExchangerManager::isValidExchangerType(String const& type) {
    if (type.isEmpty()) return false;
    for (int i = 0; i < type.getCount(); ++i) {
        char c = type[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Registering a type again replaces the pointer in place and does not delete the earlier factory.
// The name must pass the same check as a library name, so a registered type is one that
// getSyncExchangerFactory could also look for on disk.
bool SyncExchangerManager::registerFactory(String const& type, SyncExchangerAbstractFactory* factory) {
    FactoryMap* map = smFactories();
    if (map == nullptr || factory == nullptr || !isValidExchangerType(type)) return false;
    if (SyncExchangerAbstractFactory** present = map->findValue(type))
        *present = factory;
    else
        map->insertItem(type, factory);
    return true;
}

// Factories already in the map win; a library is loaded only for a type that is not there yet.
// Null means that the map is missing, the name is not plain, the library did not load, or loading
// it registered nothing under this type.
SyncExchangerAbstractFactory* SyncExchangerManager::getSyncExchangerFactory(String const& type) {
    FactoryMap* map = smFactories();
    if (map == nullptr) return nullptr;
    if (SyncExchangerAbstractFactory** found = map->findValue(type)) return *found;
    // Only a plain name may pick a library file, so an identifier from a peer cannot reach any
    // other path.
    if (!isValidExchangerType(type)) return nullptr;
    // For type "abc" this builds Drivers/libabc.so below the module path.
    Path library = Path::getModulePath();
    library.append(Path("Drivers"));
    library.append(Path(String("lib") + type + String(".so")));
    Posix::Lib lib;
    if (lib.load(library) == STATUS_FAILURE) return nullptr;
    // Loading a library runs its static initialisers, which can call registerFactory, so the same
    // lookup that failed above may succeed now.
    SyncExchangerAbstractFactory** found = map->findValue(type);
    return found ? *found : nullptr;
}

// One exchanger exists per unique id: asking again for a registered id returns the present object.
// The new one is built before the pass is claimed, so stepping is held up for the insertion alone,
// and a failed creation leaves the registry as it was.
SyncExchanger* SyncExchangerManager::createSyncExchanger(List<String> const& id) {
    String key = SyncExchanger::getUniqueID(id);
    if (SyncExchanger** found = syncExchangers.findValue(key)) return *found;
    SyncExchanger* made = createNewSyncExchanger(id);
    if (made == nullptr) return nullptr;
    // The stepping thread walks the registry in beginNextStep: never at the same time.
    claimPass();
    syncExchangers.insertItem(key, made);
    releasePass();
    return made;
}

// Builds the exchanger and its translator but does not register the exchanger; createSyncExchanger
// does that.
SyncExchanger* SyncExchangerManager::createNewSyncExchanger(List<String> const& id) {
    if (id.getCount() == 0) {
        Log::error("I/O Manager: No ID provided during Exchanger creation");
        return nullptr;
    }
    String const& type = id[0];
    // The log shows the third part when there is one: {"abc", "host", "body"} is logged as "body",
    // {"abc", "host"} as "abc".
    String const& display = id.getCount() >= 3 ? id[2] : id[0];
    SyncExchangerAbstractFactory* factory = getSyncExchangerFactory(type);
    if (factory == nullptr) {
        logAt(8, "I/O Manager: I/O of type %0 not available on this platform", type);
        return nullptr;
    }
    SyncExchanger* exchanger = factory->create(this, id);
    if (exchanger == nullptr) return nullptr;
    logAt(1, "I/O Manager: %0 created", display);
    SyncExchangerTranslator* translator = new (std::nothrow) SyncExchangerTranslator();
    // The translator is optional: if its allocation fails, the exchanger is still returned, and
    // for that reason discardExchanger and clearAllConnections test the pointer before using it.
    if (translator != nullptr) {
        translator->parent = static_cast<Object const*>(this);
        translator->setName(Name(SyncExchanger::getUniqueID(id) + String("/translator")));
        translator->exchanger = exchanger;
        exchanger->translator = translator;
        // The manager owns the translator through this list and deletes it in discardExchanger or
        // in its destructor.
        mTranslators.pushBackItem(translator);
    }
    return exchanger;
}

// Callable by name through the class descriptor. A request for an id that already exists succeeds
// without creating anything, because createSyncExchanger returns the registered object.
Status SyncExchangerManager::requestSyncExchanger(List<String> const& id) {
    // A peer's request: never while the model runs, and only for a type that is a plain name.
    if (isRunning()) {
        logAt(4, "I/O Manager: I/O %0 cannot be created while the simulation runs", SyncExchanger::getUniqueID(id));
        return STATUS_FAILURE;
    }
    // The count is tested first because id[0] needs at least one part.
    if (id.getCount() == 0 || !isValidExchangerType(id[0])) {
        logAt(8, "I/O Manager: invalid I/O type in %0", SyncExchanger::getUniqueID(id));
        return STATUS_FAILURE;
    }
    return createSyncExchanger(id) != nullptr ? STATUS_SUCCESS : STATUS_FAILURE;
}

SyncExchanger* SyncExchangerManager::getSyncExchanger(ExchangerId const& id) const {
    SyncExchanger* const* found = syncExchangers.findValue(SyncExchanger::getUniqueID(id));
    return found ? *found : nullptr;
}

Status SyncExchangerManager::destroySyncExchanger(List<String> const& id) {
    if (mSimulationBegun) {
        Log::error("I/O Manager: destroySyncExchanger refused while the simulation runs");
        return STATUS_FAILURE;
    }
    String key = SyncExchanger::getUniqueID(id);
    SyncExchanger** found = syncExchangers.findValue(key);
    if (found == nullptr) {
        Log::error("I/O Manager: destroySyncExchanger not found");
        return STATUS_FAILURE;
    }
    // This deletes the exchanger and removes its map entry, so found must not be used afterwards;
    // the log line below works from the local key.
    discardExchanger(*found);
    logAt(2, "I/O Manager: I/O %0 destroyed", key);
    return STATUS_SUCCESS;
}

// Takes an exchanger out of everything that refers to it and then deletes it. The order matters:
// slave, connections, registry, master pointer, stop, translator, and the object last, since the
// earlier steps still read its id, flags and links.
void SyncExchangerManager::discardExchanger(SyncExchanger* exchanger) {
    // A slave that drives it would step it after it is gone.
    mSlaveTasks.discardFor(exchanger);
    // Its connections go first: they name the exchanger's groups.
    for (int direction = 0; direction < 2; ++direction) {
        InOrOut::Type d = static_cast<InOrOut::Type>(direction);
        // The matches are gathered first because removing a connection while walking the live list
        // could shift entries under the index and skip one.
        List<Connection*> doomed;
        ConnectionList& live = listOf(d);
        for (int i = 0; i < live.count; ++i)
            if (live.items[i]->getGroup().mSyncExchanger == exchanger) doomed.pushBackItem(live.items[i]);
        for (int i = 0; i < doomed.getCount(); ++i) removeConnection(doomed[i], d);
    }
    String key = SyncExchanger::getUniqueID(exchanger->getId());
    SyncExchanger** registered = syncExchangers.findValue(key);
    // The pointer is compared as well as the key, so an unregistered exchanger with the same id
    // does not push out the registered one.
    if (registered != nullptr && *registered == exchanger) {
        claimPass();
        syncExchangers.removeValue(key);
        releasePass();
    }
    // waitForNextStep calls through this pointer, so it must not outlive the object.
    if (mSyncExchangerMaster == exchanger) mSyncExchangerMaster = nullptr;
    if (exchanger->started) {
        exchanger->started = false;
        exchanger->stop();
    }
    if (exchanger->translator) {
        SyncExchangerTranslator* translator = exchanger->translator.edit();
        // The back link is cut before the translator leaves the object tree, so it no longer leads
        // to an exchanger that is about to be deleted.
        translator->exchanger = nullptr;
        int at = mTranslators.findIndexOf(translator);
        if (at >= 0) mTranslators.removeItemAt(at);
        translator->unregisterFromRoot();
        delete translator;
    }
    delete exchanger;
}

void SyncExchangerManager::disableExchanger(SyncExchanger*& exchanger) {
    // An exchanger that could not be initialised must neither start nor step: it leaves the
    // registry (when it is this manager's) and is deleted.
    SyncExchanger** registered = syncExchangers.findValue(SyncExchanger::getUniqueID(exchanger->getId()));
    if (registered != nullptr && *registered == exchanger && !mSimulationBegun) discardExchanger(exchanger);
    // The parameter is a reference, so this clears the caller's own pointer, which may have named
    // the object just deleted.
    exchanger = nullptr;
}

Status SyncExchangerManager::getSyncExchangersTranslators(ListMap<String, String, LessThan<String>>& map) const {
    for (auto const& entry : syncExchangers)
        if (!map.contains(String("id"))) map.insertItem(String("id"), entry.index);
    return STATUS_SUCCESS;
}

// Checks the id and the factory, loads the configuration and passes on to the overload below. A
// missing id or factory leaves the exchanger and the caller's pointer untouched, whereas an
// unreadable file or a failed initialisation sets that pointer to null. Callers must test it after
// a failure.
Status SyncExchangerManager::initializeSyncExchanger(SyncExchanger*& exchanger, Path const& configFile) {
    if (exchanger == nullptr) return STATUS_FAILURE;
    ExchangerId exchangerId = exchanger->getId();
    if (exchangerId.getCount() == 0)
        return Log::report(STATUS_FAILURE, "exchangerId.getCount() > 0",
                           "Status SyncExchangerManager::initializeSyncExchanger(Tavo::SyncExchanger *&, const Path &)",
                           "SyncExchangerManager", 186,
                           String::format("an exchanger configured by %0 cannot start: it has no identifier", configFile));
    if (getSyncExchangerFactory(exchangerId[0]) == nullptr)
        return Log::report(STATUS_FAILURE, "factory",
                           "Status SyncExchangerManager::initializeSyncExchanger(Tavo::SyncExchanger *&, const Path &)",
                           "SyncExchangerManager", 190,
                           String::format("exchanger %0 cannot start: no driver library gives exchangers of type %1",
                                          SyncExchanger::getUniqueID(exchangerId), exchangerId[0]));
    // The cast selects the overload that takes a configuration; an empty path means initialising
    // without one.
    if (configFile.isEmpty()) return initializeSyncExchanger(exchanger, static_cast<SyncExchangerConfig const*>(nullptr));
    SyncExchangerConfig* config = loadExchangerConfigFromFile(configFile);
    if (config == nullptr) {
        // An exchanger left uninitialised must not run: refuse instead of reporting success.
        logAt(8, "I/O Manager: Configuration file (%0) invalid for exchanger of type %1", configFile, exchangerId[0]);
        disableExchanger(exchanger);
        return STATUS_FAILURE;
    }
    Status status = initializeSyncExchanger(exchanger, config);
    // The configuration lives only for the call above, so an exchanger must not keep a pointer to
    // it after its initialisation.
    delete config;
    return status;
}

// The execution mode decides the route: a separate task hands the exchanger to mSlaveTasks, and
// other modes initialise it here. Without a configuration a default ExecutionMode applies.
Status SyncExchangerManager::initializeSyncExchanger(SyncExchanger*& exchanger, SyncExchangerConfig const* config) {
    if (exchanger == nullptr) return STATUS_FAILURE;
    ExecutionMode mode = config != nullptr ? config->getDesiredExecutionMode() : ExecutionMode();
    if (mode.host == ExecutionMode::RUN_IN_SEPARATE_TASK) {
        // The slave replaces the caller's pointer (proxy or null); the target is kept here to be
        // disabled like any exchanger whose initialisation failed.
        SyncExchanger* target = exchanger;
        if (mSlaveTasks.initializeInSeparateTask(exchanger, *config) == STATUS_SUCCESS) return STATUS_SUCCESS;
        disableExchanger(target);
        exchanger = nullptr;
        return STATUS_FAILURE;
    }
    if (exchanger->initialize(this, config) == STATUS_FAILURE) {
        logAt(8, "I/O Manager: %0 initialization error. I/O is disabled.", exchanger->getId()[0]);
        disableExchanger(exchanger);
        return STATUS_FAILURE;
    }
    // Only one exchanger can pace the process thread, the one waitForNextStep blocks on. The first
    // keeps the role; a second is discarded although its own initialisation succeeded.
    if (mode.host == ExecutionMode::DRIVE_PROCESS_THREAD) {
        if (mSyncExchangerMaster != nullptr) {
            Log::debug("I/O Manager: a I/O running in DRIVE_PROCESS_THREAD has been already registered - Aborting.");
            disableExchanger(exchanger);
            return STATUS_FAILURE;
        }
        mSyncExchangerMaster = exchanger;
    }
    return STATUS_SUCCESS;
}

// Starts an exchanger through the command queue. The flag is raised before queueing, so a repeated
// call returns success without a second start command, and beginSimulation skips the exchanger.
Status SyncExchangerManager::startSyncExchanger(SyncExchanger& exchanger) {
    if (exchanger.started) return STATUS_SUCCESS;
    exchanger.started = true;
    SyncExchangerStartEvent* command = new (std::nothrow) SyncExchangerStartEvent(exchanger);
    if (command == nullptr) {
        exchanger.started = false;
        return STATUS_FAILURE;
    }
    // A start the queue dropped never runs: the exchanger is not marked started, or every later
    // start would be taken for a repeat and it would never run at all.
    if (queueAndApply(command) != STATUS_SUCCESS) {
        exchanger.started = false;
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}
