// SyncExchangerManager: the I/O manager of a model process (or of a simulation core). It owns the
// exchangers (by unique id "a;b;c"), the input and output connection lists between the model and
// them, the real-time command queue, the named events and the choice of the clock exchanger, and
// it runs one step as: waitForNextStep (drain the commands, wait on the clock), beginNextStep,
// executeInputs, the model's outputs, executeOutputs.
//
// Reflected as "SyncExchangerManager" with the remote methods "getCurrentThreadMode",
// "requestSyncExchanger" and "raiseEvent". Remote callers cannot create exchangers while the model
// runs, exchanger types are restricted to [A-Za-z0-9_]+, and only "ModelPaused", "ModelResumed"
// and "TimeStepChanged" (its step clamped to kMinStepNs) may be raised from outside.
//
// Thread-safety: the step operations run on one thread (the stepping thread) and take no lock.
// Every other thread changes what the step runs only through commands, which the command queue
// (CommandQueue.h) hands to one drainer at a time; the stepping thread's list passes and the
// registry changes take the queue's pass exclusion, so no list is swapped while a pass walks it
// (remote creation is refused while the model runs).
// Exchangers that ask for a separate task run in slave threads (mSlaveTasks): begun and ended with
// the simulation, given every event raised here, deleted before the exchangers they drive.
// Ownership: the manager owns its exchangers, the connections of its lists, its translators and
// its slave threads.
#pragma once

#include <atomic>
#include <cstring>
#include <type_traits>

#include "dil/connections/Connection.h"
#include "dil/datapoints/ConnectionPoint.h"
#include "dil/datapoints/DataPointInfo.h"
#include "dil/datapoints/ExtraData.h"
#include "dil/datapoints/QueryResult.h"
#include "dil/exchangers/ExchangerTemplates.h"
#include "dil/exchangers/StepRecords.h"
#include "dil/exchangers/SyncExchanger.h"
#include "dil/exchangers/ThreadModes.h"
#include "dil/manager/DriverInterface.h"
#include "dil/manager/CommandQueue.h"
#include "dil/simcore/SlaveTasks.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Object.h"
#include "system/Delegate.h"
#include "system/HashMap.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/Lock.h"
#include "system/RefCounted.h"
#include "system/SharedPtr.h"
#include "system/String.h"

class Descriptor;
class GenericTypeHandlerBase;

namespace Tavo {

// A list the stepping thread walks; replaced as a whole (three words) by a command.
struct ConnectionList {
    ConnectionList() : items(nullptr), count(0), capacity(0) {}
    ~ConnectionList();
    ConnectionList(ConnectionList const&) = delete;
    ConnectionList& operator=(ConnectionList const&) = delete;

    // Copies other's content (false on no memory, this left empty).
    bool copyFrom(ConnectionList const& other);
    bool append(Connection* connection);
    // Removes the first occurrence; false when absent.
    bool remove(Connection* connection);
    // The first occurrence of old becomes replacement; false when absent.
    bool replace(Connection* old, Connection* replacement);
    int indexOf(Connection const* connection) const;
    void swap(ConnectionList& other);
    void release();

    Connection** items;
    int count;
    int capacity;
};

namespace SimEvents {
// The keys of the step events with their payload types.
struct ModelPaused_t {
    typedef void Payload;
    static String const key;  // "ModelPaused"
};
struct ModelResumed_t {
    typedef U64 Payload;  // the model's step in nanoseconds
    static String const key;  // "ModelResumed"
};
struct TimeStepChanged_t {
    typedef StepTimings Payload;
    static String const key;  // "TimeStepChanged"
};
struct StepOverrun_t {
    typedef OverrunStats Payload;
    static String const key;  // "StepOverrun"
};
extern char const* const ModelPaused;
extern char const* const ModelResumed;
extern char const* const TimeStepChanged;
extern char const* const StepOverrun;
extern char const* const Overrun;  // "_overrun"
}  // namespace SimEvents

}  // namespace Tavo

// A callback of an event: an object and one of its member functions, called with the payload.
struct EventCallback {
    EventCallback() : object(nullptr), thunk(nullptr), member() {}
    void operator()(void* payload) const {
        if (thunk != nullptr) thunk(*this, payload);
    }
    bool isValid() const { return thunk != nullptr; }

