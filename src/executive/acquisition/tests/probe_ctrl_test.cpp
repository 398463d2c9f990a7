// Probe control requests: well-formed commands reach the parameter record; records running past
// the data, unknown codes, oversized lists, bad groups and escaping file names refuse the whole
// request; host triggers are per group and unresolved signals are refused.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoInit.h"
#include "executive/TavoUnitServices.h"
#include "executive/acquisition/TavoAcqTrigger.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "executive/acquisition/TavoProbeCtrl.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "executive/TavoExternal.h"
#include "executive/TavoModelLink.h"

// Builds probe requests byte by byte, passes them to TavoProbeCtrl_Recv and checks what reaches
// LD.param, the status bits and probeCommand. Req writes the header and simple records, and
// trigger() appends a host trigger record. A request is taken whole or not at all, so the refusal
// tests put a good record before the bad one and check that it left no trace. The last test goes
// the other way and looks at an answer queued on the probe connection.
static double gSig[2] = {1, 2};
// Only signal 5 with element 0 or 1 resolves; the trigger tests use 77 as one that does not.
extern "C" void* TavoGetSignalAdress(unsigned s, unsigned e) { return s == 5 && e < 2 ? &gSig[e] : nullptr; }

namespace {

struct Req {
    std::vector<uint8_t> b;
    void u32(uint32_t v) { b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); }
    void pad(size_t n) { b.insert(b.end(), n, 0); }
    // Writes a 20-byte header: group, record count, 1, the synchronise flag and 0. The count is
    // whatever the test claims and is not derived from the records added later, so it can be made
    // wrong on purpose.
    Req(uint32_t g, uint32_t n, uint32_t sync = 0)
    {
        u32(g);
        u32(n);
        u32(1);
        u32(sync);
        u32(0);
    }
    // A simple record takes 24 bytes: code, argument and 16 bytes of padding.
    void cmd(uint32_t code, int32_t a)
    {
        u32(code);
        u32(static_cast<uint32_t>(a));
        pad(16);
    }
    int send() { return TavoProbeCtrl_Recv(LD.param, b.data(), static_cast<int32_t>(b.size())); }
};

void trigger(Req& r, uint32_t node, uint32_t sig, int32_t kind)
{
    // The start is kept as an offset because appending can move the vector's storage. The record
    // is 4 + 59 = 63 bytes, and its fields sit at unaligned places such as 5 and 23, so they are
    // copied in with memcpy.
    size_t at = r.b.size();
    r.u32(47);
    r.pad(59);
    r.b[at + 4] = 1;
    double level = 0.5;
    memcpy(&r.b[at + 5], &level, 8);
    memcpy(&r.b[at + 17], &kind, 4);
    memcpy(&r.b[at + 23], &sig, 4);
    memcpy(&r.b[at + 39], &node, 4);
}

struct Probe : ::testing::Test {
    void SetUp() override
    {
        unsetenv("MaxDynamicSignals");
        nbSubSys = 1;
        TavoMaster = 1;
        TavoLogicalNode = 1;
        probeCommand = 0;
        ASSERT_EQ(TavoAcqGroups_Init(nullptr), 0);
        // Group 3 can take two dynamic signals, the limit that the oversized lists below exceed by
        // one. It has to be set before the allocation, which reads no other size.
        LD.param[3].maxDynSignals = 2;
        ASSERT_EQ(TavoAcq_AllocateDynIds(3), 0);
        // Marks the groups as having a trigger without registering a block. Group 5 is left out
        // and serves as the group without one.
        for (int g : {3, 4}) LD.control[g].trigRegistered = 1;
    }
    void TearDown() override { TavoAcq_Close(3); }
};

TEST_F(Probe, CommandsReachTheRecord)
{
    Req r(3, 4);
    r.cmd(34, 5);
    r.cmd(35, 200);
    // This record is its code alone, so the next record starts four bytes further on.
    r.u32(42);
    r.u32(41);
    // The byte and the word after the padding are the two list counts, both 1 here. One eight-byte
    // entry follows for each: the pair 5, 1 and then the id 0xAB with a zero upper half.
    r.b.push_back(1);
    r.pad(3);
    r.u32(1);
    r.u32(5);
    r.u32(1);
    r.u32(0xAB);
    r.u32(0);
    r.pad(16);
    ASSERT_EQ(r.send(), 0);
    const AcqParam& P = LD.param[3];
    EXPECT_EQ(P.skip, 5);
    EXPECT_EQ(P.skipChanged, 1);
    EXPECT_EQ(P.samples, 200);
    EXPECT_EQ(P.trigger_button, 2);
    EXPECT_EQ(P.widthP, 1);
    EXPECT_EQ(P.listIdxDynSign[0], 5u);
    EXPECT_EQ(P.listIdxDynSign[1], 1u);
    EXPECT_EQ(P.nbIds, 1);
    EXPECT_EQ(P.listIdsDynSign[0], 0xABu);
    EXPECT_EQ(P.parameterChange, 1);
}

