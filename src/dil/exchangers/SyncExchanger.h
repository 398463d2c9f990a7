// Tavo::SyncExchanger: the abstract base of every exchanger, the object that moves data between
// the model of a process and something outside it once per step. The exchange manager keeps it by
// unique id, initialises it with its configuration, asks it for data points and connections,
// starts it, drives its step phases and stops it.
//
// The base gives: the identity (id parts, unique id "a;b;c"); the virtual phase operations, empty
// by default; the monitoring wrappers (callXxx) through which the manager and the simulation core
// call the phases and which, with monitoring on, time each phase into twelve nanosecond slots
// (SyncExchangerMonitoring.h); the default data point lookup, which publishes those slots as
// output points "SyncExchangerMonitoring/<phase name>"; the default creation of a connection with
// a default input and output group; initialisation from a configuration.
//
// Directions: executeCreateConnection takes the model's direction (INPUT carries the exchanger's
// value into the model point), getDataPoint the exchanger's (OUTPUT asks for a value it produces).
//
// Thread-safety: the wrappers and phases run on the thread that steps the owning manager (the
// real-time thread or a simulation core slave); they take no lock, allocate nothing and never log:
// with monitoring off a wrapper is one flag test and the call; with it on, counter reads and plain
// stores. initialize, getDataPoint and executeCreateConnection run while connections are set up.
// Ownership: the manager owns the exchanger; the exchanger links its translator, never owns it.
#pragma once

#include "dil/connections/ConnectionGroup.h"
#include "dil/datapoints/DataPointInfo.h"
#include "dil/datapoints/QueryResult.h"
#include "dil/exchangers/SyncExchangerMonitoring.h"
#include "framework/reflection/Link.h"
#include "system/List.h"
#include "system/PerformanceCounter.h"
#include "system/String.h"
#include "system/Vector.h"

class SyncExchangerManager;

namespace Tavo {

class SyncExchangerConfig;
class SyncExchangerTranslator;

namespace InOrOut {
enum Type : I32 { INPUT = 0, OUTPUT = 1 };
}

typedef List<String> ExchangerId;

// Which phase operations an exchanger implements; carried for subclasses.
struct FunctionConfig {
    bool beginNextStep = true;
    bool waitUntilSendDone = true;
    bool readyToSend = true;
    bool waitUntilReceiveDone = true;
    bool readyToReceive = true;
    bool fastExchangerCompatible = false;
    bool fullFastExchangerCompatible = false;
};

class SyncExchanger {
public:
    explicit SyncExchanger(ExchangerId const& anId);
    virtual ~SyncExchanger();
    SyncExchanger(SyncExchanger const&) = delete;
    SyncExchanger& operator=(SyncExchanger const&) = delete;

    // The parts joined with ";" (empty for no part).
    static String getUniqueID(List<String> const& anId);
    ExchangerId const& getId() const { return id; }
    bool getSupportRTAMode() const { return supportRTAMode; }
    void setIOSendAtStepEnd(bool value) { mIOSendAtStepEnd = value; }

    // --- virtual operations ---
    // Appends readable errors and answers -1 when the configuration cannot run here; base: 0.
    virtual Status isCompatibleWithHardware(SyncExchangerConfig const& config, List<String>* errors) const;
    // The connection between a model point and one of this exchanger's points (caller owns it);
    // null when either point has no data or no creator exists.
    virtual Connection* executeCreateConnection(ConnectionPoint const& point, DataPointInfo const& info,
                                                DataPoint::QueryResult const& result, InOrOut::Type direction,
                                                Modifiers::Modifier const& modifier);
    virtual void start() {}
    virtual void waitUntilNextStep() {}
    virtual void beginNextStep() {}
    virtual void waitUntilReceiveDone(ConnectionGroup*) {}
    virtual void readyToReceive(ConnectionGroup*) {}
    virtual void waitUntilSendDone(ConnectionGroup*) {}
    virtual void readyToSend(ConnectionGroup*) {}
    virtual void onConnectionsDone() {}
    // The base knows the twelve monitoring points (OUTPUT only); anything else is logged and
    // answers a result without data.
    virtual DataPoint::QueryResult getDataPoint(String const& pointId, InOrOut::Type direction);
    // Null configuration: 0, nothing changed. Else takes the monitoring flag, logs every error of
    // isCompatibleWithHardware and answers its status. Overrides do this first.
    virtual Status initialize(SyncExchangerManager* manager, SyncExchangerConfig const* config);
    virtual void stop() {}
    // What ended this exchanger's link with its peer while this side still steps (a constant text),
    // or null while the link holds, after this side's own stop, or for an exchanger without peer.
    // The step then runs on the values the peer sent last. Read on the stepping thread.
    virtual char const* linkLostReason() const { return nullptr; }
    // The peer of the link, for messages (empty: none).
    virtual String linkPeer() const { return String(); }

