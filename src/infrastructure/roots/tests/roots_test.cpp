// The process root holder, the machine root's initialisation and shut-down, and its node session
// registry (registration, port search, validation, dropping), in one process on free ports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/formats/InstanceLoader.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/CallerProcess.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/Settings.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "system/Posix.h"
#include "system/Process.h"
#include "system/Server.h"
#include "system/StringStream.h"

namespace {

// A base port whose next `count` ports are free now.
int freeBlock(int count)
{
    // The system picks the base port (port 0) and the ports after it are probed one by one: with
    // base 40000 and count 4, 40001 to 40004. All sockets are closed again on return, so the block
    // is free but not reserved.
    for (int attempt = 0; attempt < 100; ++attempt) {
        Server s;
        if (s.initialize(0, true) != STATUS_SUCCESS) continue;
        int base = s.getPort();
        s.close();
        // Keeps the whole block well below 65535, the highest port number.
        bool free = base + count < 65000;
        for (int i = 1; free && i <= count; ++i) {
            Server probe;
            free = probe.initialize(base + i, true) == STATUS_SUCCESS;
            probe.close();
        }
        if (free) return base;
    }
    // No block found in 100 picks; callers assert that the result is not 0.
    return 0;
}

// Points the settings at test ports for its lifetime. The old values are saved in the initialiser
// list, before the body overwrites them, and the destructor puts them back, so one test's ports do
// not reach the next.
class SettingsPorts {
public:
    SettingsPorts(int master, int first)
        : mMaster(settings().get()->masterNodeHttpPort), mFirst(settings().get()->sessionNodesHttpPortFirst)
    {
        settings().get()->masterNodeHttpPort = master;
        settings().get()->sessionNodesHttpPortFirst = first;
    }
    ~SettingsPorts()
    {
        settings().get()->masterNodeHttpPort = mMaster;
        settings().get()->sessionNodesHttpPortFirst = mFirst;
    }

private:
    int mMaster;
    int mFirst;
};

TEST(GlobalRootTest, noRootWithoutHolderAndAFailedAttachLeavesNone)
{
    // Holds only if earlier tests in the process have released their holders, which the fixture's
    // TearDown checks.
    EXPECT_EQ(nullptr, GlobalRoot::get());
    int port = freeBlock(1);
    ASSERT_NE(0, port);
    // Nothing listens on the master port: the registration attempts fail and the attach with them.
    SettingsPorts ports(port, port + 1);
    // The master port is free, so an empty holder also shows that attach does not take the port
    // and become the machine root itself.
    Tavo::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::attach(0);
    EXPECT_FALSE(static_cast<bool>(holder));
    EXPECT_EQ(nullptr, GlobalRoot::get());
    EXPECT_FALSE(static_cast<bool>(BaseGlobalRoot::getGlobalRoot()));
}

// Gives each test a free master port with the session ports right after it. The root is not
// started in SetUp but by start(), so that a test can first change what the root reads while it is
// built, such as the session limit in the environment.
class MachineRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Five ports in all: the master port and port + 1 to port + 4 for sessions and for
        // requests on a wrong port.
        port = freeBlock(4);
        ASSERT_NE(0, port);
        ports.reset(new SettingsPorts(port, port + 1));
    }
    void start()
    {
        holder = GlobalRoot::initialize(port);
        ASSERT_TRUE(static_cast<bool>(holder));
        root = static_cast<SessionRoot*>(holder->getAsRoot());
    }
    void TearDown() override
    {
        // Clearing the last holder takes the root down; a root still found afterwards means that
        // something else kept it. The settings are restored only after that, so the root sees the
        // test ports until its end.
        holder.clear();
        EXPECT_EQ(nullptr, GlobalRoot::get());
        ports.reset();
    }
    // A registration of this process; the record's port, or 0.
    int registerSelf(ObjectPtr& record, List<String>* errors = nullptr, ProcessId pid = Posix::getProcessId())
    {
        // Calls the root directly, so no caller process is set unless the test opens a
        // CallerProcess::Scope. Returns 0 for a refusal and -1 when the answer does not decode,
        // which is why tests that only need success check for a value above 0.
        String text;
        if (root->registerNodeSessionWithErrorDetails(Path("/bin/test"), pid, &record, &text, errors) != STATUS_SUCCESS)
            return 0;
        StringStream stream(&text, 1024);
        NodeSession* decoded = InstanceLoader<NodeSession>::loadFromStream(&stream);
        if (decoded == nullptr) return -1;
        int assigned = decoded->httpPort;
        // The decoded copy belongs to no registry and is deleted here; the registry's own record
        // is reached through the pointer in record.
        EXPECT_EQ(nullptr, decoded->owner);
        safeDelete(decoded);
        return assigned;
    }
    Object* child(char const* name) const
    {
        // Looks the child up by its full name, so it also tests that the object is indexed under
        // that name.
        return root->getObject(Name(String::format("%0/%1", root->getName().getFullName(), String(name))));
    }
    // Goes through ObjectRef by method name, the way a node session validates its own record,
    // instead of calling the method on a NodeSession pointer.
    static Status validate(ObjectPtr const& record) { return ObjectRef(record).call(String("validate")); }

    int port = 0;
    std::unique_ptr<SettingsPorts> ports;
    Tavo::SharedPtr<BaseGlobalRoot> holder;
    SessionRoot* root = nullptr;
};