TEST_F(Probe, MalformedRequestsAreRefusedWhole)
{
    struct Case {
        const char* what;
        Req req;
    };
    std::vector<Case> cases;
    {
        Req r(3, 2);  // second record missing
        r.cmd(35, 9);
        cases.push_back({"count beyond the data", r});
    }
    {
        Req r(3, 1);
        r.cmd(35, 9);
        // Leaves 43 of the 44 bytes, so the record's last byte lies outside the data.
        r.b.pop_back();
        cases.push_back({"record cut short", r});
    }
    {
        Req r(3, 2);
        r.cmd(35, 9);
        r.cmd(99, 0);
        cases.push_back({"unknown code after a good one", r});
    }
    {
        Req r(3, 1);
        r.u32(41);
        r.b.push_back(3);  // three entries, capacity two
        r.pad(3);
        r.u32(0);
        // Room for three eight-byte entries is really there, so the refusal must come from the
        // capacity and not from the length.
        r.pad(16 + 24);
        cases.push_back({"dynamic list beyond the capacity", r});
    }
    {
        Req r(3, 1);
        r.u32(41);
        r.b.push_back(0);
        r.pad(3);
        r.u32(3);  // three indexes, capacity two
        r.pad(16 + 24);
        cases.push_back({"index list beyond the capacity", r});
    }
    {
        Req r(3, 1);
        r.u32(41);
        r.b.push_back(1);
        r.pad(3);
        // One entry is announced, but the data ends right after the counts.
        r.u32(0);
        cases.push_back({"dynamic list past the data", r});
    }
    {
        Req r(25, 1);
        r.cmd(35, 9);
        cases.push_back({"group 25", r});
    }
    {
        Req r(3, 0xFFFFFFFF);
        cases.push_back({"huge count", r});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set to a value that no request carries: a record applied before the refusal would show
        // up as 9.
        LD.param[3].samples = 1;
        EXPECT_EQ(c.req.send(), -1);
        EXPECT_EQ(LD.param[3].samples, 1);
        EXPECT_EQ(LD.param[3].parameterChange, 0);
    }
    // One byte less than the header.
    std::vector<uint8_t> shortHeader(19, 0);
    EXPECT_EQ(TavoProbeCtrl_Recv(LD.param, shortHeader.data(), 19), -1);
    EXPECT_EQ(TavoProbeCtrl_Recv(nullptr, shortHeader.data(), 19), -1);
}

