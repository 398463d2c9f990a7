#include "dil/manager/TavoSyncExchangerManager.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "dil/connections/Modifiers.h"
#include "dil/exchangers/SyncExchangerPriorities.h"
#include "dil/manager/ManagerExtensions.h"
#include "dil/manager/ManagerCommands.h"
#include "dil/manager/TavoRtModel.h"
#include "dil/manager/TavoExchangeManagerC.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "infrastructure/roots/MasterRoot.h"
#include "framework/reflection/SystemInit.h"
#include "system/File.h"
#include "dil/manager/ManagerLog.h"
#include "system/Log.h"

using namespace Tavo;

namespace {
// The source name that start-up's failed-check reports carry.
char const* const kSource = "Clients/quarn/TavoSimCore/TavoSyncExchangerManager";
Tavo::SharedPtr<BaseGlobalRoot> attachProcessRoot() { return GlobalRoot::attach(0); }
TavoSyncExchangerManager::RootAttachFn gRootAttach = &attachProcessRoot;
}  // namespace

// --- connections files ---

Status BaseSimCoreAdapter::loadSyncExchangerConnections(Path const& path, String const& format) {
    if (!FileSystem::fileExists(path)) return STATUS_FAILURE;
    SyncExchangerConnectionsList* decoded = loadConnectionsFile(path, format);
    if (decoded == nullptr) return STATUS_FAILURE;
    List<SyncExchangerConnections> ordered;
    orderByPriority(*decoded, ordered);
    delete decoded;
    for (int i = 0; i < ordered.getCount(); ++i) createExchanger(ordered[i]);
    Status status = STATUS_SUCCESS;
    for (int i = 0; i < ordered.getCount(); ++i)
        if (loadSyncExchangerConnections(ordered[i]) == STATUS_FAILURE) status = STATUS_FAILURE;
    mManager->postConnectionsDone();
    return status;
}

Status BaseSimCoreAdapter::createExchanger(SyncExchangerConnections const& record) {
    if (mManager->getSyncExchanger(record.id) != nullptr) return STATUS_SUCCESS;
    SyncExchanger* exchanger = mManager->createSyncExchanger(record.id);
    if (exchanger == nullptr) {
        logAt(8, "I/O Manager: Impossible to create I/O %0", record.id.isEmpty() ? String() : record.id[0]);
        return STATUS_FAILURE;
    }
    if (mManager->initializeSyncExchanger(exchanger, record.configFile) == STATUS_FAILURE || exchanger == nullptr) {
        logAt(8, "I/O Manager: Impossible to initialize I/O %0", record.id[0]);
        return STATUS_FAILURE;
    }
    return mManager->startSyncExchanger(*exchanger);
}

Status BaseSimCoreAdapter::loadSyncExchangerConnections(SyncExchangerConnections const& record) {
    if (loadConnections(record, record.inputs, InOrOut::INPUT) == STATUS_FAILURE) return STATUS_FAILURE;
    return loadConnections(record, record.outputs, InOrOut::OUTPUT);
}

Status BaseSimCoreAdapter::loadConnections(SyncExchangerConnections const& record, List<ConnectionDefinition> definitions,
                                           InOrOut::Type direction) {
    Status status = STATUS_SUCCESS;
    String type = record.id.isEmpty() ? String() : record.id[0];
    for (int i = 0; i < definitions.getCount(); ++i) {
        ConnectionDefinition const& d = definitions[i];
        Modifiers::None none;
        Modifiers::Modifier const& modifier = d.modifier ? *d.modifier : static_cast<Modifiers::Modifier const&>(none);
        DataPoint::QueryResult point = mManager->getQueryResultInProcess(DataPointInfo(d.dataInProcess, String()), direction);
        if (point.instance.getData() == nullptr) {
            logAt(8, "Connection point (%0) does not exist in the simulation. Skipping connection.", d.dataInProcess);
            continue;
        }
        if (mManager->registerConnection(d.dataInProcess, record.id, d.dataInExchanger, direction, modifier) ==
            STATUS_FAILURE) {
            logAt(8, "Registering connection failed for %0: %1 to %2", type, d.dataInProcess, d.dataInExchanger);
            status = STATUS_FAILURE;
        } else {
            logAt(1, "Connection registered for %0: %1 to %2", type, d.dataInProcess, d.dataInExchanger);
        }
    }
    return status;
}

void BaseSimCoreAdapter::initializeConnections() {
    loadSyncExchangerConnections(Path("connections.tavo"), String("text"));
    loadSyncExchangerConnections(Path("connections.json"), String("json"));
}

void BaseSimCoreAdapter::setModelResumed() {
    if (mManager != nullptr) mManager->raiseEventLocal(String(SimEvents::ModelResumed), String());
}

void BaseSimCoreAdapter::setModelPaused() {
    if (mManager != nullptr) mManager->raiseEventLocal(String(SimEvents::ModelPaused), String());
}