    template <class T, class C>
    static EventCallback make(C* target, void (C::*method)(T*)) {
        return makeWith<C, void (C::*)(T*)>(target, method, [](EventCallback const& self, void* payload) {
            (static_cast<C*>(self.object)->*self.methodAs<void (C::*)(T*)>())(static_cast<T*>(payload));
        });
    }
    // A member function that ignores the payload.
    template <class C>
    static EventCallback make(C* target, void (C::*method)()) {
        return makeWith<C, void (C::*)()>(target, method, [](EventCallback const& self, void*) {
            (static_cast<C*>(self.object)->*self.methodAs<void (C::*)()>())();
        });
    }

    void* object;
    void (*thunk)(EventCallback const&, void*);
    alignas(void*) unsigned char member[2 * sizeof(void*)];

private:
    template <class M>
    M methodAs() const {
        M method;
        std::memcpy(&method, member, sizeof method);
        return method;
    }
    template <class C, class M>
    static EventCallback makeWith(C* target, M method, void (*thunk)(EventCallback const&, void*)) {
        static_assert(sizeof(M) <= sizeof(member), "member function pointer too large");
        EventCallback cb;
        if (target == nullptr || method == nullptr) return cb;
        cb.object = target;
        std::memcpy(cb.member, &method, sizeof method);
        cb.thunk = thunk;
        return cb;
    }
};

class SyncExchangerManager : public Object {
public:
    typedef Delegate<Tavo::DataPoint::QueryResult(String const&, Tavo::InOrOut::Type)> GetDataPointFcn;
    typedef Delegate<Status(Tavo::ConnectionPoint const&, Tavo::Connection*, Tavo::InOrOut::Type)>
        ConnectionRegistrationFcn;
    typedef ListMap<String, Tavo::SyncExchanger*, LessThan<String>> ExchangerMap;
    typedef ListMap<String, Tavo::SyncExchangerAbstractFactory*, LessThan<String>> FactoryMap;

    struct SEM_SimulationMode {
        enum Type : I32 { Not_Set = -1, HardwareSync = 0, Sim, SoftwareSync, SimWNoDataLoss, SimWLowPrio, Count };
        SEM_SimulationMode() : data(Not_Set) {}
        SEM_SimulationMode(Type value) : data(value) {}
        static Descriptor const* getClassDescriptor();
        static bool registrator;
        Type data;
    };
    // The display name of a mode (empty for Not_Set and out of range).
    static String getSimulationModeName(int mode);

    struct SimulationState {
        U32 stepTime;
        U32 simulationTime;
    };

    class CallbackList : public Tavo::RefCounted {
    public:
        CallbackList() : payload_type(nullptr) {}
        List<EventCallback> callbacks;
        Descriptor const* payload_type;
    };
    typedef Tavo::SharedPtr<CallbackList> CallbackListPtr;

    // A real-time raiser bound to one event's callbacks.
    template <class T>
    struct EventRTRaiser {
        EventRTRaiser() : callbacks(nullptr) {}
        void raise(T* payload) const {
            if (callbacks == nullptr) return;
            for (int i = 0; i < callbacks->getCount(); ++i) (*callbacks)[i](payload);
        }
        List<EventCallback> const* callbacks;
    };

    // Real-time handlers: plain functions with a context, one list per event.
    enum RT_EVENT { RT_EVENT_OVERRUN = 0, RT_EVENT_MAX = 1 };
    typedef void (*RT_Callback)(void* context);
    struct RTHandler {
        RT_Callback callback;
        void* context;
    };

    static String const BASE_NAME;
    // Allowed bounds of a step raised by name (ns).
    static constexpr U32 kMinStepNs = 1000;

    SyncExchangerManager();
    ~SyncExchangerManager() override;
    SyncExchangerManager(SyncExchangerManager const&) = delete;
    SyncExchangerManager& operator=(SyncExchangerManager const&) = delete;

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();
    static bool registrator;

    // --- object, ids, thread mode ---
    Status getCurrentThreadMode(ThreadModes* mode);
    Status setThreadMode(ThreadMode const& mode);
    ThreadMode const& getThreadMode() const { return mThreadMode; }
    static Tavo::ExchangerId getExchangerID(String const& text);
    void clearAllConnections();

