// Parameters and signals from the host: set requests checked against their length, the receive
// record and the model's parameter structure, applied whole; pages of values; signal requests of
// every code, malformed ones refused, replies sized by what they carry.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoStatusExchange.h"
#include "executive/parameters/TavoParameters.h"
#include "executive/TavoExternal.h"
#include "executive/TavoModelLink.h"

namespace {

double gParams[64];
double gSignal[3] = {1.5, 2.5, 3.5};
std::vector<unsigned> gCopied;  // {count, skip} of each copy

} // namespace

extern "C" {
void* Tavo_rtmGetDefaultParam(void*) { return gParams; }
int Tavo_rtmGetNumBlockParams(void*) { return 64; }
unsigned TavoGetTotalNumParameters(void) { return 9000; }
void TavoCopyParametersWithIdAndIndex(void* out, unsigned count, unsigned skip)
{
    gCopied = {count, skip};
    memset(out, 0xAB, 16u * count);
}
int gSignalLookups = 0;
void* TavoGetSignalAdress(unsigned s, unsigned e)
{
    ++gSignalLookups;
    return s == 7 && e < 3 ? &gSignal[e] : nullptr;
}
}

namespace {

struct Entry {
    int32_t pos;
    uint32_t count;
};

std::vector<char> setRequest(const std::vector<Entry>& entries, const std::vector<double>& values, int32_t nField = -1,
                             int32_t vField = -1)
{
    std::vector<char> r(30, 0);
    uint16_t code = TAVO_PARAM_SET;
    int32_t parts = 1, n = nField < 0 ? static_cast<int32_t>(entries.size()) : nField,
            v = vField < 0 ? static_cast<int32_t>(values.size()) : vField;
    memcpy(&r[0], &code, 2);
    memcpy(&r[2], &parts, 4);
    memcpy(&r[6], &n, 4);
    memcpy(&r[10], &v, 4);
    auto put = [&r](const void* p, size_t len) { r.insert(r.end(), static_cast<const char*>(p), static_cast<const char*>(p) + len); };
    for (const Entry& e : entries) put(&e.pos, 4);
    for (const Entry& e : entries) put(&e.count, 4);
    for (double d : values) put(&d, 8);
    return r;
}

std::vector<char> withInt(std::vector<char> r, size_t offset, int32_t v)
{
    memcpy(&r[offset], &v, 4);
    return r;
}

std::vector<char> getRequest(uint32_t page)
{
    std::vector<char> r(30, 0);
    uint16_t code = TAVO_PARAM_GET;
    uint32_t parts = 2;
    memcpy(&r[0], &code, 2);
    memcpy(&r[2], &parts, 4);
    memcpy(&r[14], &page, 4);
    return r;
}

class ParametersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lists.assign(2, CS_Request{});
        memset(&mm, 0, sizeof mm);
        mm.pReqLists = lists.data();
        ASSERT_EQ(0, CS_SetMainMemory(0, 0, &mm));
        TavoNumParamsValues = 4060;
        TavoNumParamsPages = 3;
        TavoNumParamsLastPageValues = 880;
        TavoMaster = 1;
        pRtModel = &model;
        StatusLocal = StatusRequest = Union_Status{};
        statusParam = 0;
        ASSERT_EQ(0, TavoParameter_Init());
        ASSERT_EQ(0, TavoSignals_Alloc());
        memset(gParams, 0, sizeof gParams);
        parameterCommand = 0;
        TavoRecvSimulinkData = TavoRecvSimulinkStruct{};
        TavoSignalsGroupCount = 0;
    }
    void TearDown() override
    {
        TavoParameter_Free();
        CS_FreeClient(&mm, CS_CLIENT_PARAMS);
        CS_FreeClient(&mm, CS_CLIENT_SIGNALS);
        CS_ClearMainMemory(0, 0);
        TavoHostRequest_ResetHandlers();
        pRtModel = nullptr;
        memRT = nullptr;
        nbSubSys = 1;
        StatusLocal = StatusRequest = Union_Status{};
    }
    // The client's last reply, or NULL when none is waiting; the queue is emptied.
    const CS_REPLY* reply(int client)
    {
        Client_Server& cs = mm.cs_memory[client];
        if (cs.nbFrameToWrite == 0) return nullptr;
        int q = CS_CLIENT_MAX_QUEUE[client], k = (cs.pDataClient + q - 1) % q;
        cs.nbFrameToWrite = 0;
        return reinterpret_cast<const CS_REPLY*>(mm.dnd_data[client][0]->pData +
                                                 static_cast<size_t>(cs.frame[0].maxDataSize / q) * k);
    }
    int set(const std::vector<char>& r)
    {
        return TavoParameter_Recv(pTavoRecvParameterData, const_cast<char*>(r.data()), static_cast<int32_t>(r.size()));
    }
    int sig(const std::vector<char>& r)
    {
        return TavoReturnSignals_Recv(&TavoRecvSimulinkData, const_cast<char*>(r.data()), static_cast<int32_t>(r.size()));
    }
    // `n` rounds of the status exchange over `table` (the master applying an ordered change as the
    // loop does): the statuses of the replies to the host, in order.
    std::vector<int> rounds(Union_Status* table, unsigned* list, int n)
    {
        std::vector<int> statuses;
        for (int round = 0; round < n; ++round) {
            UpdateStatusGlobal(table, list);
            if (statusParam == 2) TavoParameter_Update(&model);
            if (const CS_REPLY* r = reply(CS_CLIENT_PARAMS)) {
                statuses.push_back(r->status);
                lastText = reinterpret_cast<const char*>(r) + 55;
            }
        }
        return statuses;
    }
    std::string lastText;  // of the last reply the rounds saw
    std::vector<CS_Request> lists;
    Main_Memory mm;
    int model = 0;
};