TEST_F(MachineRootTest, becomesTheMachineRootWithItsChildren)
{
    start();
    // start() bound the free master port, so the process took the root road: no session mode, and
    // further down no node session record.
    EXPECT_FALSE(root->isSessionMode());
    EXPECT_EQ(1, root->getState());
    EXPECT_EQ(port, root->getName().getOwnerHostPort());
    EXPECT_EQ(String("/resources/root"), root->getName().getObjectPath());
    EXPECT_EQ(nullptr, root->getNodeSession());
    EXPECT_TRUE(root->getNodeSessions().isMonitorStarted());
    // A missing child does not stop the loop; the name in the message tells which one it was.
    for (char const* name : {"NotificationCenter", "services", "push_connections_manager", "shared_memory"})
        EXPECT_NE(nullptr, child(name)) << name;
    EXPECT_EQ(root, GlobalRoot::get());
    // The live holder is shared for port 0 and its own port, refused for another.
    EXPECT_EQ(holder, GlobalRoot::initialize(0));
    EXPECT_EQ(holder, GlobalRoot::initialize(port));
    EXPECT_FALSE(static_cast<bool>(GlobalRoot::initialize(port + 3)));
    // Unlike initialize, attach returns the live holder even when the port it is given is not the
    // root's.
    EXPECT_EQ(holder, GlobalRoot::attach(port + 3));
    // A second web server start keeps the first server and its port.
    EXPECT_EQ(STATUS_SUCCESS, root->initializeWebServer(port + 2));
    // Because of this, SessionRoot::bindWebServer has to shut an old server down before it binds
    // another port.
    EXPECT_EQ(port, root->getHttpServer()->getPort());
}

TEST_F(MachineRootTest, sharedMemoryManagerAnswersItsProtocolRange)
{
    start();
    Object* published = child("shared_memory");
    ASSERT_NE(nullptr, published);
    ObjectRef manager(*published);
    int low = 0, high = 0;
    // The call goes by method name, and the two pointers receive the lowest and highest supported
    // version; both are 1.
    EXPECT_EQ(STATUS_SUCCESS, manager.call(String("getSupportedProtocol"), &low, &high));
    EXPECT_EQ(1, low);
    EXPECT_EQ(1, high);
    unsigned int id = 0;
    Guid request, reply;
    String message;
    // Version 2 is just above the range. The call fails and still fills message, so output
    // arguments are passed back on failure too.
    EXPECT_EQ(STATUS_FAILURE, manager.call(String("connect"), 2, &id, &request, &reply, &message));
    EXPECT_EQ(String("InvalidProtocol"), message);
}

