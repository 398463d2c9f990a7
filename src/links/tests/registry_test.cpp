// Link registry: block merging, one link per node, medium choice from the node map and settings,
// decimation from the sample times, and the per-step decimation rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRatesMem.h"
#include "links/CommRt.h"

namespace {
// Builds a block list from address and length pairs and frees it when it goes out of scope. Keep
// one owner per list: a copied ListOwner would hold the same pointer and free it a second time.
struct ListOwner {
    COMMRT_DATA_BLOCK_LIST* l;
    explicit ListOwner(std::vector<std::pair<char*, uint32_t>> blocks)
    {
        // Header and descriptors share one allocation, with the descriptors right behind the
        // header, so a single free releases both. The memory must start zeroed because the loop
        // below adds each length onto totalLenBytes.
        l = static_cast<COMMRT_DATA_BLOCK_LIST*>(calloc(1, sizeof(COMMRT_DATA_BLOCK_LIST) + blocks.size() * sizeof(COMMRT_DATA_BLOCK_DESCR)));
        l->numDataBlocks = static_cast<uint16_t>(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            l->dataBlock[i].data = blocks[i].first;
            l->dataBlock[i].dataLenBytes = blocks[i].second;
            l->totalLenBytes += blocks[i].second;
        }
    }
    ~ListOwner() { free(l); }
};

// Never set back to zero, so a test has to compare the count before and after its own calls.
int gUserCalls = 0;
int userXfer(void*, void*, void*) { return ++gUserCalls, 0; }
int userInit(COMMRT_XFER_LIST*, COMMRT_XFER_LIST*) { return 0; }
void userClose() {}
// Serves as both the send and the receive preparation in gUser. It hands out no connection handle
// and names userXfer as the transfer, so every transfer on a user link shows up in gUserCalls.
int userPrep(int, void** c, COMMRT_XFER_FUNC* f) { return *c = nullptr, *f = userXfer, 0; }
int userBuf(void*, COMMRT_DATA_BLOCK_LIST* l, COMMRT_OPER_ENUM, void** x, void** m) { return *x = l, *m = nullptr, 0; }
TVCOMMRT_USER_IF gUser = {userInit, userClose, userPrep, userPrep, userBuf};

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pairs of node number and host. Seen from node 1, node 4 shares hostA, nodes 2 and 3 are
        // on hostB, and a number such as 9 has no entry.
        setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB 3 hostB 4 hostA", 1);
        TavoLogicalNode = 1;
        TavoAutoRunMode = 1;
        TavoExecState = 1;
        // The step is 1 ms, and the expected decimations are multiples of it: a sample time of
        // 0.004 gives 4.
        subSysSampleTime = 0.001;
        TavoStatusDecimation = 1;
        TavoMultiTaskingMode = 0;
    }
    void TearDown() override
    {
        // Close and reset come before the frees, while the records and their block lists still
        // exist. The records themselves go later, when the fixture's members are destroyed. A
        // record that never received a list has a null dataDescr, which free accepts.
        CommRtClose();
        CommRtReset();
        for (COMMRT_CONN* c : conns) free(c->dataDescr);
        unsetenv("nODE_mAP_lOG_nAME");
        TavoAutoRunMode = 0;
    }
    COMMRT_CONN* conn()
    {
        // The braces zero the record, so it starts with a null dataDescr, sample time 0 and no
        // medium set. Being on the heap, its address stays valid for the registry when the vectors
        // grow.
        auto* c = new COMMRT_CONN{};
        conns.push_back(c);
        owned.emplace_back(c);
        return c;
    }
    std::vector<COMMRT_CONN*> conns;
    std::vector<std::unique_ptr<COMMRT_CONN>> owned;
    char mem[64] = {};
};
}  // namespace