// A master (this process unless TavoMaster is cleared) and one slave at node 1, whose word the
// test writes.
class ParametersWithASlaveTest : public ParametersTest {
protected:
    void SetUp() override
    {
        ParametersTest::SetUp();
        nbSubSys = 2;
    }
    static unsigned field(const Union_Status& w) { return TavoStatusField(&w, TAVO_STATUS_PARAM_SHIFT, 3u); }
    void slaveShows(unsigned f) { TavoStatusSetField(&table[1], TAVO_STATUS_PARAM_SHIFT, 3u, f); }
    std::vector<int> rounds(int n) { return ParametersTest::rounds(table, list, n); }
    // This process becomes the slave of node 1, whose word is table[1].
    void becomeTheSlave()
    {
        memset(&mem, 0, sizeof mem);
        mem.ListNodeMaster[0] = 1;
        mem.ListNodeMaster[1] = 1;
        memRT = &mem;
        TavoMaster = 0;
    }
    RT_MemRT mem;
    unsigned list[2] = {1, 1};
    Union_Status table[RT_NUM_NODES] = {};
};

TEST_F(ParametersTest, SetRequestIsHeldThenAppliedEntryByEntry)
{
    ASSERT_EQ(0, set(setRequest({{10, 1}, {20, 3}, {30, 0}}, {1, 2, 3, 4, 5})));
    EXPECT_EQ(1, parameterCommand);
    EXPECT_EQ(3, +pTavoRecvParameterData->entries);
    EXPECT_EQ(0.0, gParams[10]);  // nothing before the loop applies it
    EXPECT_EQ(3, TavoParameter_Update(&model));
    EXPECT_EQ(3, statusParam);
    EXPECT_EQ(1.0, gParams[10]);
    EXPECT_EQ(2.0, gParams[20]);
    EXPECT_EQ(3.0, gParams[21]);
    EXPECT_EQ(4.0, gParams[22]);
    EXPECT_EQ(5.0, gParams[30]);  // a count of 0 writes one value
    EXPECT_EQ(0.0, gParams[23]);
}

TEST_F(ParametersTest, MalformedSetRequestsAreRefusedWithStatus22)
{
    std::vector<char> cut = setRequest({{1, 1}}, {9});
    cut.resize(cut.size() - 1);
    struct Case {
        const char* name;
        std::vector<char> req;
    } cases[] = {
        {"shorter than the header", std::vector<char>(20, 0)},
        {"negative entry count", withInt(setRequest({{1, 1}}, {9}), 6, -1)},
        {"negative value count", withInt(setRequest({{1, 1}}, {9}), 10, -5)},
        {"counts beyond the data", cut},
        {"counts beyond the record", setRequest({{1, 1}}, {9}, 1, 12 * 4060 / 8)},
        {"counts beyond the record, every value carried", setRequest({{1, 1}}, std::vector<double>(12 * 4060 / 8, 9.0))},
        {"entries use more values than carried", setRequest({{1, 4}}, {9, 9})},
        {"negative position", setRequest({{-3, 1}}, {9})},
        {"more partitions than the model has", withInt(setRequest({{1, 1}}, {9}), 2, 2)},
    };
    // A valid held change stays as it was.
    ASSERT_EQ(0, set(setRequest({{5, 1}}, {7})));
    reply(CS_CLIENT_PARAMS);
    for (const Case& c : cases) {
        parameterCommand = 0;
        std::vector<char> req = c.req;
        uint16_t code = TAVO_PARAM_SET;
        memcpy(req.data(), &code, 2);
        EXPECT_EQ(-1, set(req)) << c.name;
        EXPECT_EQ(0, parameterCommand) << c.name;
        const CS_REPLY* r = reply(CS_CLIENT_PARAMS);
        ASSERT_NE(nullptr, r) << c.name;
        EXPECT_EQ(49, +r->cmdCode) << c.name;
        EXPECT_EQ(22, +r->status) << c.name;
        EXPECT_EQ(55 + +r->msgLen, +r->totalLen) << c.name;
    }
    EXPECT_EQ(1, +pTavoRecvParameterData->entries);
    EXPECT_EQ(-1, TavoParameter_Recv(pTavoRecvParameterData, nullptr, 40));
    std::vector<char> bad = getRequest(0);
    bad[0] = 51;
    EXPECT_EQ(-1, set(bad));
}