TEST_F(MachineRootTest, registrationsGetConsecutivePortsAndValidateOnce)
{
    start();
    ObjectPtr first, second;
    EXPECT_EQ(port + 1, registerSelf(first));
    EXPECT_EQ(port + 2, registerSelf(second));
    NodeSessions& sessions = root->getNodeSessions();
    EXPECT_EQ(2, sessions.getPendingCount());
    // Taken while nothing is active, so the copy holds no links that would have to be dropped
    // under the root's lock.
    NodeSessionSet before = sessions.getActiveSessions();
    EXPECT_EQ(STATUS_SUCCESS, validate(first));
    // Validating an active record again succeeds and does not add it twice: the active count stays
    // 1, and second is still pending.
    EXPECT_EQ(STATUS_SUCCESS, validate(first));
    EXPECT_EQ(1, sessions.getActiveCount());
    EXPECT_EQ(1, sessions.getPendingCount());
    // The copy taken before does not follow the registry.
    EXPECT_EQ(0, before.getCount());
    // "registerNodeSession" is the same without error texts.
    ObjectPtr third;
    String text;
    // The process holds one pending record at this point, so this registration drops none.
    EXPECT_EQ(STATUS_SUCCESS, root->registerNodeSession(Path("/bin/test"), Posix::getProcessId(), &third, &text));
    // The text is the record as JSON, recognised here by one of its field names.
    EXPECT_TRUE(text.contains(String("httpPort")));
}

TEST_F(MachineRootTest, aProcessThatCannotBeOpenedIsRefused)
{
    start();
    ObjectPtr record;
    List<String> errors;
    // 0x3ffffff0 is 1073741808, above the highest process id Linux can assign (4194304), so no
    // process can have it.
    EXPECT_EQ(0, registerSelf(record, &errors, 0x3ffffff0));
    // The registry appends the reason first, then the registration adds its general text. The
    // order is part of what is tested.
    ASSERT_EQ(2, errors.getCount());
    EXPECT_EQ(String::format("NodeSessions: Unable to open process Id %0.", 0x3ffffff0), errors[0]);
    EXPECT_EQ(String("ERROR: Unable to create new Node Session."), errors[1]);
    // A refusal leaves no record behind in either set.
    EXPECT_EQ(0, root->getNodeSessions().getPendingCount());
    EXPECT_EQ(0, root->getNodeSessions().getActiveCount());
}

TEST_F(MachineRootTest, portSearchSkipsHeldPortsStopsAtTheLimitAndWraps)
{
    // The registry reads the limit when it is constructed, so the variable is set before start()
    // and removed right after, which keeps it out of the other tests.
    setenv("TAVO_MAX_NODE_SESSIONS", "2", 1);
    start();
    unsetenv("TAVO_MAX_NODE_SESSIONS");
    EXPECT_EQ(2, root->getNodeSessions().getMaxSessionsCount());
    // With a limit of 2 the search covers port + 1 and port + 2 only.
    ObjectPtr a, b, c;
    {
        // Another socket listens on the first session port: it is not handed out.
        Server other;
        ASSERT_EQ(STATUS_SUCCESS, other.initialize(port + 1, true));
        ASSERT_EQ(STATUS_SUCCESS, other.start(1));
        EXPECT_EQ(port + 2, registerSelf(a));
        List<String> errors;
        // Both ports are out: port + 1 is listened on by the other socket and port + 2 is held by
        // the record of a. With one pending record the process is below its own limit, so a is not
        // dropped to make room.
        EXPECT_EQ(0, registerSelf(b, &errors));
        // Only the first and last texts are compared; the one between them is just counted.
        ASSERT_EQ(3, errors.getCount());
        EXPECT_EQ(String("ERROR: NodeSessions::getNextPortAvailable - There is no port available.  Limit of 2 ports "
                         "reached."),
                  errors[0]);
        EXPECT_EQ(String("ERROR: Unable to create new Node Session."), errors[2]);
    }
    // Freed, the first port comes back after the wrap; the recorded one is never given twice.
    EXPECT_EQ(port + 1, registerSelf(c));
    // Validated, so that the next registration of this process gives up no pending record.
    EXPECT_EQ(STATUS_SUCCESS, validate(a));
    EXPECT_EQ(STATUS_SUCCESS, validate(c));
    ObjectPtr d;
    // Both ports now belong to active records and no pending one is left to drop. The process
    // holds two of its four records, so the refusal comes from the port range and not from the
    // limit per process.
    EXPECT_EQ(0, registerSelf(d));
}