TEST_F(Registry, BlocksThatTouchAreMerged)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint32_t>> blocks;  // offset, length
        std::vector<uint32_t> merged;
    } cases[] = {
        {"second starts at the end of the first", {{0, 8}, {8, 8}, {24, 8}}, {16, 8}},
        {"one byte apart", {{0, 8}, {9, 8}}, {8, 8}},
        {"all touching", {{0, 4}, {4, 4}, {8, 4}}, {12}},
    };
    // In the first case the blocks cover bytes 0-8, 8-16 and 24-32. The first two become one of 16
    // bytes, the gap from 16 to 24 keeps the third apart, and the total stays 24.
    for (auto& c : cases) {
        std::vector<std::pair<char*, uint32_t>> b;
        for (auto& [off, len] : c.blocks) b.emplace_back(mem + off, len);
        ListOwner in(b);
        COMMRT_DATA_BLOCK_LIST* out = nullptr;
        ASSERT_EQ(CommRtBlkListAppendList(in.l, &out), 0);
        // This stops the test on a wrong count, because the loop below indexes the result by the
        // expected number of blocks.
        ASSERT_EQ(out->numDataBlocks, c.merged.size()) << c.what;
        uint32_t total = 0;
        for (size_t i = 0; i < c.merged.size(); ++i) {
            EXPECT_EQ(out->dataBlock[i].dataLenBytes, c.merged[i]) << c.what;
            total += c.merged[i];
        }
        EXPECT_EQ(out->totalLenBytes, total) << c.what;
        free(out);
    }
}

TEST_F(Registry, OneLinkPerRemoteNodeCarriesAllItsBlocksInOrder)
{
    // The blocks end at 8 and start at 32, so they cannot merge. That is why two descriptors and 8
    // + 16 = 24 bytes are expected on the one link.
    ListOwner a({{mem, 8}}), b({{mem + 32, 16}});
    COMMRT_CONN* c = conn();
    ASSERT_EQ(CommRtSendInit(c, 2, a.l), 0);
    ASSERT_EQ(CommRtSendInit(c, 2, b.l), 0);
    ASSERT_EQ(pSendsRt->numXfers, 1);
    EXPECT_EQ(pSendsRt->totalLenBytes, 24u);
    EXPECT_EQ(c->dataDescr->numDataBlocks, 2);
    EXPECT_EQ(c->dataDescr->dataBlock[1].data, mem + 32);

    // Another record for the same node: its blocks travel on the node's link, not on a record
    // that is never transferred.
    COMMRT_CONN* other = conn();
    ASSERT_EQ(CommRtSendInit(other, 2, a.l), 0);
    EXPECT_EQ(pSendsRt->numXfers, 1);
    EXPECT_EQ(c->dataDescr->totalLenBytes, 32u);
    EXPECT_EQ(other->dataDescr, nullptr);
    EXPECT_EQ(pSendsRt->totalLenBytes, 32u);

    // Node 0 never merges into another node's link; the same record twice adds only its growth.
    COMMRT_CONN* zero = conn();
    // The first record grows to 8 + 16 = 24 bytes and the second adds 8, which makes 32. Adding
    // the record's whole length at its second registration would give 8 + 24 + 8 = 40.
    ASSERT_EQ(CommRtRecvInit(zero, 0, a.l), 0);
    ASSERT_EQ(CommRtRecvInit(zero, 0, b.l), 0);
    COMMRT_CONN* zero2 = conn();
    ASSERT_EQ(CommRtRecvInit(zero2, 0, a.l), 0);
    EXPECT_EQ(pRecvsRt->numXfers, 2);
    EXPECT_EQ(pRecvsRt->totalLenBytes, 32u);
}

