/*
 * Runs the exchange between a model and its exchangers: life cycle, step passes, connection lists
 * and events. After initialize, beginSimulation starts the registered exchangers; the caller then
 * drives each step through waitForNextStep, beginNextStep, executeInputs and executeOutputs until
 * endSimulation. The step methods hold claimPass while they walk the registry or a connection
 * list, which keeps insertions and removals out. Events travel as commands: raiseEventLocal queues
 * one under the command lock and a later drain runs the callbacks, except that a pause runs them
 * directly.
 */
#include "dil/manager/SyncExchangerManager.h"

#include <new>
#include <thread>

#include "dil/connections/ConnectionFactory.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "dil/manager/ManagerCommands.h"
#include "dil/simcore/SoftwareClock.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/InstanceText.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/GenericEnumDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/SystemInit.h"
#include "system/File.h"
#include "system/Globals.h"
#include "dil/manager/ManagerLog.h"
#include "system/Excerpt.h"
#include "system/Log.h"
#include "system/Memory.h"
#include "system/Path.h"
#include "system/Posix.h"
#include "system/Thread.h"

using namespace Tavo;


namespace Tavo {

namespace SimEvents {
char const* const ModelPaused = "ModelPaused";
char const* const ModelResumed = "ModelResumed";
char const* const TimeStepChanged = "TimeStepChanged";
char const* const StepOverrun = "StepOverrun";
char const* const Overrun = "_overrun";
// These keys repeat the texts above, and the two must stay equal for a lookup by one to find an
// event entered under the other.
String const ModelPaused_t::key("ModelPaused");
String const ModelResumed_t::key("ModelResumed");
String const TimeStepChanged_t::key("TimeStepChanged");
String const StepOverrun_t::key("StepOverrun");
}  // namespace SimEvents

// --- ConnectionList ---

ConnectionList::~ConnectionList() { release(); }

// Frees the pointer array only. The connections themselves are deleted by clearAllConnections.
void ConnectionList::release() {
    Memory::release(items);
    items = nullptr;
    count = 0;
    capacity = 0;
}

// The list is emptied first, so other must be a different list, and a failed allocation leaves
// this one empty. One spare slot is added: copying 3 entries gives capacity 4, so the next append
// needs no allocation.
bool ConnectionList::copyFrom(ConnectionList const& other) {
    release();
    if (other.count == 0) return true;
    items = static_cast<Connection**>(Memory::allocateBuffer(sizeof(Connection*) * (other.count + 1)));
    if (items == nullptr) return false;
    for (int i = 0; i < other.count; ++i) items[i] = other.items[i];
    count = other.count;
    capacity = other.count + 1;
    return true;
}

bool ConnectionList::append(Connection* connection) {
    if (count == capacity) {
        // Capacity goes 0, 4, 8, 16; after a copy of 5 entries it goes from 6 to 12. The old array
        // is released only once the new one is filled, so a failed allocation leaves the list
        // unchanged.
        int grown = capacity < 4 ? 4 : capacity * 2;
        Connection** bigger = static_cast<Connection**>(Memory::allocateBuffer(sizeof(Connection*) * grown));
        if (bigger == nullptr) return false;
        for (int i = 0; i < count; ++i) bigger[i] = items[i];
        Memory::release(items);
        items = bigger;
        capacity = grown;
    }
    items[count++] = connection;
    return true;
}

int ConnectionList::indexOf(Connection const* connection) const {
    for (int i = 0; i < count; ++i)
        if (items[i] == connection) return i;
    return -1;
}

bool ConnectionList::remove(Connection* connection) {
    int at = indexOf(connection);
    if (at < 0) return false;
    // Closing the gap by shifting keeps the order of the rest, which is the order in which runPass
    // transfers them: {A, B, C} without A becomes {B, C}.
    for (int i = at; i + 1 < count; ++i) items[i] = items[i + 1];
    --count;
    return true;
}

// The replacement takes over the old position, so the transfer order does not change. Neither
// connection is deleted here.
bool ConnectionList::replace(Connection* old, Connection* replacement) {
    int at = indexOf(old);
    if (at < 0) return false;
    items[at] = replacement;
    return true;
}

// Exchanges the three fields without allocating, so it cannot fail.
void ConnectionList::swap(ConnectionList& other) {
    Connection** i = items;
    items = other.items;
    other.items = i;
    int c = count;
    count = other.count;
    other.count = c;
    c = capacity;
    capacity = other.capacity;
    other.capacity = c;
}

}  // namespace Tavo

