// NodeSession: the record of one node session (a process registered with the machine root):
// identifier, port of its web server, executable, process id, registration time and a handle on
// the process. Exchanged as JSON in the registration; "validate" makes a pending record active.
// NodeSessions: the registry of node sessions every root owns; live only in the machine root.
// It creates records for registrations, hands each a free port (from the first session port
// upward, at most maxSessionsCount ports, never one a recorded session holds), keeps them in two
// sorted sets (pending, active), and runs a monitor thread that drops pending records not
// validated within 60 s and active records whose process has ended. One process holds at most 4
// records, 2 of them pending (a new registration of a process with 2 pending drops its oldest);
// called from outside, a registration is accepted only from the process it names, and "validate"
// only from the record's process (CallerProcess). Dropped records are
// destroyed on the root's deferred-delegates thread, where remote calls on them also run.
//
// Thread-safety: the root tree's lock (mLock without a root; re-entrant) guards both sets, the cursor and the records' states; the
// monitor's view of the set sizes is atomic. Ownership: records are objects of the root's tree
// (children "sessions/<id>"); the sets hold links only.
#pragma once

#include <atomic>

#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "infrastructure/services/ListSetDescriptor.h"
#include "system/DateTime.h"
#include "system/Event.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/ListSet.h"
#include "system/Lock.h"
#include "system/Path.h"
#include "system/Process.h"
#include "system/Thread.h"

class NodeSessions;
class Root;

class NodeSession : public Object {
public:
    typedef NodeSession SelfType;
    typedef Empty OuterType;

    NodeSession();
    ~NodeSession() override {}
    NodeSession& operator=(NodeSession const& other);
    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // Moves the record into the active set of its registry; -1 without a registry (a decoded
    // copy) or when the record was dropped.
    Status validate();

    Guid id;
    DateTime creationTime;
    Integer httpPort;
    Path processPath;
    ProcessId processId;
    Process process;
    NodeSessions* owner;
    // Set under the registry's lock when the monitor drops the record.
    bool dropped;
    // The registry's count of registrations when this one was made: the order of records.
    U64 serial = 0;

    static bool registrator;
};

typedef ListSet<Link<NodeSession>, LinkNameLess<NodeSession>> NodeSessionSet;

// The first port handed to sessions: the settings' sessionNodesHttpPortFirst when the process
// root listens on the settings' masterNodeHttpPort, else the root's port plus 1.
Integer getFirstSessionNodesHttpPort();

class NodeSessions {
public:
    static constexpr int DefaultMaxSessionsCount = 100;
    static char const* const MaxSessionsEnvVarName;

    class Monitor : private Thread {
    public:
        Monitor();
        ~Monitor() override;
        void initialize(Root* root, NodeSessions* sessions);
        void start();
        void restart() { restarting.setSignal(); }
        void stop();
        bool isStarted() const { return running.load() != 0; }

    private:
        Status body() override;

        std::atomic<int> running;
        Event stopping;
        Event restarting;
        Event networkInterfaceChanged;
        Root* root;
        NodeSessions* nodeSessions;
    };

    NodeSessions();
    NodeSessions(NodeSessions const& other);
    NodeSessions& operator=(NodeSessions const& other);
    ~NodeSessions();
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    // Registry start: monitor given the root, cursor at the first session port, monitor started.
    void initialize(Root* root);
    // Stops the monitor.
    void uninitialize();
    // A new pending record under parent with its own port; null (texts appended to errors) when
    // the process cannot be opened or no port is free.
    NodeSession* createNew(Object const* parent, Path const& executable, ProcessId processId, List<String>* errors);
    // A copy of the active set, taken under the lock (its links must be dropped under the
    // root's lock too; getActivePorts gives what a search needs without links).
    NodeSessionSet getActiveSessions();
    // The ports of the active sessions.
    List<Integer> getActivePorts();
    // The root whose tree holds the records (set by the root's constructor; no monitor yet).
    void setRoot(Root* root);
    // Drops active records whose process no longer runs (caller holds mLock).
    void cleanSessions();
    // Reads the record of a running node session from its server (GET
    // "/resources/root/remote_session"); -1 when it does not answer with one.
    Status getSessionRootSession(Integer port, NodeSession*& record);
    // Adopts a running node session as active; false when it does not answer.
    bool tryAsSessionRoot(Root* root, Integer port);
    int getMaxSessionsCount() const { return maxSessionsCount; }
    int getPendingCount();
    int getActiveCount();
    bool isMonitorStarted() const { return monitor.isStarted(); }

    NodeSessionSet activeSessions;
    NodeSessionSet pendingSessions;

private:
    friend class NodeSession;
    friend class Monitor;
    Status getNextPortAvailable(Integer& port, List<String>* errors);
    // Room for one more record of the process (caller holds the lock): its oldest pending record
    // dropped when it holds the most pending ones; false (text appended) at its total.
    bool makeRoomForProcess(ProcessId processId, List<String>* errors);
    void cleanSessionsRegistering();
    void monitoring();
    Status validateSession(NodeSession* record);
    bool testPortAvailable(Integer port) const;
    bool isPortRecorded(Integer port) const;
    // Unlinks the record, marks it dropped and has the root's deferred thread destroy it.
    void drop(NodeSession* record);
    void updateSizes();
    // The tree's lock of the root when there is one, else mLock.
    Lock& guard() const;
    bool anySessions() const { return mHasSessions.load() != 0; }

    Integer nextSessionPort;
    Integer maxSessionsCount;
    U64 mRegistrations = 0;
    Monitor monitor;
    Root* mRoot;
    std::atomic<int> mHasSessions;
    mutable Lock mLock;
};