TEST_F(Registry, MediumFollowsHostsAndSettings)
{
    struct Case {
        const char* what;
        int defaultType;
        bool user;
        int remote;
        int type;
    } cases[] = {
        {"same host", COMMRT_TYPE_UDP, false, 4, COMMRT_TYPE_SHMEM},
        {"other host, UDP", COMMRT_TYPE_UDP, false, 2, COMMRT_TYPE_UDP},
        {"same host with a user transport", COMMRT_TYPE_UDP, true, 4, COMMRT_TYPE_SHMEM},
        {"other host with a user transport", COMMRT_TYPE_UDP, true, 3, COMMRT_TYPE_USER},
        {"node not in the map", COMMRT_TYPE_UDP, false, 9, COMMRT_TYPE_UDP},
    };
    for (auto& c : cases) {
        if (c.user) {
            ASSERT_EQ(TvCommRtRegister(&gUser), 0);
        }
        EXPECT_EQ(CommRtChooseType(c.defaultType, c.remote), c.type) << c.what;
        // Also drops the registered user transport. The last row expects UDP straight after a row
        // that registered one, so without this it would see the user medium.
        CommRtReset();
    }
    // Works on a copy, so gUser keeps all its callbacks for the other tests.
    TVCOMMRT_USER_IF incomplete = gUser;
    incomplete.TvCommRtUserBufPrep = nullptr;
    EXPECT_EQ(TvCommRtRegister(&incomplete), 22);
}

TEST_F(Registry, UnsupportedMediumFailsInitialisation)
{
    ListOwner a({{mem, 8}});
    // Node 2 is on another host, so the shared memory choice for nodes on one host does not
    // replace the medium asked for below.
    ASSERT_EQ(CommRtSendInit(conn(), 2, a.l), 0);
    uint16_t port = 0;
    TavoErrorStatus = 0;
    EXPECT_EQ(CommRtInit(COMMRT_TYPE_INFINIBAND, &port, nullptr), COMMRT_E_INVALID);
    // The link result is not an error status: the status names the cause in its own terms.
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_MODE_NOT_SUPPORTED);
    EXPECT_STREQ(TavoGetSourceError(), "CommRtInit");
}

std::string gRegistryPrinted;
// Appends by length, so a message printed in several pieces can still be found as one string.
void registrySink(void*, const char*, const char* text, int length) { gRegistryPrinted.append(text, length); }

// A link that names no medium (a damaged record) is refused by the grouping's check, with its peer.
TEST_F(Registry, ALinkOfNoKnownMediumIsRefusedByTheGroupingCheck)
{
    // The first value is the lowest one outside the valid range, since the check's upper bound is
    // exclusive; the second lies well beyond it.
    for (uint16_t type : {uint16_t(COMMRT_NUMBER_TYPES), uint16_t(200)}) {
        SCOPED_TRACE(type);
        ListOwner a({{mem, 8}});
        COMMRT_CONN* link = conn();
        ASSERT_EQ(CommRtSendInit(link, 2, a.l), 0);
        // The expected message quotes this number, so CommRtInit must keep a medium already set on
        // the record instead of choosing one from the UDP default.
        link->commType = type;
        gRegistryPrinted.clear();
        TavoSetPrintSink(registrySink, nullptr);
        uint16_t port = 0;
        EXPECT_EQ(CommRtInit(COMMRT_TYPE_UDP, &port, nullptr), COMMRT_E_INVALID);
        TavoSetPrintSink(nullptr, nullptr);
        std::string told = "pRtConn->commType > COMMRT_TYPE_UNKNOWN && pRtConn->commType < COMMRT_NUMBER_TYPES: the "
                           "link with node 2 has no known medium (type " + std::to_string(type) + ")";
        EXPECT_NE(gRegistryPrinted.find(told), std::string::npos) << gRegistryPrinted;
        CommRtClose();
        // Without the reset, the next pass would find a link to node 2 already registered. Its
        // blocks would join that link, and the type set on the new record would have no effect.
        CommRtReset();
    }
}