// --- object ---

String const SyncExchangerManager::BASE_NAME("sync_exchanger_manager");
// The initialiser is there for its side effect: it builds the class descriptor during static
// initialisation.
bool SyncExchangerManager::registrator = SyncExchangerManager::getClassDescriptor() != nullptr;
bool SyncExchangerManager::SEM_SimulationMode::registrator =
    SyncExchangerManager::SEM_SimulationMode::getClassDescriptor() != nullptr;

String SyncExchangerManager::getSimulationModeName(int mode) {
    static char const* const names[] = {"Hardware synchronized", "Simulation", "Software synchronized",
                                        "Simulation with no data loss", "Simulation with low priority"};
    // Not_Set (-1) and values from Count upwards give an empty string; 2 gives "Software
    // synchronized".
    if (mode < 0 || mode >= SEM_SimulationMode::Count) return String();
    return String(names[mode]);
}

SyncExchangerManager::SyncExchangerManager()
    : mSyncExchangerMaster(nullptr), mSimulationState{0, 0}, mSimulationBegun(false), mRtaSimulationMode(false) {
    System::initialize();
    // A model executable links the manager as a static library: naming the clocks' registration
    // here keeps "softwareclock" available to it.
    Tavo::Clocks::SotfwareClockFactory::ensureRegistered();
    mDriverInterfaceManager.setExchangerGetter(
        Tavo::DriverInterfaceManager::ExchangerGetter(this, &SyncExchangerManager::getSyncExchanger));
}

SyncExchangerManager::~SyncExchangerManager() {
    clearAllConnections();
    // Commands never executed are deleted unexecuted; executed ones are deleted as a producer would.
    mCommands.discardAll();
    // clearAllConnections deleted the exchangers and cut the translators' links to them but left
    // the translators alive, so they are removed from the object tree and deleted here.
    for (int i = 0; i < mTranslators.getCount(); ++i) {
        mTranslators[i]->unregisterFromRoot();
        delete mTranslators[i];
    }
    mTranslators.clear();
    mCallbacks.clear();
}

// Deletes from the users down to the used: slaves, then connections, whose groups name exchangers,
// then the exchangers. It does not call stop(); that is done by endSimulation.
void SyncExchangerManager::clearAllConnections() {
    // The slaves go first: they drive exchangers of this registry.
    mSlaveTasks.clear();
    for (int i = 0; i < mOutputConnections.count; ++i) delete mOutputConnections.items[i];
    mOutputConnections.release();
    for (int i = 0; i < mInputConnections.count; ++i) delete mInputConnections.items[i];
    mInputConnections.release();
    mPendingInputs.release();
    mPendingOutputs.release();
    mConnectionMap.clear();
    for (auto& entry : syncExchangers) {
        if (entry.value == nullptr) continue;
        // The translator outlives its exchanger here, so its pointer is cleared before the delete.
        if (entry.value->translator) entry.value->translator.edit()->exchanger = nullptr;
        delete entry.value;
    }
    syncExchangers.clear();
    mSyncExchangerMaster = nullptr;
}

Status SyncExchangerManager::getCurrentThreadMode(ThreadModes* mode) {
    if (mode != nullptr) *mode = mThreadMode.mMode;
    return STATUS_SUCCESS;
}

Status SyncExchangerManager::setThreadMode(ThreadMode const& mode) {
    mThreadMode = mode;
    return STATUS_SUCCESS;
}