TEST_F(Probe, FileNamesStayInsideTheModelFolder)
{
    // Absolute paths and a ".." that is a whole path component are refused, also in the middle of
    // a path. In "run..1.mat" the dots are part of a longer name, so it passes.
    struct Case {
        const char* name;
        int enabled;
    } cases[] = {{"/etc/passwd", 0}, {"../x.mat", 0}, {"a/../../x.mat", 0}, {"data/run..1.mat", 1}, {"out.mat", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LD.param[3].writeEnabled = 0;
        LD.param[3].samples = 1;
        probeCommand = 0;
        // A synchronised request (answered as done once applied) with a record before the name.
        Req r(3, 2, 1);
        r.cmd(35, 9);
        size_t at = r.b.size();
        r.u32(46);
        r.pad(314);
        r.b[at + 4] = 1;
        // No terminator is copied; the zero padding after the name ends the string.
        memcpy(&r.b[at + 9], c.name, strlen(c.name));
        memcpy(&r.b[at + 270], "v", 1);
        ASSERT_EQ(r.send(), c.enabled ? 0 : -1);
        EXPECT_EQ(LD.param[3].writeEnabled, c.enabled);
        // The samples record comes before the name, yet it takes effect only when the name is
        // accepted: 9 if so, otherwise still 1.
        EXPECT_EQ(LD.param[3].samples, c.enabled ? 9 : 1);
        EXPECT_EQ(probeCommand, c.enabled);
        if (c.enabled) {
            EXPECT_STREQ(LD.param[3].writeFileName, c.name);
        }
    }
}

TEST_F(Probe, HostTriggersArePerGroupAndMustResolve)
{
    Req a(3, 1);
    trigger(a, 1, 5, 1);
    ASSERT_EQ(a.send(), 0);
    ASSERT_NE(LD.param[3].trigSignal, nullptr);
    // trigSignal points to a holder, which in turn points to the signal, so one dereference gives
    // the signal's address and the level needs two to give its value.
    EXPECT_EQ(*LD.param[3].trigSignal, &gSig[0]);
    EXPECT_EQ(**LD.param[3].trigLevel, 0.5);
    Req b(4, 1);
    trigger(b, 1, 5, 2);
    ASSERT_EQ(b.send(), 0);
    EXPECT_EQ(*LD.param[3].trigSignal, &gSig[0]);  // group 3 keeps its own holders
    // Both groups watch the same signal, so the check above would also pass with one shared
    // holder; only comparing the holders' addresses shows that they are separate.
    EXPECT_NE(LD.param[3].trigSignal, LD.param[4].trigSignal);

    // A trigger the group cannot take refuses the whole (synchronised) request: the record before
    // it is not applied and no feedback is armed, so the host is not told the trigger is set.
    struct Case {
        const char* what;
        uint32_t group, sig;
        int32_t kind;
    } cases[] = {{"a signal that does not resolve", 3, 77, 1},
                 {"a type out of range", 3, 5, 7},
                 {"a group without a trigger", 5, 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probeCommand = 0;
        LD.param[c.group].samples = 1;
        Req bad(c.group, 2, 1);
        bad.cmd(35, 9);
        trigger(bad, 1, c.sig, c.kind);
        ASSERT_EQ(bad.send(), -1);
        EXPECT_EQ(*LD.param[3].trigSignal, &gSig[0]);
        EXPECT_EQ(LD.param[3].trig_type, 1);
        EXPECT_EQ(LD.param[c.group].samples, 1);
        EXPECT_EQ(probeCommand, 0);
    }
    // This 1 comes from the first, accepted request, which was not synchronised; the refused ones
    // did not alter it.
    EXPECT_EQ(LD.param[3].parameterChange, 1);
}

TEST_F(Probe, HostReadyParsesAlikeOnMasterAndSlave)
{
    for (int master : {1, 0}) {
        TavoMaster = master;
        memset(&statusAcq, 0, sizeof statusAcq);
        LD.param[3].skip = 0;
        Req r(3, 2);
        r.u32(45);
        // This record is 22 bytes, not the 24 of a simple one. A slave ignores its effect but must
        // still step over exactly that length, or it would read the next code from the wrong place
        // and skip would not become 4.
        r.pad(18);
        r.cmd(34, 4);
        ASSERT_EQ(r.send(), 0);
        EXPECT_EQ(LD.param[3].skip, 4);  // the command after host-ready is applied on both
        EXPECT_EQ(TavoAcqBits(&statusAcq, 3), master ? 4u : 0u);
    }
}

TEST_F(Probe, SynchronisedRequestsWaitForTheirPoint)
{
    Req r(3, 1, 1);
    r.cmd(35, 9);
    ASSERT_EQ(r.send(), 0);
    // A synchronised request arms the feedback and is counted in nbSyncParameters, while
    // parameterChange stays 0; without the flag, parameterChange is set at once, as in
    // CommandsReachTheRecord.
    EXPECT_EQ(probeCommand, 1);
    EXPECT_EQ(LD.param[3].nbSyncParameters, 1);
    EXPECT_EQ(LD.param[3].parameterChange, 0);
}

}  // namespace

namespace {

// The probe connection made at start-up also carries the loop's own monitoring answers.
TEST(ProbeConnection, TheLoopsMonitoringAnswerGoesOutOnIt)
{
    static Main_Memory mm;
    static CS_Request lists[TR_MAX_PRIORITY];
    memset(&mm, 0, sizeof mm);
    memset(lists, 0, sizeof lists);
    mm.pReqLists = lists;
    ASSERT_EQ(CS_SetMainMemory(0, 0, &mm), 0);
    // Clears any connection left by an earlier test, so the -8 below does not depend on the order
    // in which tests run.
    TavoMonitoring_SetProbeConnection(nullptr);
    ASSERT_EQ(TavoMonitoring_ReturnInfos(48), -8) << "no connection yet";
    ASSERT_EQ(TavoProbeCtrl_Init(), 0);
    ASSERT_NE(probe.conn.mem, nullptr);
    EXPECT_EQ(TavoMonitoring_ReturnInfos(48), 0);
    // The answer is queued as one frame, and the reply header is read from the start of that
    // frame's data.
    EXPECT_EQ(probe.conn.mem->nbFrameToWrite, 1);
    const CS_REPLY* r = reinterpret_cast<const CS_REPLY*>(probe.conn.dnd_data[0]->pData);
    // The reply is packed: its fields are compared as copies, never bound to references.
    EXPECT_EQ(int16_t{r->clientId}, CS_CLIENT_PROBE);
    EXPECT_EQ(int16_t{r->cmdCode}, 48);
    // The monitoring side lets go of the connection before its client is freed, so that later
    // calls do not use a released one.
    TavoMonitoring_SetProbeConnection(nullptr);
    CS_FreeClient(&mm, CS_CLIENT_PROBE);
    CS_ClearMainMemory(0, 0);
}

}  // namespace

namespace {

// The executive reaches this test's model functions through its model table.
TavoModelLink testModel()
{
    TavoModelLink m{};
    m.getSignalAddress = TavoGetSignalAdress;
    return m;
}
const TavoModelLink kTestModel = testModel();
// The assignment exists for its side effect: the comma expression sets the table before main and
// yields true to initialise the constant.
const bool gTestModelSet = (TavoModelLink_Set(&kTestModel), true);

}  // namespace