// A link whose medium this build has not is refused before any medium opens, by the medium's name
// and the link's peer; the registry asks the built media only (every medium folder adds its own).
TEST_F(Registry, MediumNotInThisBuildIsRefusedByName)
{
    struct Case {
        int type;
        bool receive;
        const char* message;
    } cases[] = {
        {COMMRT_TYPE_INFINIBAND, false, "the link with node 2 uses the InfiniBand medium (type 9), which this build does not have"},
        {COMMRT_TYPE_CORVANE, true, "the link with node 2 uses the Corvane medium (type 8), which this build does not have"},
        {COMMRT_TYPE_USER, false, "the link with node 2 uses the user medium (type 7), which this build does not have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TavoErrorStatus = 0;
        ListOwner a({{mem, 8}});
        COMMRT_CONN* link = conn();
        // The refusal has to work for links in both directions, so one row registers a receive
        // link.
        ASSERT_EQ(c.receive ? CommRtRecvInit(link, 2, a.l) : CommRtSendInit(link, 2, a.l), 0);
        uint16_t port = 0;
        EXPECT_EQ(CommRtInit(c.type, &port, nullptr), COMMRT_E_INVALID);
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_MODE_NOT_SUPPORTED);
        EXPECT_STREQ(TavoGetErrorMsg(), c.message);
        CommRtClose();
        CommRtReset();
    }
    TavoErrorStatus = 0;
}

// A medium whose link preparation fails: its result, and the error status it set itself (0: none).
int gPrepResult = 0;
int gPrepStatus = 0;
// Fails at the buffer step, after the other callbacks of gFailingUser have succeeded. With
// gPrepStatus at 0 it sets no status, which leaves CommRtInit to derive one from the result.
int failingBuf(void*, COMMRT_DATA_BLOCK_LIST*, COMMRT_OPER_ENUM, void**, void**)
{
    if (gPrepStatus != 0) TavoSetErrorStatus(gPrepStatus, "failingBuf");
    return gPrepResult;
}
TVCOMMRT_USER_IF gFailingUser = {userInit, userClose, userPrep, userPrep, failingBuf};

// A failed set-up always leaves an error status, in the status's own terms: a link result is
// never taken for an error status number, and what the medium said first stays.
TEST_F(Registry, FailedSetUpLeavesTheStatusThatSaysWhy)
{
    // The last two rows return the same result. They differ only in whether the medium set a
    // status first, and that decides which status remains.
    struct Case {
        int result;
        int ownStatus;
        int status;
    } const cases[] = {
        {COMMRT_E_NOMEM, 0, TAVO_ERR_MEMORY_ALLOCATION},
        {COMMRT_E_BUFFER, 0, TAVO_ERR_PORT_WIDTH},
        {COMMRT_E_TIMEOUT, 0, TAVO_ERR_RT_COMM_TIMEOUT},
        {COMMRT_E_INVALID, 0, TAVO_ERR_MODE_NOT_SUPPORTED},
        {COMMRT_E_MEDIUM, 0, TAVO_ERR_INVALID_PHYSICAL_NODE},
        {COMMRT_E_MEDIUM, TAVO_ERR_IP_SEND, TAVO_ERR_IP_SEND},
    };
    for (const Case& c : cases) {
        TavoErrorStatus = 0;
        gPrepResult = c.result;
        gPrepStatus = c.ownStatus;
        // Registered again in each pass because the reset at the end drops it. Node 2 is on
        // another host, so its link takes this transport although UDP is passed as the default.
        ASSERT_EQ(TvCommRtRegister(&gFailingUser), 0);
        ListOwner a({{mem, 8}});
        ASSERT_EQ(CommRtSendInit(conn(), 2, a.l), 0);
        uint16_t port = 0;
        EXPECT_EQ(CommRtInit(COMMRT_TYPE_UDP, &port, nullptr), c.result) << c.result;
        EXPECT_EQ(TavoGetErrorStatus(), c.status) << c.result << " " << c.ownStatus;
        CommRtClose();
        CommRtReset();
    }
    TavoErrorStatus = 0;
}