// Splits at semicolons and keeps empty parts: "a;b;" gives "a", "b" and "". An empty text gives
// one empty part, so the result has at least one element.
ExchangerId SyncExchangerManager::getExchangerID(String const& text) {
    ExchangerId id;
    int start = 0;
    int n = text.getCount();
    // The loop runs one past the last character so that the end of the text closes the final part;
    // i == n is tested first, before text[i] is read.
    for (int i = 0; i <= n; ++i) {
        if (i == n || text[i] == ';') {
            id.pushBackItem(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return id;
}

Descriptor const* SyncExchangerManager::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<SyncExchangerManager>(
        "SyncExchangerManager", &Object::getClassDescriptor, [](GenericDescriptor<SyncExchangerManager>& d) {
            d.structureType = true;
            // Callers in other processes use these names as text, getRemoteThreadMode among them,
            // so renaming one breaks those calls.
            d.addMethod("getCurrentThreadMode", MethodBuilder::create(&SyncExchangerManager::getCurrentThreadMode));
            d.addMethod("requestSyncExchanger", MethodBuilder::create(&SyncExchangerManager::requestSyncExchanger));
            d.addMethod("raiseEvent", MethodBuilder::create(&SyncExchangerManager::raiseEvent));
        });
}

Descriptor const* SyncExchangerManager::SEM_SimulationMode::getClassDescriptor() {
    static Descriptor const* cached = nullptr;
    if (cached != nullptr) return cached;
    // A descriptor already known under this name is reused before a new one is made. The values
    // count on from HardwareSync = 0, so Sim is 1 and Count is 5, the order that
    // getSimulationModeName's table follows.
    cached = Descriptors::get(String("SyncExchangerManager::SEM_SimulationMode"));
    if (cached == nullptr)
        cached = GenericEnumDescriptor<SEM_SimulationMode::Type>::getInstance(
            "SyncExchangerManager::SEM_SimulationMode",
            "Not_Set = -1, HardwareSync = 0, Sim, SoftwareSync, SimWNoDataLoss, SimWLowPrio, Count");
    return cached;
}

// --- life cycle and step ---

void SyncExchangerManager::initialize(GetDataPointFcn const& getDataPoint, ConnectionRegistrationFcn const& registration,
                                      ThreadMode const& threadMode, String const& simcoreName) {
    mGetDataPointFcn = getDataPoint;
    mConnectionRegistrationFcn = registration;
    mSimcoreName = simcoreName;
    mThreadMode = threadMode;
    ConnectionFactory::RegisterAllDataTypes();
}

void SyncExchangerManager::beginSimulation() {
    {
        mCommands.lock().acquire();
        // Commands queued before the start run first. An exchanger started through
        // startSyncExchanger is already marked, so the loop below does not start it twice.
        drainAsProducer();
        mCommands.lock().release();
    }
    for (auto& entry : syncExchangers) {
        SyncExchanger* exchanger = entry.value;
        if (exchanger == nullptr || exchanger->started) continue;
        exchanger->started = true;
        exchanger->start();
    }
    mSlaveTasks.startAll();
    // From here until endSimulation, destroySyncExchanger refuses.
    mSimulationBegun = true;
}

void SyncExchangerManager::endSimulation() {
    for (auto& entry : syncExchangers) {
        SyncExchanger* exchanger = entry.value;
        if (exchanger == nullptr || !exchanger->started) continue;
        // Clearing the flag lets a later beginSimulation start the exchanger again.
        exchanger->started = false;
        exchanger->stop();
    }
    mSlaveTasks.endAll();
    mSimulationBegun = false;
}

// Queued commands are processed before the wait, even when there is no master. Failure says only
// that nothing paces the step, so the caller must wait by other means.
Status SyncExchangerManager::waitForNextStep() {
    processRTCommands();
    if (mSyncExchangerMaster == nullptr) return STATUS_FAILURE;
    mSyncExchangerMaster->callWaitUntilNextStep();
    return STATUS_SUCCESS;
}

void SyncExchangerManager::beginNextStep() {
    claimPass();
    for (auto& entry : syncExchangers)
        if (entry.value != nullptr) entry.value->callBeginNextStep();
    releasePass();
}

// Returns the first exchanger in registry order that gives a reason for a lost link, or null. The
// pass is released before returning, so the pointer is good only as long as that exchanger is not
// destroyed.
SyncExchanger* SyncExchangerManager::findLostLink() {
    SyncExchanger* found = nullptr;
    claimPass();
    for (auto& entry : syncExchangers) {
        if (entry.value != nullptr && entry.value->linkLostReason() != nullptr) {
            found = entry.value;
            break;
        }
    }
    releasePass();
    return found;
}

// Transfers the connections in list order; the caller must hold the pass, as executeInputs and
// executeOutputs do.
void SyncExchangerManager::runPass(ConnectionList const& list, bool inputs) {
    int n = list.count;
    if (n == 0) return;
    for (int i = 0; i < n; ++i) {
        Connection* c = list.items[i];
        ConnectionGroup& g = c->getGroup();
        bool last = i == n - 1;
        // The flag is up only while the last connection of the list transfers, and only in that
        // connection's group. With connections a, b and c it is set on c's group during c's call.
        // It must be lowered afterwards, or the next pass would begin with it set.
        if (last) (inputs ? g.mPullsDone : g.mPushesDone) = true;
        if (inputs)
            c->pullFromSyncExchanger();
        else
            c->pushToSyncExchanger();
        if (last) (inputs ? g.mPullsDone : g.mPushesDone) = false;
    }
}

void SyncExchangerManager::executeInputs() {
    claimPass();
    runPass(mInputConnections, true);
    releasePass();
}

void SyncExchangerManager::executeOutputs() {
    claimPass();
    runPass(mOutputConnections, false);
    releasePass();
}

void SyncExchangerManager::postConnectionsDone() {
    for (auto& entry : syncExchangers)
        if (entry.value != nullptr) entry.value->onConnectionsDone();
}

void SyncExchangerManager::setIOSendAtStepEnd(bool value) {
    for (auto& entry : syncExchangers)
        if (entry.value != nullptr) entry.value->setIOSendAtStepEnd(value);
}

void SyncExchangerManager::setRunning(bool running, U64 stepNs) {
    mCommands.setRunning(running);
    String text;
    valueToString(stepNs, text);
    // A resume goes through the queue and is drained here, while a pause builds its command, runs
    // it on the calling thread and deletes it without queueing.
    if (running) {
        raiseEventLocal(String(SimEvents::ModelResumed), text);
        // The resume callbacks have run when this returns, whoever drains.
        mCommands.lock().acquire();
        drainAsProducer();
        mCommands.lock().release();
        return;
    }
    CallbackListPtr* found = mCallbacks.findValue(String(SimEvents::ModelPaused));
    // Having no callbacks for a pause is normal and ends the call quietly.
    if (found == nullptr || !*found) return;
    CallbackListPtr list = *found;
    SyncExchangerCommand* command = makeRaiseCommand(*list, text);
    if (command == nullptr) return;
    command->execute();
    delete command;
}

void SyncExchangerManager::setStepTime(unsigned stepTime) { setStepTime(stepTime, stepTime); }

// Announces the step on each call, even if neither value changed.
void SyncExchangerManager::setStepTime(unsigned stepTime, unsigned simulationTime) {
    mSimulationState.stepTime = stepTime;
    mSimulationState.simulationTime = simulationTime;
    raiseEventTimeStepChanged();
}

// --- events ---

SyncExchangerManager::CallbackListPtr SyncExchangerManager::registerEvent(String const& name,
                                                                          Descriptor const* payloadType) {
    // A slave thread's clock registers once its loop has begun, while the owner may already pass
    // raises on to this manager: the map changes under the lock that raises hold.
    LockScope scope(mCommands.lock());
    CallbackListPtr* found = mCallbacks.findValue(name);
    if (found != nullptr && *found) {
        // The first registration fixes the payload type of an event. Later ones must bring the
        // same descriptor pointer, where null stands for no payload, or they get an empty list
        // pointer.
        if ((*found)->payload_type == payloadType) return *found;
        auto shortName = [](Descriptor const* d) {
            return d == nullptr ? String("void") : Name(d->getName()).getShortName();
        };
        logAt(8, "SyncExchanger callback registration failed for %0, \n\t %1 is forced payload type, %2 is incompatible",
                       name, shortName((*found)->payload_type), shortName(payloadType));
        return CallbackListPtr();
    }
    CallbackList* made = new (std::nothrow) CallbackList();
    if (made == nullptr) return CallbackListPtr();
    made->payload_type = payloadType;
    CallbackListPtr list(made);
    mCallbacks.insertItem(name, list);
    return list;
}

Status SyncExchangerManager::registerCallbackAs(String const& name, Descriptor const* payloadType,
                                                EventCallback const& cb) {
    // Held until the callback is appended, because raiseEventLocal reads the list under this lock.
    // registerEvent takes it again, so the lock must let its holder re-enter.
    LockScope scope(mCommands.lock());
    CallbackListPtr list = registerEvent(name, payloadType);
    if (!list) return STATUS_FAILURE;
    // The event and its payload type stay registered even when the callback is refused here.
    if (!cb.isValid()) return STATUS_FAILURE;
    list->callbacks.pushBackItem(cb);
    return STATUS_SUCCESS;
}

SyncExchangerCommand* SyncExchangerManager::makeRaiseCommand(CallbackList& list, String const& payloadText) {
    return SyncExchangerRaiseEventCommand::fromText(list.callbacks, list.payload_type, payloadText);
}

// Queues the event for this manager's callbacks and passes it to the slaves under one hold of the
// lock. A name nobody registered here is not an error.
Status SyncExchangerManager::raiseEventLocal(String const& name, String const& payloadText) {
    mCommands.lock().acquire();
    CallbackListPtr* found = mCallbacks.findValue(name);
    // A raise the queue could not take (the real-time thread took none for its bound) reaches no
    // callback: the caller hears of it instead of a success.
    Status status = STATUS_SUCCESS;
    if (found != nullptr && *found) status = queueRTCommandAsync(makeRaiseCommand(**found, payloadText));
    // The slaves are told even if the local queue refused the event, so a failure can mean that
    // one side was still reached.
    if (mSlaveTasks.raiseEvent(name, payloadText) != STATUS_SUCCESS) status = STATUS_FAILURE;
    mCommands.lock().release();
    return status;
}

Status SyncExchangerManager::raiseEvent(String const& name, String const& payloadText) {
    // From outside only the model's run state may be announced, and a new step only with a period
    // the clocks can keep; "_overrun" and "StepOverrun" belong to the process itself.
    if (name == SimEvents::ModelPaused || name == SimEvents::ModelResumed) return raiseEventLocal(name, payloadText);
    if (name == SimEvents::TimeStepChanged) {
        Descriptor const* type = StepTimings::getClassDescriptor();
        Descriptor const* text = Descriptors::get(String("String"));
        // A record without both of its fields ("{}", a null) is no step record: decoded over two
        // different fillings, a field the payload does not set keeps each filling.
        StepTimings timings(~NanoSeconds{0}, ~NanoSeconds{0});
        // If the payload sets only stepTime, simulationTime keeps two different fillings and the
        // comparison below refuses it; if it sets both, the two records agree.
        StepTimings other(~NanoSeconds{0} - 1, ~NanoSeconds{0} - 1);
        bool decoded = type != nullptr && text != nullptr && !payloadText.isEmpty() &&
                       type->set(Instance(&timings, type), Instance(&payloadText, text)) != STATUS_FAILURE &&
                       type->set(Instance(&other, type), Instance(&payloadText, text)) != STATUS_FAILURE;
        if (!decoded || timings.stepTime != other.stepTime || timings.simulationTime != other.simulationTime) {
            logAt(4, "I/O Manager: the payload of %0 is no step record: '%1'", name, excerptOf(payloadText));
            return STATUS_FAILURE;
        }
        // The limits are applied to the decoded record, which is then written out again, so
        // callbacks receive the raised values rather than the sender's text. A step of 0 becomes
        // kMinStepNs.
        if (timings.stepTime < kMinStepNs) timings.stepTime = kMinStepNs;
        if (timings.simulationTime < kMinStepNs) timings.simulationTime = kMinStepNs;
        String clamped;
        instanceToString(Instance(&timings, StepTimings::getClassDescriptor()), clamped);
        return raiseEventLocal(name, clamped);
    }
    logAt(4, "I/O Manager: event %0 cannot be raised remotely", name);
    return STATUS_FAILURE;
}

void SyncExchangerManager::raiseEventTimeStepChanged() {
    StepTimings timings;
    timings.stepTime = mSimulationState.stepTime;
    timings.simulationTime = mSimulationState.simulationTime;
    String text;
    instanceToString(Instance(&timings, StepTimings::getClassDescriptor()), text);
    raiseEventLocal(String(SimEvents::TimeStepChanged), text);
    // While the model runs, waitForNextStep processes the queue. Otherwise that may not happen
    // soon, so the event is drained here and its callbacks have run on return.
    if (!isRunning()) {
        mCommands.lock().acquire();
        drainAsProducer();
        mCommands.lock().release();
    }
}

// An event out of range or a null callback is ignored without notice. Registering the same pair
// twice keeps two entries.
void SyncExchangerManager::registerRTHandler(RT_EVENT event, RT_Callback callback, void* context) {
    if (event < 0 || event >= RT_EVENT_MAX || callback == nullptr) return;
    mRTCallbacks[event].pushBackItem(RTHandler{callback, context});
}

List<SyncExchangerManager::RTHandler> const& SyncExchangerManager::getRTHandlers(RT_EVENT event) const {
    // An event out of range yields this shared empty list, so callers can walk the result without
    // a check.
    static List<RTHandler> const none;
    if (event < 0 || event >= RT_EVENT_MAX) return none;
    return mRTCallbacks[event];
}