TEST_F(MachineRootTest, aSessionWhoseProcessEndedIsDroppedAndDestroyed)
{
    start();
    Process child;
    // A real process that can be ended at will; 30 s is longer than the test needs.
    ASSERT_EQ(STATUS_SUCCESS, child.start(Path("/bin/sleep"), String("30")));
    ObjectPtr record, other;
    // Registered on behalf of the child, which is accepted because no caller process is set here.
    ASSERT_EQ(port + 1, registerSelf(record, nullptr, child.getProcessId()));
    ASSERT_EQ(STATUS_SUCCESS, validate(record));
    // Only the name is kept: the pointer is given up below, and the loop then looks the record up
    // by name.
    Name recordName = record.getName();
    ASSERT_NE(nullptr, root->getObject(recordName));
    record = ObjectPtr();
    ::kill(child.getProcessId(), SIGKILL);
    // A killed child keeps its process id until its parent has waited for it, so the process
    // counts as ended only after this wait.
    ASSERT_EQ(STATUS_SUCCESS, child.waitForExit(5000));
    // A registration wakes the monitor at once.
    ASSERT_EQ(port + 2, registerSelf(other));
    bool gone = false;
    // Waits up to 5 s (100 times 50 ms). Both conditions are needed: the monitor unlinks the
    // record first, and the deferred thread destroys it later.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = root->getNodeSessions().getActiveCount() == 0 && root->getObject(recordName) == nullptr;
        if (!gone) Thread::sleep(50);
    }
    EXPECT_TRUE(gone);
    // The record of this process, which still runs, is untouched.
    EXPECT_EQ(1, root->getNodeSessions().getPendingCount());
}

// A pending record not validated within 60 s of its registration is dropped and destroyed; a
// younger one stays and can still be validated. The records' registration times are set back as
// their age would have them.
TEST_F(MachineRootTest, aPendingSessionNotValidatedInTimeIsDropped)
{
    start();
    Process child;
    ASSERT_EQ(STATUS_SUCCESS, child.start(Path("/bin/sleep"), String("30")));
    ObjectPtr stale, young, waker;
    ASSERT_LT(0, registerSelf(stale));
    ASSERT_LT(0, registerSelf(young));
    Name staleName = stale.getName();
    {
        // The monitor reads the registration times under this lock, so both are changed in one
        // step that it cannot see half done.
        LockScope hold(root->lock);
        U64 const now = DateTime::getCurrent().getTime();
        NodeSession* staleRecord = dynamic_cast<NodeSession*>(root->getObject(staleName));
        NodeSession* youngRecord = dynamic_cast<NodeSession*>(root->getObject(young.getName()));
        ASSERT_NE(nullptr, staleRecord);
        ASSERT_NE(nullptr, youngRecord);
        // Two seconds past the limit of 60.
        staleRecord->creationTime.setTime(now - 62);
        // Seconds short of the limit, so that a slow pass does not age it past.
        youngRecord->creationTime.setTime(now - 57);
    }
    stale = ObjectPtr();
    // A registration (of another process: this one holds its most pending records) wakes the
    // monitor at once.
    ASSERT_LT(0, registerSelf(waker, nullptr, child.getProcessId()));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        // Of three pending records two remain, young and waker. The lookup also waits for the
        // deferred thread to destroy the stale one.
        gone = root->getNodeSessions().getPendingCount() == 2 && root->getObject(staleName) == nullptr;
        if (!gone) Thread::sleep(50);
    }
    EXPECT_TRUE(gone) << "a pending record 62 s old was kept";
    EXPECT_EQ(STATUS_SUCCESS, validate(young));
    EXPECT_EQ(1, root->getNodeSessions().getActiveCount());
    ::kill(child.getProcessId(), SIGKILL);
    child.waitForExit(5000);
}

// Carries a setState call to the deferred thread. result starts as a failure, so a call that never
// ran cannot pass for a success.
struct StateWriter {
    MasterRoot* root;
    Status result = STATUS_FAILURE;
    Status run()
    {
        I32 two = 2;
        result = root->setState(two);
        return result;
    }
};