    // --- life cycle and step ---
    void initialize(GetDataPointFcn const& getDataPoint, ConnectionRegistrationFcn const& registration,
                    ThreadMode const& threadMode, String const& simcoreName);
    void beginSimulation();
    void endSimulation();
    Status waitForNextStep();
    void beginNextStep();
    void executeInputs();
    void executeOutputs();
    void postConnectionsDone();
    void setIOSendAtStepEnd(bool value);
    void setRunning(bool running, U64 stepNs);
    bool isRunning() const { return mCommands.isRunning(); }
    // Sets step and simulation time (ns) and raises "TimeStepChanged".
    void setStepTime(unsigned stepTime);
    void setStepTime(unsigned stepTime, unsigned simulationTime);
    SimulationState const& getSimulationState() const { return mSimulationState; }

    // --- exchangers ---
    static FactoryMap* smFactories();
    // Registers a factory under a type (replacing an earlier one); false for an invalid type.
    static bool registerFactory(String const& type, Tavo::SyncExchangerAbstractFactory* factory);
    // A type may name a driver library only when it is [A-Za-z0-9_]+.
    static bool isValidExchangerType(String const& type);
    Tavo::SyncExchangerAbstractFactory* getSyncExchangerFactory(String const& type);
    Tavo::SyncExchanger* createSyncExchanger(List<String> const& id);
    Tavo::SyncExchanger* createNewSyncExchanger(List<String> const& id);
    // Remote: -1 while the model runs or for a type that is not [A-Za-z0-9_]+.
    Status requestSyncExchanger(List<String> const& id);
    Tavo::SyncExchanger* getSyncExchanger(Tavo::ExchangerId const& id) const;
    // Removes, stops and deletes an exchanger and every connection of its groups; -1 when unknown.
    Status destroySyncExchanger(List<String> const& id);
    // A failed initialisation deletes the exchanger (it would otherwise be started and stepped
    // uninitialised) and nulls the caller's pointer. An exchanger that asks for a separate task
    // gets a slave thread, and the caller's pointer becomes its proxy.
    Status initializeSyncExchanger(Tavo::SyncExchanger*& exchanger, Path const& configFile);
    Status initializeSyncExchanger(Tavo::SyncExchanger*& exchanger, Tavo::SyncExchangerConfig const* config);
    Status startSyncExchanger(Tavo::SyncExchanger& exchanger);
    ExchangerMap const& getSyncExchangers() const { return syncExchangers; }
    // The first exchanger whose link with its peer is lost (its linkLostReason), or null. On the
    // stepping thread, between passes.
    Tavo::SyncExchanger* findLostLink();
    // Adds ("id", the first exchanger's id text) when "id" is not yet a key.
    Status getSyncExchangersTranslators(ListMap<String, String, LessThan<String>>& map) const;
    Tavo::SyncExchanger* getSyncExchangerMaster() const { return mSyncExchangerMaster; }
    // The slave threads of the exchangers that run in a separate task.
    Sim::SlaveTasks const& getSlaveTasks() const { return mSlaveTasks; }