// --- the adapter ---

TavoSyncExchangerManager* gSyncExchangerManager = nullptr;

TavoSyncExchangerManager* getTavoSyncExchangerManager() { return gSyncExchangerManager; }

void TavoSyncExchangerManager::setRootAttach(RootAttachFn attach) {
    gRootAttach = attach != nullptr ? attach : &attachProcessRoot;
}

TavoSyncExchangerManager::TavoSyncExchangerManager()
    : mRtaMode(false), mSimMode(-1), mConnectionsDonePosted(false), mGlobalRoot(nullptr), mRtModel(nullptr),
      mOverrunCallback(nullptr) {}

TavoSyncExchangerManager::~TavoSyncExchangerManager() { uninitialize(); }

U32 TavoSyncExchangerManager::secondsToNs(double seconds) {
    if (std::isnan(seconds)) return 0;
    double ns = seconds * 1e9;
    if (ns <= 0.0) return 0;
    if (!(ns < 4294967295.0)) return 4294967295u;
    return static_cast<U32>(ns);
}

Status TavoSyncExchangerManager::initialize() {
    // A refused start attaches to no root (the log has said why).
    if (System::initialize() != STATUS_SUCCESS) return STATUS_FAILURE;
    Log::initializeMemDumpLogger();
    uninitialize();
    mGlobalRoot = new (std::nothrow) Tavo::SharedPtr<BaseGlobalRoot>(gRootAttach());
    if (mGlobalRoot == nullptr || !*mGlobalRoot)
        return Log::report(STATUS_FAILURE, "mGlobalRoot", "Status TavoSyncExchangerManager::initialize()", kSource, 14,
                           "the exchange manager cannot start: this process's root could not be made or registered "
                           "with the machine's root server");
    mRtModel = TavoRtModel::getRtModelInstance();
    Root* root = (*mGlobalRoot)->getAsRoot();
    if (root == nullptr)
        return Log::report(STATUS_FAILURE, "root", "Status TavoSyncExchangerManager::initialize()", kSource, 22,
                           "the exchange manager cannot start: the process's root holds no root object");
    root->saveInfosToFile();
    SyncExchangerManager* manager = new (std::nothrow) SyncExchangerManager();
    if (manager == nullptr)
        return Log::report(STATUS_FAILURE, "the exchange manager cannot start: no memory for the manager object");
    manager->parent = static_cast<Object const*>(root);
    manager->setName(Name(SyncExchangerManager::BASE_NAME));
    mManager = manager;
    mManager->mRtaSimulationMode = mRtaMode;
    mManager->mSimulationMode = (mSimMode >= 0 && mSimMode <= 4)
                                    ? static_cast<SyncExchangerManager::SEM_SimulationMode::Type>(mSimMode)
                                    : SyncExchangerManager::SEM_SimulationMode::Not_Set;
    mManager->initialize(SyncExchangerManager::GetDataPointFcn(this, &TavoSyncExchangerManager::getDataPoint),
                         SyncExchangerManager::ConnectionRegistrationFcn(this, &TavoSyncExchangerManager::connectionRegistration),
                         ThreadMode(ThreadMode::NON_BOLT, 0), String());
    if (Object* viewed = root->editAsObject(MasterRoot::getClassDescriptor())) {
        MasterRoot* master = static_cast<MasterRoot*>(viewed);
        mManager->registerCallback<unsigned long long>(String(SimEvents::ModelResumed), master, &MasterRoot::onModelResume);
        mManager->registerCallback<void>(String(SimEvents::ModelPaused), master, &MasterRoot::onModelPause);
    }
    Tavo::notifyManagerMade(*mManager);
    return STATUS_SUCCESS;
}

// Without a manager (start-up failed before it was made) the operations below do nothing.

void TavoSyncExchangerManager::beginSimulation() {
    if (mManager == nullptr) return;
    initializeConnections();
    mManager->setStepTime(secondsToNs(mTimeStep));
    mManager->optimizeAllConnections();
    mManager->beginSimulation();
}

void TavoSyncExchangerManager::onBeforeStep() {
    if (mManager == nullptr) return;
    mManager->waitForNextStep();
    mManager->beginNextStep();
    mManager->executeInputs();
}

void TavoSyncExchangerManager::onBeforeStepNoWait() {
    if (mManager == nullptr) return;
    mManager->beginNextStep();
    mManager->executeInputs();
}

void TavoSyncExchangerManager::onWaitBeforeNextStep() {
    if (mManager != nullptr) mManager->waitForNextStep();
}

int TavoSyncExchangerManager::onAfterStep() {
    if (mManager != nullptr) mManager->executeOutputs();
    return 1;
}