TEST_F(MachineRootTest, stateTwoWrittenOnTheDeferredThreadShutsTheRootDown)
{
    start();
    I32 other = 3;
    // A running root refuses state 3, and the refusal does not shut it down.
    EXPECT_EQ(STATUS_FAILURE, root->setState(other));
    // The writer lives on this stack while another thread uses it, so the test must wait for the
    // closed event before it goes on.
    StateWriter writer{root};
    ASSERT_EQ(STATUS_SUCCESS, root->getDelegates().enqueueCall(&writer, &StateWriter::run));
    // The shut-down stops the very thread that carried the write: it must not wait for itself.
    ASSERT_EQ(STATUS_SUCCESS, root->getClosedEvent().waitForSignal(20000));
    EXPECT_EQ(STATUS_SUCCESS, writer.result);
    // The closed event can be seen before the state has reached 0, so the state is polled for up
    // to 2 s.
    for (int i = 0; i < 100 && root->getState() != 0; ++i) Thread::sleep(20);
    EXPECT_EQ(0, root->getState());
    I32 two = 2;
    // Once the root is down, the write that shut it down is refused.
    EXPECT_EQ(STATUS_FAILURE, root->setState(two));
    EXPECT_FALSE(static_cast<bool>(root->getHttpServer()));
}

TEST_F(MachineRootTest, rootInfoListsTheRootsAddressesAndItsPort)
{
    start();
    root->saveInfosToFile();
    std::ifstream in(std::string(Linux::getProcessFolder().get()) + "/root.info");
    std::string line, all;
    while (std::getline(in, line)) all += line + "|";
    EXPECT_EQ("127.0.0.1:" + std::to_string(port) + "|", all);
}

TEST_F(MachineRootTest, rootInfoThatCannotBeWrittenIsReported)
{
    start();
    // A folder in its place (not empty): the file cannot replace it.
    std::string info = std::string(Linux::getProcessFolder().get()) + "/root.info";
    // A file left by an earlier run would make the mkdir below fail.
    std::remove(info.c_str());
    ASSERT_EQ(0, mkdir(info.c_str(), 0700));
    ASSERT_EQ(0, mkdir((info + "/held").c_str(), 0700));
    // Opened after start(), so that only the lines of the save are counted.
    LogCapture log;
    root->saveInfosToFile();
    // Cleaned up before the checks, the inner folder first, because rmdir removes empty folders
    // only.
    rmdir((info + "/held").c_str());
    rmdir(info.c_str());
    // One line for each text: the failure is reported once, and the report names the file.
    EXPECT_EQ(1, log.count("cannot write")) << "the lost root.info is not reported";
    EXPECT_EQ(1, log.count("root.info"));
}

TEST_F(MachineRootTest, searchOverSessionsFindsTheLocalObjectOnly)
{
    start();
    List<String> results;
    // No session is registered, so the local tree is the only place to find the object. The result
    // is a full name with host and port, usable from another process.
    EXPECT_EQ(STATUS_SUCCESS, root->searchObjectOverSessions(String("NotificationCenter"), &results));
    ASSERT_EQ(1, results.getCount());
    EXPECT_EQ(String::format("127.0.0.1:%0/resources/root/NotificationCenter", port), results[0]);
    List<String> none;
    // Finding nothing is a success with an empty list, not a failure.
    EXPECT_EQ(STATUS_SUCCESS, root->searchObjectOverSessions(String("nowhere"), &none));
    EXPECT_EQ(0, none.getCount());
}

TEST_F(MachineRootTest, aSessionIsRegisteredAndValidatedOnlyByItsOwnProcess)
{
    start();
    Process child;
    ASSERT_EQ(STATUS_SUCCESS, child.start(Path("/bin/sleep"), String("30")));
    int const self = static_cast<int>(Posix::getProcessId());
    int const other = static_cast<int>(child.getProcessId());
    ObjectPtr record;
    {
        // A caller naming another process, by far more often than there are ports.
        CallerProcess::Scope caller(self);
        // 120 is more than the default limit of 100 ports, so the range would run out if a refused
        // registration used up a port.
        for (int i = 0; i < 120; ++i) {
            List<String> errors;
            ASSERT_EQ(0, registerSelf(record, &errors, 1)) << "registration " << i;
            // One text, not the two of a process that cannot be opened: the caller is checked
            // before a record is attempted.
            ASSERT_EQ(1, errors.getCount());
            EXPECT_EQ(String::format("ERROR: registration of process 1 refused: asked by process %0.", self), errors[0]);
        }
    }
    {
        CallerProcess::Scope caller(CallerProcess::UNIDENTIFIED);
        List<String> errors;
        // The named process exists and could be opened; the refusal is due to the unidentified
        // caller alone.
        EXPECT_EQ(0, registerSelf(record, &errors, other));
        ASSERT_EQ(1, errors.getCount());
        EXPECT_TRUE(errors[0].contains(String("the caller is not a process of this machine")));
    }
    EXPECT_EQ(0, root->getNodeSessions().getPendingCount());
    {
        CallerProcess::Scope caller(other);
        // The first session port is still the next one, so the refused registrations did not move
        // the cursor.
        EXPECT_EQ(port + 1, registerSelf(record, nullptr, other));
    }
    // The record belongs to the child, so neither this process, which runs the root, nor an
    // unidentified caller may validate it.
    for (int caller : {self, CallerProcess::UNIDENTIFIED}) {
        CallerProcess::Scope scope(caller);
        EXPECT_EQ(STATUS_FAILURE, validate(record)) << "validated by " << caller;
    }
    EXPECT_EQ(0, root->getNodeSessions().getActiveCount());
    {
        CallerProcess::Scope caller(other);
        // The refused validations did not harm the record: its own process can still make it
        // active.
        EXPECT_EQ(STATUS_SUCCESS, validate(record));
    }
    EXPECT_EQ(1, root->getNodeSessions().getActiveCount());
    record = ObjectPtr();
    ::kill(child.getProcessId(), SIGKILL);
    child.waitForExit(5000);
}