    // --- connections ---
    // The model's point of that name and direction (the model's lookup, then the secondary ones).
    Tavo::DataPoint::QueryResult getQueryResultInProcess(DataPointInfo const& info, Tavo::InOrOut::Type direction);
    // The model's connection point of that name and direction, the point's index range applied;
    // a null address when the model has no such point.
    Tavo::ConnectionPoint getConnectionPointInProcess(DataPointInfo const& info, Tavo::InOrOut::Type direction);
    // The exchanger's point, with the direction seen from the exchanger.
    Tavo::DataPoint::QueryResult getQueryResultInExchanger(Tavo::SyncExchanger& exchanger,
                                                           DataPointInfo const& info,
                                                           Tavo::InOrOut::Type direction);
    static String registrationKey(String const& dataInProcess, Tavo::ExchangerId const& exchangerId,
                                  String const& dataInExchanger);
    // Joins a model point and an exchanger point with connections; -1 (nothing left behind) on
    // any failure, 0 also when the key is already registered. The model point's context text is
    // that of `masterContext` when one is given (the translator's "MasterPtCtxData"), else that of
    // the tagged data its lookup returns.
    Status registerConnection(String const& dataInProcess, Tavo::ExchangerId const& exchangerId,
                              String const& dataInExchanger, Tavo::InOrOut::Type direction,
                              Tavo::Modifiers::Modifier const& modifier,
                              Tavo::DataPoint::TaggedData const* masterContext = nullptr);
    // The remote forms: the direction as a number, the modifier as JSON text (empty: none).
    Status remoteRegisterConnection(String const& dataInProcess, List<String> const& exchangerId,
                                    String const& dataInExchanger, int direction);
    Status remoteRegisterConnectionWithModifier(String const& dataInProcess, List<String> const& exchangerId,
                                                String const& dataInExchanger, int direction, String const& modifier);
    // A driver interface's buffered copy of an exchanger point ("...DriverInterface{a;b}/name").
    // The exchanger is the one the braces name (an identifier means one buffer, whoever asks).
    Tavo::ConnectionPoint getConnectionPointInDriverInterface(DataPointInfo const& info, Tavo::InOrOut::Type direction);
    Tavo::DriverInterfaceManager& getDriverInterfaceManager() { return mDriverInterfaceManager; }
    Status unregisterConnection(String const& dataInProcess, Tavo::ExchangerId const& exchangerId,
                                String const& dataInExchanger, Tavo::InOrOut::Type direction);
    bool isConnectionRegistered(String const& key) const { return mConnectionMap.findValue(key) != nullptr; }
    // List changes (a command; executed at once while not running). A registration delegate that
    // takes the connection (any result but -1) owns and counts it: the manager leaves it alone.
    Status addConnection(Tavo::Connection* connection, Tavo::InOrOut::Type direction,
                         Tavo::ConnectionPoint const& point = Tavo::ConnectionPoint());
    // Only a connection present in the list is removed, uncounted and destroyed.
    Status removeConnection(Tavo::Connection* connection, Tavo::InOrOut::Type direction);
    // Connections whose destination is a typed value handler: only the handler's first one runs in
    // the output list; changed only before the simulation begins (-1 after).
    Status addSinkConnection(Tavo::Connection* connection, Tavo::InOrOut::Type direction);
    Status removeSinkConnection(Tavo::Connection* connection, Tavo::InOrOut::Type direction);
    static GenericTypeHandlerBase* sinkHandlerOf(Tavo::Connection& connection);
    void optimizeAllConnections();
    Tavo::ConnectionList const& getInputConnections() const { return mInputConnections; }
    Tavo::ConnectionList const& getOutputConnections() const { return mOutputConnections; }

    // --- commands (the drain rule is CommandQueue's) ---
    // Queues one command (the caller holds getCommandsLock()); -1 (command deleted) when the bound
    // of outstanding commands did not clear within a second or the command is null.
    Status queueRTCommandAsync(Tavo::SyncExchangerCommand* command) { return mCommands.push(command); }
    // Queues under the lock and, while not running, drains before returning.
    Status queueAndApply(Tavo::SyncExchangerCommand* command) { return mCommands.queueAndApply(command); }
    // The stepping thread's drain (lock-free); skipped while a producer drains.
    void processRTCommands() { mCommands.drainAsStepper(); }
    void cleanupRTCommands() { mCommands.cleanup(); }
    int getOutstandingCommands() const { return mCommands.outstanding(); }
    Lock& getCommandsLock() { return mCommands.lock(); }

