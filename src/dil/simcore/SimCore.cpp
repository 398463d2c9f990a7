/*
 * Builds the manager around a model and carries out each step of its simulation. initialize comes
 * first: it creates the manager that nearly all later calls go through, binds the manager's two
 * lookups to this core and starts overrun counting. initializeRun then sets the step time, finds
 * or makes a clock and begins the simulation, after which executeLoop waits, reads inputs, steps
 * the model and writes outputs. The display methods print what the step monitor gathered along the
 * way.
 */
#include "dil/simcore/SimCore.h"

#include <new>

#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/simcore/SoftwareClock.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "system/Log.h"

namespace {

// The configuration of the core's own clock: it drives the step thread.
class ClockConfig : public Tavo::SyncExchangerConfig {
public:
    ClockConfig() { syncExchangerMonitoring = false; }
    Tavo::ExecutionMode getDesiredExecutionMode() const override {
        return Tavo::ExecutionMode(Tavo::ExecutionMode::DRIVE_PROCESS_THREAD,
                                   Tavo::ExecutionMode::SYNCHRONOUS_WITH_MAIN_PROCESS, ThreadMode());
    }
};

// Taking F64 turns each timer figure into one type before it is formatted.
void timerLine(char const* format, F64 value) { Log::info(format, value); }

}  // namespace

// The comparison only provides an initialiser: evaluating it calls the getter during static
// initialisation, so the descriptor exists without anyone asking for it.
bool Sim::Model::registrator = Sim::Model::getClassDescriptor() != nullptr;

Descriptor const* Sim::Model::getClassDescriptor() {
    // A function-local static is built on first call, so the getter also works when another file's
    // static initialiser runs before registrator's.
    static ClassDescriptorCache cache;
    return cache.get<Sim::Model>("Sim::Model", nullptr, [](GenericDescriptor<Sim::Model>&) {});
}

SimCore::SimCore()
    : mModel(nullptr), mSyncExchangerManager(nullptr), monitoringEnabled(false), mClockExchanger(nullptr) {}

SimCore::~SimCore() {
    if (mSyncExchangerManager != nullptr) {
        mSyncExchangerManager->unregisterFromRoot();
        delete mSyncExchangerManager;
        mSyncExchangerManager = nullptr;
    }
    stepMonitor.disableMonitoring();
}

Status SimCore::initialize(Sim::Model* model, ThreadMode const& threadMode, String const& name) {
    mModel = model;
    mThreadMode = threadMode;
    String managerName(name);
    // The slash is added only after a real name: "core" gives "core/" plus BASE_NAME, while an
    // empty name gives BASE_NAME alone. The manager's own initialize below receives the bare name.
    if (!name.isEmpty()) managerName += String("/");
    managerName += SyncExchangerManager::BASE_NAME;
    SyncExchangerManager* manager = new (std::nothrow) SyncExchangerManager();
    if (manager == nullptr) return STATUS_SUCCESS;
    Tavo::SharedPtr<BaseGlobalRoot> holder = BaseGlobalRoot::getGlobalRoot();
    if (holder) manager->parent = static_cast<Object const*>(holder->getAsRoot());
    manager->setName(Name(managerName));
    mSyncExchangerManager = manager;
    // Both delegates point at this core, not at the model, so replaceDelegates can redirect them
    // later without setting up the manager again.
    SyncExchangerManager::GetDataPointFcn lookup(this, &SimCore::getDataPointFromModel);
    SyncExchangerManager::ConnectionRegistrationFcn registration(this, &SimCore::connectionRegistrationFromModel);
    manager->initialize(lookup, registration, mThreadMode, name);
    // The model itself is the receiver, so it must outlive the manager's use of this callback.
    if (mModel != nullptr)
        manager->registerCallback<OverrunStats>(String(Tavo::SimEvents::StepOverrun), mModel,
                                                &Sim::Model::onOverrunDetected);
    stepMonitor.initialize(*manager);
    // Overruns are counted from here on, whether or not enableMonitoring is ever called; that is
    // why displayResults prints them in both cases.
    stepMonitor.enableOverrunMonitoring();
    stepMonitor.resetOverrunStats();
    return STATUS_SUCCESS;
}