TEST_F(MachineRootTest, oneProcessHoldsAtMostTwoPendingAndFourSessions)
{
    start();
    NodeSessions& sessions = root->getNodeSessions();
    ObjectPtr r[7];
    // The first two registrations fill the pending limit of 2, and the third drops r[0];
    // validating r[0] then fails, while r[1] and r[2] become active.
    for (int i = 0; i < 3; ++i) EXPECT_LT(0, registerSelf(r[i])) << i;
    // A third registration gives up the oldest pending record.
    EXPECT_EQ(2, sessions.getPendingCount());
    EXPECT_EQ(STATUS_FAILURE, validate(r[0]));
    EXPECT_EQ(STATUS_SUCCESS, validate(r[1]));
    EXPECT_EQ(STATUS_SUCCESS, validate(r[2]));
    // With two active records, r[3] and r[4] bring the total to 4. r[5] still fits because the
    // oldest pending record, r[3], is dropped before the total is checked.
    for (int i = 3; i < 6; ++i) EXPECT_LT(0, registerSelf(r[i])) << i;
    EXPECT_EQ(STATUS_SUCCESS, validate(r[4]));
    EXPECT_EQ(STATUS_SUCCESS, validate(r[5]));
    EXPECT_EQ(4, sessions.getActiveCount());
    List<String> errors;
    // Four active records and no pending one to give up: here the total refuses the registration.
    EXPECT_EQ(0, registerSelf(r[6], &errors));
    ASSERT_LE(1, errors.getCount());
    EXPECT_TRUE(errors[0].contains(String("holds 4 sessions already"))) << errors[0].get();
}