// Each partition checks its entries against its own parameters when the request arrives, before
// it announces the change: the change is ordered only once every partition announced it, so a
// partition never refuses it after others applied theirs. A change that reached the apply without
// a parameter structure is refused there, never reported applied.
TEST_F(ParametersWithASlaveTest, ChangeOutsideTheParameterStructureIsRefusedOnArrival)
{
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    } cases[] = {
        {"past the end", {{1, 1}, {62, 3}}},
        {"last value past the end", {{63, 2}}},
        {"position past the end", {{64, 1}}},
    };
    for (const Case& c : cases) {
        parameterCommand = 0;
        EXPECT_EQ(-1, set(setRequest(c.entries, {1, 2, 3, 4}))) << c.name;
        EXPECT_EQ(0, parameterCommand) << c.name;
        const CS_REPLY* r = reply(CS_CLIENT_PARAMS);
        ASSERT_NE(nullptr, r) << c.name;
        EXPECT_EQ(22, +r->status) << c.name;
    }
    EXPECT_EQ(0.0, gParams[1]);
    // A slave's own refusal on arrival beside an order it has no part in: nothing it shows reads as
    // received or applied.
    TavoMaster = 0;
    slaveShows(2);
    EXPECT_EQ(-1, set(withInt(setRequest({{63, 2}}, {7, 8}), 2, 2)));
    for (int round = 0; round < 4; ++round) {
        rounds(1);
        EXPECT_EQ(0u, field(StatusLocal)) << "round " << round;
    }
    EXPECT_EQ(0.0, gParams[63]);
    TavoMaster = 1;
    // No parameter structure at the apply: refused, nothing written, not reported applied.
    ASSERT_EQ(0, set(setRequest({{1, 1}}, {9})));
    reply(CS_CLIENT_PARAMS);
    EXPECT_EQ(22, TavoParameter_Update(nullptr));
    EXPECT_EQ(0.0, gParams[1]);
    const CS_REPLY* r = reply(CS_CLIENT_PARAMS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(22, +r->status);
    EXPECT_EQ(1, TavoParameter_TakeRefusal());
}

// The change carried through the status word of one partition to its end: the host hears one
// answer, the refusal of a change that could not be applied and never a success after it.
TEST_F(ParametersTest, ChangeCarriedToItsEndIsAnsweredOnce)
{
    struct Case {
        const char* name;
        Entry entry;
        std::vector<int> statuses;
    } cases[] = {{"applied", {1, 2}, {0}}, {"refused", {63, 2}, {22}}};
    for (const Case& c : cases) {
        set(setRequest({c.entry}, {7, 8}));
        std::vector<int> statuses;
        if (const CS_REPLY* r = reply(CS_CLIENT_PARAMS)) statuses.push_back(r->status);
        for (int round = 0; round < 8; ++round) {
            UpdateStatusGlobal(nullptr, nullptr);
            if (statusParam == 2) TavoParameter_Update(&model);
            if (const CS_REPLY* r = reply(CS_CLIENT_PARAMS)) statuses.push_back(r->status);
        }
        EXPECT_EQ(c.statuses, statuses) << c.name;
        EXPECT_EQ(0u, TavoStatusField(&StatusLocal, TAVO_STATUS_PARAM_SHIFT, 3u)) << c.name;
    }
    EXPECT_EQ(7.0, gParams[1]);
    EXPECT_EQ(0.0, gParams[63]);
}

// With a slave, the master ends the change only when both have applied it: a slave whose word
// still says it received the change (it has not seen the order yet) is waited for, and its word
// that still says it applied the change after the end is not a second success.
TEST_F(ParametersWithASlaveTest, ChangeIsASuccessOnlyOnceEveryPartitionAppliedIt)
{
    ASSERT_EQ(0, set(withInt(setRequest({{1, 1}}, {7}), 2, 2)));
    slaveShows(1);
    EXPECT_EQ(std::vector<int>{}, rounds(8));
    EXPECT_EQ(7.0, gParams[1]);
    slaveShows(3);
    EXPECT_EQ(std::vector<int>{0}, rounds(2));
}

// The master orders only a change it holds: a slave announcing one alone (its request came
// before the master's, or it still holds its part of a change the master refused) is waited for,
// before any change and after one ended.
TEST_F(ParametersWithASlaveTest, ASlavesAnnouncementAloneOrdersNothing)
{
    for (const char* when : {"before any change", "after a change ended"}) {
        slaveShows(1);
        EXPECT_EQ(std::vector<int>{}, rounds(4)) << when;
        EXPECT_EQ(0u, field(StatusRequest)) << when;
        // The master's own part arrives: now the change is ordered, applied and answered.
        ASSERT_EQ(0, set(withInt(setRequest({{1, 1}}, {7}), 2, 2))) << when;
        EXPECT_EQ(std::vector<int>{}, rounds(4)) << when;
        EXPECT_EQ(3u, field(StatusRequest)) << when;
        slaveShows(3);
        EXPECT_EQ(std::vector<int>{0}, rounds(2)) << when;
        slaveShows(0);
        rounds(2);
    }
}

// An ordered slave that leaves the change (its word back to 0 before the end: it restarted) makes
// the master answer the host with a refusal naming it, never with a success.
TEST_F(ParametersWithASlaveTest, AnOrderedSlaveThatLeavesTheChangeIsARefusal)
{
    ASSERT_EQ(0, set(withInt(setRequest({{1, 1}}, {7}), 2, 2)));
    slaveShows(1);
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    EXPECT_NE(0u, field(StatusRequest));
    slaveShows(0);
    EXPECT_EQ(std::vector<int>{22}, rounds(4));
    EXPECT_EQ(0u, field(StatusRequest));
    EXPECT_NE(std::string::npos, lastText.find("partition 1 left it after the order")) << lastText;
}