    // --- monitoring wrappers (the real-time path) ---
    void callWaitUntilNextStep() {
        if (!monitoring) return waitUntilNextStep();
        startTimer();
        waitUntilNextStep();
        stopTimer(SyncExchangerMonitoring::RTMethod::WaitUntilNextStep);
        stopTimer(SyncExchangerMonitoring::RTMethod::WaitUntilNextStepLight);
    }
    void callBeginNextStep() {
        if (!monitoring) return beginNextStep();
        startTimer();
        beginNextStep();
        stopTimer(SyncExchangerMonitoring::RTMethod::BeginNextStep);
        stopTimer(SyncExchangerMonitoring::RTMethod::BeginNextStepLight);
        mExchToMdlStarted = false;
        mMdlToExchStarted = false;
    }
    void callWaitUntilReceiveDone(ConnectionGroup* group) {
        if (!monitoring) return waitUntilReceiveDone(group);
        startTimer();
        startExchToMdlTimer();
        waitUntilReceiveDone(group);
        stopTimer(SyncExchangerMonitoring::RTMethod::WaitUntilReceiveDone);
        startTimer();
    }
    void callReadyToReceive(ConnectionGroup* group) {
        if (!monitoring) return readyToReceive(group);
        stopTimer(SyncExchangerMonitoring::RTMethod::TransferExchangerToModel);
        startTimer();
        readyToReceive(group);
        stopTimer(SyncExchangerMonitoring::RTMethod::ReadyToReceive);
        stopExchToMdlTimer();
    }
    void callWaitUntilSendDone(ConnectionGroup* group) {
        if (!monitoring) return waitUntilSendDone(group);
        startTimer();
        startMdlToExchTimer();
        waitUntilSendDone(group);
        stopTimer(SyncExchangerMonitoring::RTMethod::WaitUntilSendDone);
        startTimer();
    }
    void callReadyToSend(ConnectionGroup* group) {
        if (!monitoring) return readyToSend(group);
        stopTimer(SyncExchangerMonitoring::RTMethod::TransferModelToExchanger);
        startTimer();
        readyToSend(group);
        stopTimer(SyncExchangerMonitoring::RTMethod::ReadyToSend);
        stopMdlToExchTimer();
    }

    // --- timer operations (subclasses may call them) ---
    void startTimer() { mTimer.start(); }
    // Stores ns(mTimer) in the phase's slot; an index outside the phases stores nothing.
    void stopTimer(SyncExchangerMonitoring::RTMethod::Type method) {
        mTimer.stop();
        if (static_cast<unsigned>(method) < static_cast<unsigned>(SyncExchangerMonitoring::RTMethod::Count))
            exchangerTimings[method] = PerformanceCounter::getNanosecondsFromCycles(mTimer.getCycles());
    }
    void startExchToMdlTimer() {
        if (mExchToMdlStarted) return;
        mExchToMdlStarted = true;
        mExchToMdlTimer.start();
    }
    void stopExchToMdlTimer() {
        mExchToMdlTimer.stop();
        exchangerTimings[SyncExchangerMonitoring::RTMethod::TransferExchangerToModelLight] =
            PerformanceCounter::getNanosecondsFromCycles(mExchToMdlTimer.getCycles());
    }
    void startMdlToExchTimer() {
        if (mMdlToExchStarted) return;
        mMdlToExchStarted = true;
        mMdlToExchTimer.start();
    }
    void stopMdlToExchTimer() {
        mMdlToExchTimer.stop();
        exchangerTimings[SyncExchangerMonitoring::RTMethod::TransferModelToExchangerLight] =
            PerformanceCounter::getNanosecondsFromCycles(mMdlToExchTimer.getCycles());
    }

    // The slot of a phase (tests, monitoring readers on the stepping thread).
    U64 getTiming(int method) const { return exchangerTimings[method]; }
    bool isMonitoring() const { return monitoring; }

    bool started;
    bool supportRTAMode;
    bool mIOSendAtStepEnd;

protected:
    ConnectionGroup mDefaultInputGroup;
    ConnectionGroup mDefaultOutputGroup;

public:
    // Set by the exchange manager when it creates the translator.
    Link<SyncExchangerTranslator> translator;

protected:
    FunctionConfig myFunctions;
    ExchangerId id;
    bool monitoring;
    Timer mTimer;
    Timer mExchToMdlTimer;
    Timer mMdlToExchTimer;
    bool mExchToMdlStarted;
    bool mMdlToExchStarted;
    Vector<U64, SyncExchangerMonitoring::RTMethod::Count> exchangerTimings;
};

}  // namespace Tavo