void SimCore::run() {
    Default actions;
    body(actions);
    for (;;) Thread::sleep(1000);  // unreachable: the default loop never ends
}

// The manager's master wins over the exchanger given to setClockExchanger. Null means neither
// exists, which is initializeRun's cue to make a software clock.
Tavo::SyncExchanger* SimCore::getClockExchanger() const {
    if (mSyncExchangerManager != nullptr && mSyncExchangerManager->getSyncExchangerMaster() != nullptr)
        return mSyncExchangerManager->getSyncExchangerMaster();
    return mClockExchanger;
}

void SimCore::initializeClock() {
    Tavo::Clocks::SotfwareClockFactory::ensureRegistered();
    List<String> id;
    id.pushBackItem(String("softwareclock"));
    id.pushBackItem(String("bolt"));
    id.pushBackItem(String("hardsync"));
    ClockConfig config;
    Tavo::SyncExchanger* clock = mSyncExchangerManager->createSyncExchanger(id);
    // The run goes on without a clock: executeLoop then has no exchanger to wait on and starts
    // each step straight after the last.
    if (clock == nullptr) return;
    if (mSyncExchangerManager->initializeSyncExchanger(clock, &config) != STATUS_FAILURE)
        Log::debug("SimCore : Internal software clock has been setup");
}

// Needs both a manager and a model, since the step time is read from the model here. The step time
// is set before the clock is created and the simulation begins.
void SimCore::initializeRun() {
    NanoSeconds step = mModel->timeStep;
    mSyncExchangerManager->setStepTime(step);
    if (getClockExchanger() == nullptr) initializeClock();
    mSyncExchangerManager->beginSimulation();
    // A pause and a resume restart a software clock's grid now.
    mSyncExchangerManager->setRunning(false, step);
    mSyncExchangerManager->setRunning(true, step);
    // Sends the starting values before any step has run, so three steps make four output passes.
    mSyncExchangerManager->executeOutputs();
}

void SimCore::uninitializeRun() { mSyncExchangerManager->setRunning(false, mModel->timeStep); }

void SimCore::executeLoop() {
    SyncExchangerManager& m = *mSyncExchangerManager;
    if (m.getSyncExchangerMaster() != nullptr) {
        m.waitForNextStep();
    } else {
        // This branch never reaches waitForNextStep, so the queued commands are drained explicitly
        // before the wait.
        m.processRTCommands();
        if (mClockExchanger != nullptr) mClockExchanger->callWaitUntilNextStep();
    }
    m.beginNextStep();
    m.executeInputs();
    // Stands between inputs and outputs so that what is sent reflects the inputs read in this same
    // step.
    stepModel();
    m.executeOutputs();
    stepMonitor.stepDone();
}

// Repeats executeLoop's sequence with timers around it, so a change of order in one belongs in the
// other. beginNextStep and the model's step have no timer of their own: with STEP 1000 us, WAIT
// 700, INPUTS 50 and OUTPUTS 50, they took about 200 us together.
void SimCore::executeMonitoredLoop() {
    typedef StepMonitor::TimerId T;
    SyncExchangerManager& m = *mSyncExchangerManager;
    // The whole step is timed too, so the STEP figures mean something.
    stepMonitor.startTimer(T::STEP);
    stepMonitor.startTimer(T::WAIT);
    if (m.getSyncExchangerMaster() != nullptr) {
        m.waitForNextStep();
    } else {
        m.processRTCommands();
        if (mClockExchanger != nullptr) mClockExchanger->callWaitUntilNextStep();
    }
    stepMonitor.stopTimer(T::WAIT);
    m.beginNextStep();
    stepMonitor.startTimer(T::INPUTS);
    m.executeInputs();
    stepMonitor.stopTimer(T::INPUTS);
    stepModel();
    stepMonitor.startTimer(T::OUTPUTS);
    m.executeOutputs();
    stepMonitor.stopTimer(T::OUTPUTS);
    stepMonitor.stopTimer(T::STEP);
    stepMonitor.stepDone();
}