// A request that arrives while a change is under way. Once the change is ordered, the request is
// refused (the host hears it) and the change goes on to its own end with its own values: taking
// its place would leave the partitions that applied the first beside those that hold the second,
// and the change would never end. Before the order nothing has been applied anywhere: the later
// request replaces the held one, whose refusal the host hears.
TEST_F(ParametersWithASlaveTest, ARequestDuringAChange)
{
    auto second = [this] {
        parameterCommand = 0;
        int rc = set(withInt(setRequest({{2, 1}}, {5}), 2, 2));
        const CS_REPLY* r = reply(CS_CLIENT_PARAMS);
        return std::vector<int>{rc, r != nullptr ? r->status : -1};
    };

    // Ordered and applied here, the slave not yet done.
    ASSERT_EQ(0, set(withInt(setRequest({{1, 1}}, {7}), 2, 2)));
    slaveShows(1);
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    slaveShows(2);
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    ASSERT_EQ(7.0, gParams[1]);
    EXPECT_EQ((std::vector<int>{-1, 22}), second());
    EXPECT_EQ(0, parameterCommand);
    slaveShows(3);
    EXPECT_EQ(std::vector<int>{0}, rounds(3));
    EXPECT_EQ(0.0, gParams[2]);

    // Announced, not yet ordered (the slave has not received its part).
    slaveShows(0);
    rounds(2);
    ASSERT_EQ(0, set(withInt(setRequest({{3, 1}}, {6}), 2, 2)));
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    EXPECT_EQ((std::vector<int>{0, 22}), second());
    slaveShows(1);
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    slaveShows(3);
    EXPECT_EQ(std::vector<int>{0}, rounds(3));
    EXPECT_EQ(5.0, gParams[2]);
    EXPECT_EQ(0.0, gParams[3]);

    // A slave that applied the change refuses the next while its master has not ended the change,
    // and takes it once the master has.
    becomeTheSlave();
    StatusLocal = StatusRequest = Union_Status{};
    TavoStatusSetField(&StatusRequest, TAVO_STATUS_PARAM_SHIFT, 3u, 3);
    TavoStatusSetField(&RecvStatus[1], TAVO_STATUS_PARAM_SHIFT, 3u, 3);
    parameterCommand = 0;
    EXPECT_EQ(-1, set(withInt(setRequest({{4, 1}}, {1}), 2, 2)));
    EXPECT_EQ(0, parameterCommand);
    for (unsigned master : {0u, 1u}) {
        TavoStatusSetField(&RecvStatus[1], TAVO_STATUS_PARAM_SHIFT, 3u, master);
        EXPECT_EQ(0, set(withInt(setRequest({{4, 1}}, {1}), 2, 2))) << master;
        EXPECT_EQ(1, parameterCommand) << master;
    }
    RecvStatus[1] = Union_Status{};
}

// The master's side of a change one partition refuses on arrival: a slave's 3 before the order is
// its refusal, answered once with the slave named and never ordered; a 3 still left from the
// change ended last is not one; the master's own refusal is answered on arrival and shown to the
// slaves as a change held (1) then ended (0), with no second answer.
TEST_F(ParametersWithASlaveTest, ARefusalOnArrivalIsAnsweredOnceAndOrdersNothing)
{
    // The slave refused its part: the master ends the change with the refusal.
    rounds(1);
    ASSERT_EQ(0, set(withInt(setRequest({{1, 1}}, {7}), 2, 2)));
    slaveShows(3);
    EXPECT_EQ(std::vector<int>{22}, rounds(3));
    EXPECT_NE(std::string::npos, lastText.find("refused by partition 1")) << lastText;
    EXPECT_EQ(0u, field(StatusRequest));
    EXPECT_EQ(0.0, gParams[1]);
    // Its 3 lingers after the end: the next change waits for the slave, it is not refused.
    ASSERT_EQ(0, set(withInt(setRequest({{2, 1}}, {6}), 2, 2)));
    EXPECT_EQ(std::vector<int>{}, rounds(3));
    EXPECT_EQ(1u, field(StatusRequest));
    slaveShows(1);
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    slaveShows(3);
    EXPECT_EQ(std::vector<int>{0}, rounds(2));
    EXPECT_EQ(6.0, gParams[2]);
    // A refusal that comes after the leftover 3 gave way is one.
    ASSERT_EQ(0, set(withInt(setRequest({{3, 1}}, {5}), 2, 2)));
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    slaveShows(0);
    EXPECT_EQ(std::vector<int>{}, rounds(1));
    slaveShows(3);
    EXPECT_EQ(std::vector<int>{22}, rounds(2));
    EXPECT_EQ(0.0, gParams[3]);

    // The master refuses its own part: one answer on arrival; the slaves see 1 then 0.
    slaveShows(1);
    rounds(2);
    EXPECT_EQ(-1, set(withInt(setRequest({{63, 2}}, {1, 2}), 2, 2)));
    const CS_REPLY* r = reply(CS_CLIENT_PARAMS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(22, +r->status);
    std::vector<unsigned> shown;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(std::vector<int>{}, rounds(1)) << round;
        shown.push_back(field(StatusRequest));
    }
    EXPECT_EQ((std::vector<unsigned>{1, 0, 0}), shown);
    EXPECT_EQ(0, TavoParameter_RefusedOnArrival());
    EXPECT_EQ(0.0, gParams[63]);

    // A refusal while the master holds an unordered change: both requests are answered, and the
    // held change goes with the refused one (ended, never ordered).
    slaveShows(0);
    ASSERT_EQ(0, set(withInt(setRequest({{5, 1}}, {3}), 2, 2)));
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    EXPECT_EQ(1u, field(StatusRequest));
    EXPECT_EQ(-1, set(withInt(setRequest({{63, 2}}, {1, 2}), 2, 2)));
    EXPECT_EQ(2, mm.cs_memory[CS_CLIENT_PARAMS].nbFrameToWrite);
    reply(CS_CLIENT_PARAMS);
    EXPECT_EQ(std::vector<int>{}, rounds(1));
    EXPECT_EQ(0u, field(StatusRequest));
    slaveShows(1);
    EXPECT_EQ(std::vector<int>{}, rounds(3));
    EXPECT_EQ(0u, field(StatusRequest));
    EXPECT_EQ(0.0, gParams[5]);

    // Refused during an ordered change: the change goes on to its own end.
    ASSERT_EQ(0, set(withInt(setRequest({{6, 1}}, {2}), 2, 2)));
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    slaveShows(2);
    EXPECT_EQ(-1, set(withInt(setRequest({{63, 2}}, {1, 2}), 2, 2)));
    reply(CS_CLIENT_PARAMS);
    EXPECT_EQ(std::vector<int>{}, rounds(2));
    slaveShows(3);
    EXPECT_EQ(std::vector<int>{0}, rounds(2));
    EXPECT_EQ(2.0, gParams[6]);
}