    // --- events ---
    CallbackListPtr registerEvent(String const& name, Descriptor const* payloadType);
    // The payload type is T's (none for void); -1 when the event has another one.
    template <class T, class C>
    Status registerCallback(String const& name, C* object, void (C::*method)(T*)) {
        return registerCallbackAs(name, payloadTypeOf<T>(), EventCallback::make<T, C>(object, method));
    }
    template <class T, class C>
    Status registerCallback(String const& name, C* object, void (C::*method)()) {
        return registerCallbackAs(name, payloadTypeOf<T>(), EventCallback::make<C>(object, method));
    }
    Status registerCallbackAs(String const& name, Descriptor const* payloadType, EventCallback const& cb);
    template <class T>
    Status registerEventRTRaiser(EventRTRaiser<T>& raiser, String const& name) {
        CallbackListPtr list = registerEvent(name, payloadTypeOf<T>());
        if (!list) return STATUS_FAILURE;
        raiser.callbacks = &list->callbacks;
        return STATUS_SUCCESS;
    }
    // Local raise from a non-real-time thread (any event); the callbacks run at the next drain.
    // Every slave thread's manager gets the same raise, whether or not this one knows the name.
    // -1 when a queue that knows the name did not take the raise (it reaches none of its callbacks).
    Status raiseEventLocal(String const& name, String const& payloadText);
    // Remote raise: only kRemoteEvents, "TimeStepChanged" with its step clamped.
    Status raiseEvent(String const& name, String const& payloadText);
    void raiseEventTimeStepChanged();
    template <class T>
    static Descriptor const* payloadTypeOf();
    // Appends (callback, context) to the event's list; an event outside the enumeration or a null
    // callback is ignored. Registration is start-up work (no lock).
    void registerRTHandler(RT_EVENT event, RT_Callback callback, void* context);
    // The handlers of the event in registration order (an empty list outside the enumeration).
    List<RTHandler> const& getRTHandlers(RT_EVENT event) const;

private:
    Tavo::SyncExchangerCommand* makeRaiseCommand(CallbackList& list, String const& payloadText);
    void drainAsProducer() { mCommands.drainAsProducer(); }
    void claimPass() { mCommands.claimPass(); }
    void releasePass() { mCommands.releasePass(); }
    static void runPass(Tavo::ConnectionList const& list, bool inputs);
    Tavo::ConnectionList& listOf(Tavo::InOrOut::Type direction) {
        return direction == Tavo::InOrOut::INPUT ? mInputConnections : mOutputConnections;
    }
    Tavo::ConnectionList& pendingOf(Tavo::InOrOut::Type direction) {
        return direction == Tavo::InOrOut::INPUT ? mPendingInputs : mPendingOutputs;
    }
    void forgetConnection(Tavo::Connection* connection);
    // Stops and deletes an exchanger with its connections and translator.
    void discardExchanger(Tavo::SyncExchanger* exchanger);
    // After a failed initialisation: discarded (before the simulation begins), pointer nulled.
    void disableExchanger(Tavo::SyncExchanger*& exchanger);
    // Queues one change of a list built on its pending content (caller holds the commands lock):
    // append (countChange > 0), remove, or replace by `replacement`.
    Status changeList(Tavo::InOrOut::Type direction, Tavo::Connection* connection, int countChange, bool destroy,
                      Tavo::Connection* replacement);

    GetDataPointFcn mGetDataPointFcn;
    ConnectionRegistrationFcn mConnectionRegistrationFcn;
    List<GetDataPointFcn> mSecondaryDataPointFcnList;
    List<ConnectionRegistrationFcn> mSecondaryConnectionRegistrationFcnList;
    String mSimcoreName;
    ThreadMode mThreadMode;
    ExchangerMap syncExchangers;
    Tavo::SyncExchanger* mSyncExchangerMaster;
    SimulationState mSimulationState;
    Tavo::ConnectionList mInputConnections;
    Tavo::ConnectionList mOutputConnections;
    // What the lists will hold once every queued command has run (producers only, under the lock).
    Tavo::ConnectionList mPendingInputs;
    Tavo::ConnectionList mPendingOutputs;
    HashMap<String, List<Tavo::Connection*>> mConnectionMap;
    List<Object*> mTranslators;
    bool mSimulationBegun;

public:
    bool mRtaSimulationMode;
    SEM_SimulationMode mSimulationMode;

private:
    ListMap<String, CallbackListPtr, LessThan<String>> mCallbacks;
    Tavo::DriverInterfaceManager mDriverInterfaceManager;
    Tavo::CommandQueue mCommands;
    List<RTHandler> mRTCallbacks[RT_EVENT_MAX];
    Sim::SlaveTasks mSlaveTasks;
};

template <class T>
Descriptor const* SyncExchangerManager::payloadTypeOf() {
    if constexpr (std::is_void_v<T>) {
        return nullptr;
    } else if constexpr (std::is_same_v<T, unsigned long long> || std::is_same_v<T, U64>) {
        return DescriptorHelper<unsigned long long>::getDescriptor();
    } else {
        return T::getClassDescriptor();
    }
}