void TavoSyncExchangerManager::setRunning(bool running, U64 stepNs) {
    if (mManager == nullptr) return;
    if (running && !mConnectionsDonePosted) {
        mConnectionsDonePosted = true;
        mManager->postConnectionsDone();
    }
    mManager->setRunning(running, stepNs);
}

void TavoSyncExchangerManager::registerSyncExchangerOnOverrunDetectedCallBack(void (*callback)(void)) {
    if (callback == nullptr || mManager == nullptr) return;
    mManager->registerCallback<OverrunStats>(String(SimEvents::Overrun), this, &TavoSyncExchangerManager::onOverrunDetected);
    mOverrunCallback = callback;
}

void TavoSyncExchangerManager::onOverrunDetected(OverrunStats*) {
    if (mOverrunCallback != nullptr) mOverrunCallback();
}

void TavoSyncExchangerManager::uninitialize() {
    if (mManager != nullptr) {
        Tavo::notifyManagerDeleting(*mManager);
        mManager->unregisterFromRoot();
        delete mManager;
        mManager = nullptr;
    }
    if (mGlobalRoot != nullptr) {
        Tavo::SharedPtr<BaseGlobalRoot>* held = mGlobalRoot;
        mGlobalRoot = nullptr;
        delete held;
    }
}

DataPoint::QueryResult TavoSyncExchangerManager::getDataPoint(String const& name, InOrOut::Type direction) {
    return TavoRtModel_GetDataPoint(name, direction);
}

Status TavoSyncExchangerManager::connectionRegistration(ConnectionPoint const&, Connection*, InOrOut::Type) {
    return STATUS_FAILURE;
}

// --- the plain functions ---

extern "C" {

void TavoSyncExchangerManager_SystemInitialize(void) {
    if (gSyncExchangerManager == nullptr) gSyncExchangerManager = new (std::nothrow) TavoSyncExchangerManager();
}

void TavoSyncExchangerManager_SetRtaMode(uint8_t rtaMode) { gSyncExchangerManager->mRtaMode = rtaMode != 0; }

void TavoSyncExchangerManager_SetSimulationMode(int mode) { gSyncExchangerManager->mSimMode = mode; }

int TavoSyncExchangerManager_Initialize(void) {
    if (gSyncExchangerManager == nullptr) return 1;
    return gSyncExchangerManager->initialize() == STATUS_FAILURE ? 1 : 0;
}

void TavoSyncExchangerManager_SetTimeStep(double step) {
    if (gSyncExchangerManager->getManager() != nullptr)
        gSyncExchangerManager->getManager()->setStepTime(TavoSyncExchangerManager::secondsToNs(step));
    gSyncExchangerManager->setTimeStep(step);
}

void TavoSyncExchangerManager_Start(void) { gSyncExchangerManager->beginSimulation(); }

int TavoSyncExchangerManager_BeforeStep(void) {
    gSyncExchangerManager->onBeforeStep();
    return 0;
}

void TavoSyncExchangerManager_BeforeStepNoWait(void) { gSyncExchangerManager->onBeforeStepNoWait(); }

int TavoSyncExchangerManager_WaitBeforeNextStep(void) {
    gSyncExchangerManager->onWaitBeforeNextStep();
    return 0;
}

int TavoSyncExchangerManager_AfterStep(void) { return gSyncExchangerManager->onAfterStep(); }

void TavoSyncExchangerManager_SetRunning(uint8_t running, uint32_t stepNs) {
    gSyncExchangerManager->setRunning(running != 0, stepNs);
}

uint8_t TavoSyncExchangerManager_IsMasterConfigured(void) {
    SyncExchangerManager* manager = gSyncExchangerManager->getManager();
    return manager != nullptr && manager->getSyncExchangerMaster() != nullptr ? 1 : 0;
}

void TavoSyncExchangerManager_registerOnOverrunDetectedCallBack(void (*callback)(void)) {
    gSyncExchangerManager->registerSyncExchangerOnOverrunDetectedCallBack(callback);
}

int TavoSyncExchangerManager_LinkLost(char* text, unsigned size) {
    SyncExchangerManager* manager = gSyncExchangerManager != nullptr ? gSyncExchangerManager->getManager() : nullptr;
    SyncExchanger* lost = manager != nullptr ? manager->findLostLink() : nullptr;
    if (lost == nullptr) return 0;
    if (text != nullptr && size > 0) {
        String id = SyncExchanger::getUniqueID(lost->getId());
        String peer = lost->linkPeer();
        char const* why = lost->linkLostReason();
        snprintf(text, size, "I/O link %.*s with %.*s is lost: %s; its inputs keep the last values received",
                 id.getCount(), id.getBegin(), peer.getCount(), peer.getBegin(), why != nullptr ? why : "unknown cause");
    }
    return 1;
}

void TavoSyncExchangerManager_Uninitialize(void) {
    if (gSyncExchangerManager != nullptr) gSyncExchangerManager->uninitialize();
}

}  // extern "C"