// A slave's side: the fields it shows, round by round, for the master's fields. It shows its own
// refusal (3) while its master has not ordered the change, after a 0 when its word still showed the
// last change applied, and leaves it once the master ends the change; a part it holds of a change
// the master ended without an order (1 then 0) is dropped, never applied under a later order; a
// slave still showing the last change applied leaves it once its master holds the next one.
TEST_F(ParametersWithASlaveTest, ASlaveFollowsAChangeItsMasterEndsWithoutAnOrder)
{
    becomeTheSlave();
    enum Request { None, Good, Outside };
    struct Case {
        const char* name;
        unsigned start;  // the slave's field before
        Request request;
        std::vector<unsigned> master, slave;
        double applied;  // parameter 4 afterwards
    } cases[] = {
        {"refused, the master's part arrives, the master ends", 0, Outside, {0, 0, 1, 1, 0, 0}, {3, 3, 3, 3, 0, 0}, 0},
        {"refused beside the last change's 3", 3, Outside, {1, 1, 1, 0}, {0, 3, 3, 0}, 0},
        {"refused beside an order", 0, Outside, {2, 3, 0, 1, 0}, {0, 0, 3, 3, 0}, 0},
        {"held, the master ends unordered, then orders the next", 0, Good, {1, 1, 0, 1, 2, 3, 0}, {1, 1, 0, 0, 0, 0, 0}, 0},
        {"held, the master's part comes later", 0, Good, {0, 0, 1, 2, 3, 0}, {1, 1, 1, 2, 3, 0}, 9},
        {"the last change applied, its end missed", 3, None, {3, 1, 1}, {3, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        memset(gParams, 0, sizeof gParams);
        slaveShows(0);
        StatusLocal = StatusRequest = Union_Status{};
        rounds(2);
        TavoStatusSetField(&StatusLocal, TAVO_STATUS_PARAM_SHIFT, 3u, c.start);
        StatusRequest = StatusLocal;
        if (c.request == Good) {
            EXPECT_EQ(0, set(withInt(setRequest({{4, 1}}, {9}), 2, 2))) << c.name;
        }
        if (c.request == Outside) {
            EXPECT_EQ(-1, set(withInt(setRequest({{63, 2}}, {1, 2}), 2, 2))) << c.name;
        }
        std::vector<unsigned> shown;
        for (unsigned m : c.master) {
            slaveShows(m);
            RecvStatus[1] = table[1];
            rounds(1);
            shown.push_back(field(StatusLocal));
        }
        EXPECT_EQ(c.slave, shown) << c.name;
        EXPECT_EQ(c.applied, gParams[4]) << c.name;
        EXPECT_EQ(0, TavoParameter_RefusedOnArrival()) << c.name;
    }
    RecvStatus[1] = Union_Status{};
}

// A set request without entries changes nothing: the host has its answer, and a change held
// before it stays held whole.
TEST_F(ParametersTest, AnEmptyRequestIsAnsweredAndKeepsTheHeldChange)
{
    ASSERT_EQ(0, set(setRequest({{6, 1}}, {4.5})));
    parameterCommand = 0;
    ASSERT_EQ(0, set(setRequest({}, {})));
    EXPECT_EQ(0, parameterCommand);
    const CS_REPLY* r = reply(CS_CLIENT_PARAMS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, +r->status);
    EXPECT_EQ(3, TavoParameter_Update(&model));
    EXPECT_EQ(4.5, gParams[6]);
}

TEST_F(ParametersTest, PagesOfValues)
{
    struct Case {
        uint32_t page;
        unsigned values, skip;
    } cases[] = {{0, 4060, 0}, {1, 4060, 4060}, {2, 880, 8120}, {7, 880, 8120}, {0xFFFFFFFFu, 880, 8120}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, set(getRequest(c.page))) << c.page;
        const CS_REPLY* r = reply(CS_CLIENT_PARAMS);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(50, +r->cmdCode);
        EXPECT_EQ(2, +r->nbSubsys);
        EXPECT_EQ(c.values, +r->u.parameterReply.numValues) << c.page;
        EXPECT_EQ(3, +r->u.parameterReply.numPages);
        EXPECT_EQ(9000u, +r->u.parameterReply.totalValues);
        EXPECT_EQ(static_cast<int>(16 * c.values + 47), +r->totalLen);
        EXPECT_EQ((std::vector<unsigned>{c.values, c.skip}), gCopied) << c.page;
    }
    // 8120 values: two full pages, no remainder; the last page carries its 4060 values.
    TavoNumParamsPages = 2;
    TavoNumParamsLastPageValues = 0;
    ASSERT_EQ(0, set(getRequest(1)));
    const CS_REPLY* r = reply(CS_CLIENT_PARAMS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(4060, +r->u.parameterReply.numValues);
    EXPECT_EQ((std::vector<unsigned>{4060, 4060}), gCopied);
}

TEST_F(ParametersTest, SlaveSendsNoFeedback)
{
    TavoMaster = 0;
    EXPECT_EQ(0, TavoParameter_Feedback(49, 0, "Successfully updated model parameters"));
    EXPECT_EQ(nullptr, reply(CS_CLIENT_PARAMS));
    TavoMaster = 1;
    EXPECT_EQ(0, TavoParameter_Feedback(49, 0, "Successfully updated model parameters"));
    const CS_REPLY* r = reply(CS_CLIENT_PARAMS);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("Successfully updated model parameters", reinterpret_cast<const char*>(r) + 55);
    EXPECT_EQ(38, +r->msgLen);
}

std::vector<char> sigRequest(uint16_t code, const std::vector<std::vector<char>>& entries, int sizeWord = -1)
{
    std::vector<char> r(8, 0);
    uint16_t n = static_cast<uint16_t>(entries.size());
    uint16_t sw = static_cast<uint16_t>(sizeWord < 0 ? n * 16 + 4 : sizeWord);
    memcpy(&r[0], &code, 2);
    memcpy(&r[4], &n, 2);
    memcpy(&r[6], &sw, 2);
    for (const auto& e : entries) r.insert(r.end(), e.begin(), e.end());
    return r;
}

std::vector<char> pair32(int32_t a, int32_t b)
{
    std::vector<char> e(8);
    memcpy(&e[0], &a, 4);
    memcpy(&e[4], &b, 4);
    return e;
}

std::vector<char> write16(int32_t pos, double v)
{
    std::vector<char> e(16, 0);
    memcpy(&e[4], &pos, 4);
    memcpy(&e[8], &v, 8);
    return e;
}

double value(const CS_REPLY* r, int i)
{
    double v;
    memcpy(&v, reinterpret_cast<const char*>(r) + 41 + 8 * i, 8);
    return v;
}

TEST_F(ParametersTest, SignalsWithoutTheReceiveBlock)
{
    EXPECT_EQ(-1, sig(sigRequest(TAVO_SIGNALS_WRITE, {write16(0, 1.0)})));
    for (uint16_t code : {TAVO_SIGNALS_READ_BLOCK, TAVO_SIGNALS_READ_COUNT}) {
        EXPECT_EQ(0, sig(sigRequest(code, {})));
        const CS_REPLY* r = reply(CS_CLIENT_SIGNALS);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(code, +r->cmdCode);
        EXPECT_EQ(0, +r->u.signalsReply.numSignals);
        EXPECT_EQ(49, +r->totalLen);
    }
}

TEST_F(ParametersTest, SignalsOfTheReceiveBlock)
{
    double guarded[5] = {-7.0, 0, 0, 0, -7.0};  // the block between two guards
    double* block = guarded + 1;
    TavoRecvSimulinkData = TavoRecvSimulinkStruct{1, 3, block};
    EXPECT_EQ(0, sig(sigRequest(TAVO_SIGNALS_WRITE, {write16(0, 4.0), write16(2, 6.0)}, 36)));
    EXPECT_EQ(-1, sig(sigRequest(TAVO_SIGNALS_WRITE, {write16(1, 9.0), write16(2, 9.0)}, 35)));
    EXPECT_EQ(0, sig(sigRequest(TAVO_SIGNALS_WRITE, {write16(3, 9.0), write16(-1, 9.0), write16(1, 5.0)})));
    EXPECT_EQ(4.0, block[0]);
    EXPECT_EQ(5.0, block[1]);
    EXPECT_EQ(6.0, block[2]);
    EXPECT_EQ(-7.0, guarded[0]) << "a negative position writes nothing";
    EXPECT_EQ(-7.0, guarded[4]);
    // More entries announced than the request holds: refused, nothing written.
    std::vector<char> cut = sigRequest(TAVO_SIGNALS_WRITE, {write16(0, 8.0), write16(1, 8.0)});
    cut.resize(cut.size() - 16);
    EXPECT_EQ(-1, sig(cut));
    EXPECT_EQ(4.0, block[0]);
    EXPECT_EQ(0, sig(sigRequest(TAVO_SIGNALS_READ_BLOCK, {})));
    const CS_REPLY* r = reply(CS_CLIENT_SIGNALS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(3, +r->u.signalsReply.numSignals);
    EXPECT_EQ(8 * 3 + 41, +r->totalLen);
    EXPECT_EQ(6.0, value(r, 2));
    EXPECT_EQ(0, sig(sigRequest(TAVO_SIGNALS_READ_COUNT, {})));
    r = reply(CS_CLIENT_SIGNALS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(3, +r->u.signalsReply.numSignals);
    EXPECT_EQ(49, +r->totalLen);
}

TEST_F(ParametersTest, GroupAndModelSignals)
{
    double a = 11, b = 12, before = 99;
    const double* groupTable[3] = {&before, &a, &b};  // signal 0 would read the entry before the table
    const double* const* groupSignals = groupTable + 1;
    ASSERT_EQ(0, TavoSignals_RegisterGroup(groupSignals, 2, 4));
    EXPECT_EQ(0, sig(sigRequest(TAVO_SIGNALS_READ_GROUPS, {pair32(2, 4), pair32(1, 4)})));
    const CS_REPLY* r = reply(CS_CLIENT_SIGNALS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, +r->status);
    EXPECT_EQ(2, +r->u.signalsReply.numSignals);
    EXPECT_EQ(12.0, value(r, 0));
    EXPECT_EQ(11.0, value(r, 1));
    EXPECT_EQ(0, sig(sigRequest(TAVO_SIGNALS_READ_MODEL, {pair32(7, 1), pair32(7, 2)})));
    r = reply(CS_CLIENT_SIGNALS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, +r->status);
    EXPECT_EQ(2.5, value(r, 0));
    EXPECT_EQ(3.5, value(r, 1));
    // A signal that does not exist is never answered as a value: the request is refused, its
    // reply carries no value and names the first such signal.
    struct Missing {
        uint16_t code;
        std::vector<std::vector<char>> entries;
        const char* named;
    } missing[] = {
        {TAVO_SIGNALS_READ_GROUPS, {pair32(2, 4), pair32(3, 4)}, "signal 3 of acquisition group 4 does not exist (1 of the 2"},
        {TAVO_SIGNALS_READ_GROUPS, {pair32(1, 9)}, "signal 1 of acquisition group 9"},
        {TAVO_SIGNALS_READ_GROUPS, {pair32(0, 4), pair32(1, 4)}, "signal 0 of acquisition group 4"},
        {TAVO_SIGNALS_READ_MODEL, {pair32(7, 1), pair32(7, 3), pair32(99, 0)}, "signal 7 element 3 does not exist (2 of the 3"},
    };
    for (const Missing& m : missing) {
        EXPECT_EQ(-1, sig(sigRequest(m.code, m.entries))) << m.named;
        r = reply(CS_CLIENT_SIGNALS);
        ASSERT_NE(nullptr, r) << m.named;
        EXPECT_EQ(m.code, +r->cmdCode);
        EXPECT_EQ(22, +r->status) << m.named;
        EXPECT_EQ(0, +r->u.signalsReply.numSignals) << m.named;
        const char* text = reinterpret_cast<const char*>(r) + 49;
        EXPECT_NE(nullptr, strstr(text, m.named)) << text;
        EXPECT_EQ(49 + +r->msgLen, +r->totalLen);
        EXPECT_EQ(static_cast<int>(strlen(text)) + 1, +r->msgLen);
    }
    EXPECT_EQ(0, sig(sigRequest(TAVO_SIGNALS_READ_MODEL, {})));
    r = reply(CS_CLIENT_SIGNALS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(49, +r->totalLen);
    // Requests that do not fit the data or the reply, or carry an unknown code, are refused.
    std::vector<char> many = sigRequest(TAVO_SIGNALS_READ_MODEL, {});
    uint16_t n = 9000;
    memcpy(&many[4], &n, 2);
    many.resize(8 + 8 * 9000, 0);
    EXPECT_EQ(-1, sig(many));
    many.resize(8 + 8 * 100);
    EXPECT_EQ(-1, sig(many));
    // A read the host waits for is answered with its refusal.
    r = reply(CS_CLIENT_SIGNALS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(22, +r->status);
    EXPECT_EQ(0, +r->u.signalsReply.numSignals);
    EXPECT_EQ(-1, sig(std::vector<char>(6, 0)));
    EXPECT_EQ(-1, sig(sigRequest(52, {})));
    EXPECT_EQ(nullptr, reply(CS_CLIENT_SIGNALS));
    EXPECT_EQ(-1, TavoSignals_Register(-8));
    EXPECT_EQ(0, TavoSignals_Register(24));
}

// Entries that name nothing (a position past the receive block, a group or a signal the partition
// does not have) are said in one line per request, with their count: a request of hundreds of
// them must not flood the prints, which the host's print ring would then drop.
TEST_F(ParametersTest, MissingSignalsOfARequestAreSaidInOneLine)
{
    static std::vector<std::string> lines;
    TavoSetPrintSink(
        [](void*, const char* trace, const char* text, int length) {
            if (trace != nullptr && strcmp(trace, TAVO_TRACE_INFO) != 0) lines.emplace_back(text, static_cast<size_t>(length));
        },
        nullptr);
    double block[3] = {0, 0, 0};
    TavoRecvSimulinkData = TavoRecvSimulinkStruct{1, 3, block};
    double a = 11;
    const double* groupTable[1] = {&a};
    ASSERT_EQ(0, TavoSignals_RegisterGroup(groupTable, 1, 4));
    auto many = [](int n, const std::vector<char>& entry) { return std::vector<std::vector<char>>(n, entry); };
    struct Case {
        const char* what;
        std::vector<char> request;
        const char* said;
    } cases[] = {
        {"positions past the block", sigRequest(TAVO_SIGNALS_WRITE, many(300, write16(10, 1.0))), "Ignoring 300 received signals"},
        {"a group without signals", sigRequest(TAVO_SIGNALS_READ_GROUPS, many(300, pair32(1, 9))), "300 of the 300 signals"},
        {"signals the model does not have", sigRequest(TAVO_SIGNALS_READ_MODEL, many(300, pair32(99, 0))),
         "300 of the 300 signals"},
    };
    for (const Case& c : cases) {
        lines.clear();
        sig(c.request);
        reply(CS_CLIENT_SIGNALS);
        ASSERT_EQ(1u, lines.size()) << c.what;
        EXPECT_NE(std::string::npos, lines[0].find(c.said)) << lines[0];
    }
    TavoSetPrintSink(nullptr, nullptr);
}

// The reply holds g_signalsMaxValuesCnt values: a request for exactly that many gets every value
// in its place; one more is refused before anything is written or posted.
TEST_F(ParametersTest, SignalsReplyCarriesItsCapacityAndNoMore)
{
    const int cap = g_signalsMaxValuesCnt;
    ASSERT_GT(cap, 3);
    auto request = [](int n) {
        std::vector<std::vector<char>> entries;
        for (int k = 0; k < n; ++k) entries.push_back(pair32(7, k % 3));
        return sigRequest(TAVO_SIGNALS_READ_MODEL, entries);
    };
    ASSERT_EQ(0, sig(request(cap)));
    const CS_REPLY* r = reply(CS_CLIENT_SIGNALS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(cap, +r->u.signalsReply.numSignals);
    EXPECT_EQ(8 * cap + 41, +r->totalLen);
    for (int k : {0, 1, 2, 3, cap / 2, cap - 2, cap - 1}) EXPECT_EQ(gSignal[k % 3], value(r, k)) << "value " << k;
    for (int over : {cap + 1, cap + 200}) {
        gSignalLookups = 0;
        EXPECT_EQ(-1, sig(request(over))) << over;
        EXPECT_EQ(0, gSignalLookups) << over << ": signals read for a request the reply cannot hold";
        r = reply(CS_CLIENT_SIGNALS);
        ASSERT_NE(nullptr, r) << over;
        EXPECT_EQ(22, +r->status) << over << ": a refused request is answered as refused";
        EXPECT_EQ(0, +r->u.signalsReply.numSignals) << over;
    }
    // A receive block wider than the reply: the reply carries its capacity of the block's values.
    std::vector<double> wide(static_cast<size_t>(cap) + 50, 0.0);
    for (size_t k = 0; k < wide.size(); ++k) wide[k] = static_cast<double>(k);
    TavoRecvSimulinkData = TavoRecvSimulinkStruct{1, static_cast<int>(wide.size()), wide.data()};
    ASSERT_EQ(0, sig(sigRequest(TAVO_SIGNALS_READ_BLOCK, {})));
    r = reply(CS_CLIENT_SIGNALS);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(cap, +r->u.signalsReply.numSignals);
    EXPECT_EQ(8 * cap + 41, +r->totalLen);
    EXPECT_EQ(static_cast<double>(cap - 1), value(r, cap - 1));
}

// Requests cut before the fields they read, and reads before the signals reply exists, are refused.
TEST_F(ParametersTest, ShortRequestsAndAMissingReplyAreRefused)
{
    std::vector<char> get = getRequest(0);
    get.resize(17);
    EXPECT_EQ(-1, set(get)) << "a read request cut before its page";
    EXPECT_EQ(nullptr, reply(CS_CLIENT_PARAMS));
    double block[2] = {1, 2};
    TavoRecvSimulinkData = TavoRecvSimulinkStruct{1, 2, block};
    TavoParameter_Free();
    for (uint16_t code : {TAVO_SIGNALS_READ_BLOCK, TAVO_SIGNALS_READ_COUNT, TAVO_SIGNALS_READ_MODEL})
        EXPECT_EQ(-1, sig(sigRequest(code, {pair32(7, 1)}))) << code;
}

// Entries may use exactly the values the request carries.
TEST_F(ParametersTest, SetRequestMayUseEveryValueItCarries)
{
    ASSERT_EQ(0, set(setRequest({{40, 2}, {44, 1}}, {1.5, 2.5, 3.5})));
    EXPECT_EQ(1, parameterCommand);
    EXPECT_EQ(3, TavoParameter_Update(&model));  // 3: applied
    EXPECT_EQ(1.5, gParams[40]);
    EXPECT_EQ(2.5, gParams[41]);
    EXPECT_EQ(3.5, gParams[44]);
}

} // namespace

namespace {

// The executive reaches this test's model functions through its model table.
TavoModelLink testModel()
{
    TavoModelLink m{};
    m.getSignalAddress = TavoGetSignalAdress;
    m.getDefaultParam = Tavo_rtmGetDefaultParam;
    m.getNumBlockParams = Tavo_rtmGetNumBlockParams;
    m.getTotalNumParameters = TavoGetTotalNumParameters;
    m.copyParametersWithIdAndIndex = TavoCopyParametersWithIdAndIndex;
    return m;
}
const TavoModelLink kTestModel = testModel();
const bool gTestModelSet = (TavoModelLink_Set(&kTestModel), true);

}  // namespace