// Console writes into the root, as the HTTP and shared-memory servers run them.
TEST_F(MachineRootTest, outsideWritesLeaveTheRootWhole)
{
    start();
    String const rootName = root->getName().getFullName();
    String const services = rootName + "/services";
    struct Case {
        String object;
        char const* field;
        String value;
        Status status;
        char const* answer;
    };
    // Three kinds of write: a new value for a protected field, a name that a sibling already has,
    // and the value a field already holds, which succeeds even on protected fields.
    Case const cases[] = {
        {rootName, "services", String(), STATUS_FAILURE, "field not writable: services"},
        {rootName, "name", String("x"), STATUS_FAILURE, "field not writable: name"},
        {rootName, "signalBlocks", String(), STATUS_FAILURE, "field not writable: signalBlocks"},
        {rootName, "signalBlocks/items", String(), STATUS_FAILURE, "field not writable: signalBlocks/items"},
        {rootName, "nodeSessions/activeSessions", String(), STATUS_FAILURE,
         "field not writable: nodeSessions/activeSessions"},
        {rootName, "items", String(), STATUS_FAILURE, "field not writable: items"},
        {rootName, "id", Guid::getNew().toString(), STATUS_FAILURE, "field not writable: id"},
        {services, "parent", String(), STATUS_FAILURE, "field not writable: parent"},
        {rootName + "/shared_memory", "parent", String(), STATUS_FAILURE, "field not writable: parent"},
        {rootName + "/NotificationCenter", "name", String("services"), STATUS_FAILURE, "name already taken"},
        // The value the field holds: a no-op, answered as done.
        {rootName, "state", String("1"), STATUS_SUCCESS, ""},
        {rootName, "services", services, STATUS_SUCCESS, ""},
        {rootName, "name", rootName, STATUS_SUCCESS, ""},
    };
    for (Case const& c : cases) {
        List<String> words;
        // The words of a console command: set, the object, the field and the value.
        for (String const& w : {String("set"), c.object, String(c.field), c.value}) words.pushBackItem(w);
        String answer;
        EXPECT_EQ(c.status, root->processSetCommand(words, answer)) << c.object.get() << " " << c.field;
        EXPECT_TRUE(answer.contains(String(c.answer))) << c.field << ": " << answer.get();
    }
    // After all these writes the root is still found under its name, keeps its services and is
    // still running.
    EXPECT_EQ(root, root->getObject(Name(rootName)));
    EXPECT_NE(nullptr, root->getServices());
    EXPECT_EQ(1, root->getState());

    // A rename re-indexes the object under its new name.
    Object* centre = child("NotificationCenter");
    ASSERT_NE(nullptr, centre);
    List<String> rename;
    for (String const& w : {String("set"), rootName + "/NotificationCenter", String("name"), String("centre")})
        rename.pushBackItem(w);
    String answer;
    ASSERT_EQ(STATUS_SUCCESS, root->processSetCommand(rename, answer)) << answer.get();
    // The same object answers under the new name and the old name finds nothing, so the index was
    // moved and not merely added to.
    EXPECT_EQ(centre, child("centre"));
    EXPECT_EQ(nullptr, child("NotificationCenter"));

    // The whole root written back as it reads: done; with another id: refused, nothing written.
    List<String> get;
    get.pushBackItem(String("get"));
    get.pushBackItem(rootName);
    String json;
    ASSERT_EQ(STATUS_SUCCESS, root->processGetCommand(get, json));
    List<String> put;
    put.pushBackItem(String("set"));
    put.pushBackItem(rootName);
    put.pushBackItem(json);
    answer.setEmpty();
    // Protected fields are part of this text too; they pass because each is written with the value
    // it holds.
    EXPECT_EQ(STATUS_SUCCESS, root->processSetCommand(put, answer)) << answer.get();
    String id = root->getId().toString();
    // Replaces the id inside the text: everything before at and everything after the old id is
    // kept, so the new Guid is the only difference from the write that succeeded.
    int at = json.findIndexOfFirst(id);
    ASSERT_LE(0, at);
    put[2] = json.left(at) + Guid::getNew().toString() + json.mid(at + id.getCount());
    answer.setEmpty();
    EXPECT_EQ(STATUS_FAILURE, root->processSetCommand(put, answer));
    EXPECT_TRUE(answer.contains(String("field not writable: id"))) << answer.get();
    // The refusal covers the whole write: the id is the old one and the services are still there.
    EXPECT_EQ(id, root->getId().toString());
    EXPECT_NE(nullptr, root->getServices());
}

TEST(NodeSessionsLimit, AnUnusableSettingKeepsTheDefault)
{
    struct Case {
        char const* text;
        int limit;
    };
    // Only a whole number above 0 counts. 5x is not read as 5 nor 3.5 as 3; these, like 0, -3 and
    // abc, give the default of 100.
    for (Case c : {Case{"7", 7}, Case{"1", 1}, Case{"0", NodeSessions::DefaultMaxSessionsCount},
                   Case{"-3", NodeSessions::DefaultMaxSessionsCount}, Case{"abc", NodeSessions::DefaultMaxSessionsCount},
                   Case{"5x", NodeSessions::DefaultMaxSessionsCount}, Case{"3.5", NodeSessions::DefaultMaxSessionsCount}}) {
        setenv(NodeSessions::MaxSessionsEnvVarName, c.text, 1);
        // The constructor alone reads the limit, so no root or initialize call is needed, and the
        // variable can be removed before the check.
        NodeSessions sessions;
        unsetenv(NodeSessions::MaxSessionsEnvVarName);
        EXPECT_EQ(c.limit, sessions.getMaxSessionsCount()) << "TAVO_MAX_NODE_SESSIONS=" << c.text;
    }
}

}  // namespace