TEST_F(Registry, DecimationFollowsTheSampleTimes)
{
    ASSERT_EQ(TvCommRtRegister(&gUser), 0);
    ListOwner a({{mem, 8}});
    COMMRT_CONN *fast = conn(), *slow = conn(), *status = conn();
    ASSERT_EQ(CommRtRecvInit(fast, 2, a.l), 0);
    // Sample times are set after registration but before CommRtInit, which works out the
    // decimation from them.
    fast->sampleTime = 0.001;
    ASSERT_EQ(CommRtRecvInit(slow, 3, a.l), 0);
    slow->sampleTime = 0.004;
    ASSERT_EQ(CommRtSendInit(status, 2, a.l), 0);
    status->sampleTime = 0;
    uint16_t port = 0;
    ASSERT_EQ(CommRtInit(COMMRT_TYPE_UDP, &port, nullptr), 0);
    EXPECT_EQ(fast->decimation, 1);
    EXPECT_EQ(slow->decimation, 4);
    // The skip counter starts at the decimation, not at zero, so that the first call while running
    // transfers.
    EXPECT_EQ(slow->skipCount, 4);
    EXPECT_EQ(status->decimation, 1);
    EXPECT_EQ(fast->commType, COMMRT_TYPE_USER);
    ASSERT_NE(pRecvLists[COMMRT_TYPE_USER], nullptr);
    // Only the two receive links count here; the send link to node 2 belongs to the send side.
    EXPECT_EQ(pRecvLists[COMMRT_TYPE_USER]->numXfers, 2);
}

TEST_F(Registry, StatusOnlyReceiveLinksInMultitaskingUseTheStatusPeriod)
{
    // Receive links all below 1e-6 s: the fastest receive period is the step, or the status period
    // (step x TavoStatusDecimation) in multitasking mode; status links then take 1 or 2.
    for (int multitasking : {0, 1}) {
        ASSERT_EQ(TvCommRtRegister(&gUser), 0);
        TavoMultiTaskingMode = static_cast<int16_t>(multitasking);
        TavoStatusDecimation = 2;
        ListOwner a({{mem, 8}});
        COMMRT_CONN* r = conn();
        ASSERT_EQ(CommRtRecvInit(r, 2, a.l), 0);
        uint16_t port = 0;
        ASSERT_EQ(CommRtInit(COMMRT_TYPE_UDP, &port, nullptr), 0);
        // The record keeps sample time 0. The expected values match the status period, 0.001 x 2 =
        // 0.002 s, over the fastest receive period: 0.002 / 0.001 = 2 without multitasking and
        // 0.002 / 0.002 = 1 with it.
        EXPECT_EQ(r->decimation, multitasking ? 1 : 2) << "multitasking " << multitasking;
        CommRtReset();
    }
}

TEST_F(Registry, DecimationSkipsOnlyWhileRunning)
{
    ASSERT_EQ(TvCommRtRegister(&gUser), 0);
    ListOwner a({{mem, 8}});
    COMMRT_CONN* c = conn();
    ASSERT_EQ(CommRtSendInit(c, 2, a.l), 0);
    c->sampleTime = 0.003;
    uint16_t port = 0;
    ASSERT_EQ(CommRtInit(COMMRT_TYPE_UDP, &port, nullptr), 0);
    // Set by hand so the calls below start from a known count, whatever CommRtInit computed.
    c->decimation = c->skipCount = 3;
    TavoExecState = 3;
    std::vector<int> transferred;
    for (int call = 1; call <= 7; ++call) {
        int before = gUserCalls;
        CommRtSend(c);
        if (gUserCalls != before) transferred.push_back(call);
    }
    // With a decimation of 3, each transfer is followed by two skipped calls. Seven calls are
    // enough to see the pattern repeat twice.
    EXPECT_EQ(transferred, (std::vector<int>{1, 4, 7}));
    TavoExecState = 1;
    int before = gUserCalls;
    for (int call = 0; call < 3; ++call) CommRtSend(c);
    // Call 7 transferred, so in the running state only one of the next three calls would. Outside
    // it all three do, although the decimation is still 3.
    EXPECT_EQ(gUserCalls - before, 3);
}