void SimCore::enableMonitoring() {
    monitoringEnabled = true;
    stepMonitor.enableMonitoring();
}

void SimCore::disableMonitoring() {
    monitoringEnabled = false;
    stepMonitor.disableMonitoring();
}

void SimCore::displayTimerResult(StepMonitor::TimerId::Type id) {
    Log::info("#     %0 timer  ", StepMonitor::timerName(id));
    timerLine("#            Average    : %0 us", stepMonitor.getTimerAverage(id));
    timerLine("#            Max        : %0 us", stepMonitor.getTimerMax(id));
    timerLine("#            Min        : %0 us", stepMonitor.getTimerMin(id));
    Log::info("# -----------------------------------------");
}

void SimCore::displayAllTimerResult() {
    displayTimerResult(StepMonitor::TimerId::STEP);
    displayTimerResult(StepMonitor::TimerId::WAIT);
    displayTimerResult(StepMonitor::TimerId::INPUTS);
    displayTimerResult(StepMonitor::TimerId::OUTPUTS);
}

void SimCore::displayOverrunResults() {
    Log::info("#     Overrun Stats :");
    Log::info("#            Total      : %0 ", stepMonitor.getOverrunsCount());
    Log::info("#            First      : %0 ", stepMonitor.getFirstOverrunStep());
    Log::info("#            Last       : %0 ", stepMonitor.getLastOverrunStep());
    Log::info("#            Average    : %0 ", stepMonitor.getAverageOverrunStep());
}

void SimCore::displayResults() {
    static char const frame[] = "#########################################################################################";
    // sizeof counts the terminating null: 89 characters plus one.
    static_assert(sizeof frame == 90, "the frame is 89 characters");
    Log::info(frame);
    Log::info("####                                  Monitoring Results                             ####");
    Log::info(frame);
    if (monitoringEnabled) displayAllTimerResult();
    displayOverrunResults();
    Log::info(frame);
}

// Passes on a changed model timeStep. It also sets the manager running, so it ends a pause.
void SimCore::synchronizeStepTime() {
    mSyncExchangerManager->setStepTime(mModel->timeStep);
    mSyncExchangerManager->setRunning(true, mModel->timeStep);
}

// Only the manager's running state changes; the loop's own condition is not touched.
void SimCore::pause() {
    if (mModel != nullptr) mSyncExchangerManager->setRunning(false, mModel->timeStep);
}

void SimCore::setThreadMode(ThreadMode mode) {
    // Kept here as well because body opens its thread scope from this member. That scope holds a
    // reference and tests the mode again on leaving, so a change during the loop could unbalance
    // entering and leaving high-performance mode.
    mThreadMode = mode;
    if (mSyncExchangerManager != nullptr) mSyncExchangerManager->setThreadMode(mode);
}

void SimCore::setOverrunDetectionStartStep(U64 const& steps) {
    Log::info("SimCore: Overrun first step detection set to %0", steps);
    stepMonitor.setOverrunDetectionStartStep(steps);
}

Tavo::DataPoint::QueryResult SimCore::getDataPointFromModel(String const& name, Tavo::InOrOut::Type direction) {
    // Tested on every call, so a replacement made after initialize takes effect at once.
    if (mDataPointOverride.isValid()) return mDataPointOverride(name, direction);
    if (mModel == nullptr) return Tavo::DataPoint::QueryResult();
    return mModel->getDataPointInstance(name, direction);
}

Status SimCore::connectionRegistrationFromModel(Tavo::ConnectionPoint const& point, Tavo::Connection* connection,
                                                Tavo::InOrOut::Type direction) {
    if (mRegistrationOverride.isValid()) return mRegistrationOverride(point, connection, direction);
    // Sim::Model has no hook for registrations, so without an override there is nobody to accept
    // the connection.
    return STATUS_FAILURE;
}

void SimCore::replaceDelegates(SyncExchangerManager::GetDataPointFcn const& getDataPoint,
                               SyncExchangerManager::ConnectionRegistrationFcn const& registration) {
    mDataPointOverride = getDataPoint;
    mRegistrationOverride = registration;
}
