// Blobs: the registry, requests checked against their length and the buffer, the replies on the
// blob connection (layouts and sizes), and the blob field through which the master lets the
// taking partitions run a push or pull in one cycle.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoHostDispatch.h"
#include "executive/blobs/TavoBlobs.h"

namespace {

// User data for recorder: calls, dir and got keep what it was given, the other fields set its
// answer. giveSize is separate from the length of give so that a pull can claim a size it does not
// back, such as 10 bytes with a null pointer.
struct Seen {
    int calls = 0;
    TV_BLOB_CB_TYPE dir = HOST_TO_SUBSYS_CB;
    std::vector<char> got;
    std::vector<char> give;
    uint32_t giveSize = 0;
    bool giveNull = false;
    int result = 0;
};

// A push is copied because the pointer leads into the request buffer, which the next request
// overwrites. The result is returned in both directions, so a test can refuse either.
int recorder(TV_BLOB_CB_TYPE dir, BlobType* data, BlobSize* size, BlobUsrPtr user)
{
    Seen* s = static_cast<Seen*>(user);
    ++s->calls;
    s->dir = dir;
    if (dir == HOST_TO_SUBSYS_CB) {
        const char* p = static_cast<const char*>(*data);
        s->got.assign(p, p + *size);
    } else {
        *data = s->giveNull ? nullptr : s->give.data();
        *size = s->giveSize;
    }
    return s->result;
}

// A second callback with an address of its own, to tell apart from recorder in the registry.
int other(TV_BLOB_CB_TYPE, BlobType*, BlobSize*, BlobUsrPtr) { return 0; }

// Builds the bytes a host would send. A sizeField of -1 writes the true data length; another value
// writes a false one for the size checks. It has 64 bits so that 0xFFFFFFFF stays distinct from
// -1.
std::vector<char> request(uint16_t cmd, const char* id, const std::vector<char>& data, int32_t nb = 1,
                          uint8_t syncOnly = 0, int64_t sizeField = -1)
{
    std::vector<char> r(TAVO_BLOB_HEADER_SIZE, 0);
    memcpy(&r[0], &cmd, 2);
    memcpy(&r[2], &nb, 4);
    r[6] = static_cast<char>(syncOnly);
    // Copies at most 255 characters, so byte 262 stays NUL.
    strncpy(&r[7], id, 255);
    uint32_t size = sizeField < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(sizeField);
    memcpy(&r[263], &size, 4);
    r.resize(TAVO_BLOB_HEADER_SIZE + data.size());
    if (!data.empty()) memcpy(&r[TAVO_BLOB_HEADER_SIZE], data.data(), data.size());
    return r;
}

// Takes the vector by value, so the caller's request keeps its length.
std::vector<char> cut(std::vector<char> r, size_t n)
{
    r.resize(n);
    return r;
}

// Gives each test its own main memory and an initialised blob layer, but no connection yet: a test
// registers its callbacks first and then calls TavoBlobs_MemInit, which counts them.
class BlobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lists.assign(2, CS_Request{});
        memset(&mm, 0, sizeof mm);
        // mm points into lists from here on, so lists must not be resized during a test.
        mm.pReqLists = lists.data();
        ASSERT_EQ(0, CS_SetMainMemory(0, 0, &mm));
        ASSERT_EQ(0, TavoBlobs_Initialize());
        // Set for each test, because the status test switches it between partitions.
        TavoMaster = 1;
    }
    void TearDown() override
    {
        TavoBlobs_Close();
        // TavoBlobs_Close zeroes only its own handle to the connection, so the client is freed
        // here, while the main memory is still set.
        CS_FreeClient(&mm, CS_CLIENT_BLOBS);
        CS_ClearMainMemory(0, 0);
        // Drops the handler that TavoBlobs_Initialize registered, so it does not carry over to the
        // next test.
        TavoHostRequest_ResetHandlers();
    }
    // The last reply posted on the blob connection (queue of one: slot 0), then frees the queue.
    const CS_REPLY* reply()
    {
        Client_Server& cs = mm.cs_memory[CS_CLIENT_BLOBS];
        // Tests also use the null to show that nothing was posted.
        if (cs.nbFrameToWrite != 1) return nullptr;
        cs.nbFrameToWrite = 0;
        cs.pDataClient = 0;
        return reinterpret_cast<const CS_REPLY*>(mm.dnd_data[CS_CLIENT_BLOBS][0]->pData);
    }
    // The cast binds before the plus, so 40 counts bytes; the NUL sent with the text ends the
    // string.
    std::string text(const CS_REPLY* r) { return reinterpret_cast<const char*>(r) + 40; }
    int recv(const std::vector<char>& r) { return TavoBlobs_Recv(nullptr, const_cast<char*>(r.data()), static_cast<int32_t>(r.size())); }

    std::vector<CS_Request> lists;
    Main_Memory mm;
    Seen seen;
};

TEST_F(BlobsTest, RegistryKeepsOrderRefusesDuplicatesAndResets)
{
    EXPECT_EQ(0, TavoBlobs_RegisterCallback("A", recorder, &seen));
    EXPECT_EQ(0, TavoBlobs_RegisterCallback("B", other, nullptr));
    // The refused second A must not replace the first: the look-up below still finds recorder and
    // its user data.
    EXPECT_EQ(22, TavoBlobs_RegisterCallback("A", other, nullptr));
    BlobFunc_CB f = nullptr;
    BlobUsrPtr u = nullptr;
    TavoBlobs_GetCallbackFromId("A", &f, &u);
    EXPECT_EQ(reinterpret_cast<void*>(recorder), reinterpret_cast<void*>(f));
    EXPECT_EQ(&seen, u);
    EXPECT_EQ(1, TavoBlobs_IdHasCallbackRegistered("B"));
    // Ids are case-sensitive.
    EXPECT_EQ(0, TavoBlobs_IdHasCallbackRegistered("a"));
    EXPECT_EQ(1, TavoBlobs_IsCallbackRegistered(other));
    // Of 400 characters 255 are kept, as the strlen below shows.
    std::string longId(400, 'x');
    EXPECT_EQ(0, TavoBlobs_RegisterCallback(longId.c_str(), other, nullptr));
    BlobId list[3];
    // Two slots for three ids give 0, not a partial list.
    EXPECT_EQ(0u, TavoBlobs_GetRegisteredIdList(list, 2));
    ASSERT_EQ(3u, TavoBlobs_GetRegisteredIdList(list, 3));
    EXPECT_STREQ("A", list[0]);
    EXPECT_STREQ("B", list[1]);
    EXPECT_EQ(255u, strlen(list[2]));
    TavoBlobs_Reset();
    EXPECT_EQ(0u, TavoBlobs_GetRegisteredIdCount());
    // Would be refused with 22 if a cell for A had survived the reset.
    EXPECT_EQ(0, TavoBlobs_RegisterCallback("A", other, nullptr));
    EXPECT_EQ(1u, TavoBlobs_GetRegisteredIdCount());
}

TEST_F(BlobsTest, IdCountAndListAreAnsweredAtOnce)
{
    TavoBlobs_RegisterCallback("STATIC_ACQ_INFO", other, nullptr);
    TavoBlobs_RegisterCallback("second", other, nullptr);
    ASSERT_EQ(0, TavoBlobs_MemInit());
    EXPECT_EQ(2, g_registeredIdCnt);
    EXPECT_EQ(0, recv(request(TAVO_BLOB_ID_COUNT, "", {})));
    const CS_REPLY* r = reply();
    ASSERT_NE(nullptr, r);
    // The unary plus gives EXPECT_EQ a widened copy instead of a reference to the field, and makes
    // small integers print as numbers.
    EXPECT_EQ(5, +r->clientId);
    EXPECT_EQ(60, +r->cmdCode);
    // 43 bytes and one empty id slot of 256.
    EXPECT_EQ(299, +r->totalLen);
    EXPECT_EQ(2u, +r->u.blobsIdReply.numIds);
    // The request never enters the status exchange.
    EXPECT_EQ(0, blobsCommand);
    // Two bytes are enough to ask for the list.
    std::vector<char> two(2);
    uint16_t code = TAVO_BLOB_ID_LIST;
    memcpy(two.data(), &code, 2);
    EXPECT_EQ(0, recv(two));
    r = reply();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(2 * 256 + 43, +r->totalLen);
    EXPECT_STREQ("STATIC_ACQ_INFO", reinterpret_cast<const char*>(r) + 43);
    EXPECT_STREQ("second", reinterpret_cast<const char*>(r) + 43 + 256);
    // An id registered after the connection was set up makes the list fail: nothing is sent.
    TavoBlobs_RegisterCallback("late", other, nullptr);
    // The fixed count is still 2 while the registry holds 3, so the list call returns 0 and the
    // reply is dropped.
    EXPECT_EQ(0, TavoBlobs_ReplyToReqIdValues());
    EXPECT_EQ(nullptr, reply());
}

TEST_F(BlobsTest, PushGivesTheCallbackTheBlobAndRepliesDone)
{
    TavoBlobs_RegisterCallback("target", recorder, &seen);
    ASSERT_EQ(0, TavoBlobs_MemInit());
    std::vector<char> blob(TAVO_BLOB_MAX_SIZE);
    // Runs through all 256 byte values before it repeats, so a lost or swapped byte shows in the
    // comparison.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
    ASSERT_EQ(0, recv(request(TAVO_BLOB_PUSH, "target", blob, 3)));
    EXPECT_EQ(1, blobsCommand);
    EXPECT_EQ(0, seen.calls);  // runs when the status exchange says so
    EXPECT_EQ(0, TavoBlobs_Handle());
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(HOST_TO_SUBSYS_CB, seen.dir);
    EXPECT_EQ(blob, seen.got);
    EXPECT_EQ(3, statusBlobs);
    const CS_REPLY* r = reply();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(58, +r->cmdCode);
    EXPECT_EQ(0, +r->status);
    EXPECT_EQ(3, +r->nbSubsys);
    // Success carries no text, so the reply ends at byte 40.
    EXPECT_EQ(40, +r->totalLen);
}

// A callback that refuses the push or the pull is not answered as done: the host gets its code.
TEST_F(BlobsTest, ACallbacksRefusalIsTheReply)
{
    TavoBlobs_RegisterCallback("target", recorder, &seen);
    ASSERT_EQ(0, TavoBlobs_MemInit());
    seen.give.assign(8, 'b');
    seen.giveSize = 8;
    // 22 and 12 fit the status field and come back unchanged; -1 does not and becomes 22, while
    // the text still shows -1.
    struct Case {
        uint16_t cmd;
        int result, status;
        const char* text;
    } cases[] = {
        {TAVO_BLOB_PUSH, 22, 22, "The registered callback function refused the blob (code 22)."},
        {TAVO_BLOB_PULL, 12, 12, "The registered callback function refused the request (code 12)."},
        {TAVO_BLOB_PUSH, -1, 22, "The registered callback function refused the blob (code -1)."},
    };
    for (const Case& c : cases) {
        seen.result = c.result;
        // The pull also carries 4 data bytes and a size field; TavoBlobs_Recv ignores both.
        ASSERT_EQ(0, recv(request(c.cmd, "target", std::vector<char>(4, 'a'), 2)));
        EXPECT_EQ(c.status, TavoBlobs_Handle()) << c.result;
        EXPECT_EQ(3, statusBlobs);
        const CS_REPLY* r = reply();
        ASSERT_NE(nullptr, r) << c.result;
        EXPECT_EQ(c.cmd, +r->cmdCode);
        EXPECT_EQ(c.status, +r->status) << c.result;
        EXPECT_EQ(c.text, text(r));
    }
}

TEST_F(BlobsTest, MalformedPushesAreRefusedAndLeaveTheHeldRequest)
{
    TavoBlobs_RegisterCallback("target", recorder, &seen);
    ASSERT_EQ(0, TavoBlobs_MemInit());
    // The first row sends all its 65537 bytes and fails on the limit alone. The next two claim 11
    // and 4294967295 bytes with 10 present. The cut rows fall short of the 267 bytes of a push
    // header and the 263 of a pull.
    struct Case {
        const char* name;
        std::vector<char> req;
    } cases[] = {
        {"size above 65536", request(TAVO_BLOB_PUSH, "target", std::vector<char>(TAVO_BLOB_MAX_SIZE + 1))},
        {"size beyond the data", request(TAVO_BLOB_PUSH, "target", std::vector<char>(10), 1, 0, 11)},
        {"size field 4 GiB", request(TAVO_BLOB_PUSH, "target", std::vector<char>(10), 1, 0, 0xFFFFFFFFll)},
        {"cut in the header", cut(request(TAVO_BLOB_PUSH, "target", {}), 100)},
        {"pull cut in the id", cut(request(TAVO_BLOB_PULL, "target", {}), 200)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1, recv(c.req)) << c.name;
        EXPECT_EQ(0, blobsCommand) << c.name;
        const CS_REPLY* r = reply();
        ASSERT_NE(nullptr, r) << c.name;
        EXPECT_EQ(22, +r->status) << c.name;
        // msgLen counts the closing NUL, and nothing follows the text.
        EXPECT_EQ(+r->totalLen, 40 + +r->msgLen) << c.name;
    }
    EXPECT_EQ(0, seen.calls);
    // Without a readable command there is nothing to reply to, so only the result is checked. The
    // single byte 0x3a is 58, the low byte of a push, but a command takes two.
    EXPECT_EQ(-1, TavoBlobs_Recv(nullptr, nullptr, 300));
    EXPECT_EQ(-1, TavoBlobs_Recv(nullptr, const_cast<char*>("\x3a"), 1));
}

TEST_F(BlobsTest, PullRepliesAndRefusals)
{
    TavoBlobs_RegisterCallback("target", recorder, &seen);
    ASSERT_EQ(0, TavoBlobs_MemInit());
    // One byte over the limit, so that even the size of 65537 is backed by real data.
    seen.give.assign(TAVO_BLOB_MAX_SIZE + 1, 'b');
    // Replies with data total 43 + size: 65536 gives 65579 and 5 gives 48. Rows with a text are
    // checked against the text's length instead, so their total is not read.
    struct Case {
        const char* id;
        uint32_t size;
        bool null;
        int result, status, total;
        const char* text;
    } cases[] = {
        {"target", TAVO_BLOB_MAX_SIZE, false, 0, 0, 65579, nullptr},
        {"target", 5, false, 0, 0, 48, nullptr},
        {"target", TAVO_BLOB_MAX_SIZE + 1, false, 7, 7, -1,
         "Requested blob is too big (65537 bytes). Maximum size is 65536"},
        {"target", 0, false, 2, 2, 98, "The registered callback function did not return any blob."},
        {"target", 10, true, 2, 2, 98, "The registered callback function did not return any blob."},
        {"nobody", 10, false, 2, 2, 81, "No function registered for this blob id."},
    };
    for (const Case& c : cases) {
        seen.giveSize = c.size;
        seen.giveNull = c.null;
        ASSERT_EQ(0, recv(request(TAVO_BLOB_PULL, c.id, {}, 2)));
        EXPECT_EQ(c.result, TavoBlobs_Handle()) << c.size;
        EXPECT_EQ(3, statusBlobs);
        const CS_REPLY* r = reply();
        ASSERT_NE(nullptr, r) << c.size;
        EXPECT_EQ(59, +r->cmdCode);
        EXPECT_EQ(c.status, +r->status) << c.size;
        EXPECT_EQ(2, +r->nbSubsys);
        if (c.text != nullptr) {
            EXPECT_EQ(c.text, text(r));
            // 40 bytes before the text and 1 for its NUL.
            EXPECT_EQ(static_cast<int>(strlen(c.text)) + 41, +r->totalLen);
        } else {
            EXPECT_EQ(c.total, +r->totalLen);
            EXPECT_EQ(c.size, +r->u.blobsReply.blobSize);
            EXPECT_EQ(0, memcmp(seen.give.data(), reinterpret_cast<const char*>(r) + 43, c.size));
        }
    }
}

TEST_F(BlobsTest, MasterSyncOnlyDoesNotRunTheCallback)
{
    TavoBlobs_RegisterCallback("target", recorder, &seen);
    ASSERT_EQ(0, TavoBlobs_MemInit());
    ASSERT_EQ(0, recv(request(TAVO_BLOB_PUSH, "target", {'x'}, 2, 1)));
    // The fixture makes this process the master, so the sync-only flag takes effect.
    EXPECT_EQ(0, TavoBlobs_Handle());
    EXPECT_EQ(0, seen.calls);
    EXPECT_EQ(3, statusBlobs);
    EXPECT_EQ(nullptr, reply());
}

unsigned field(const Union_Status& s) { return TavoStatusField(&s, TAVO_STATUS_BLOB_SHIFT, 3u); }

TEST_F(BlobsTest, StatusFieldRunsAPushInEveryTakingPartitionInOneCycle)
{
    // A master (syncing only) and two slaves; each partition's unit state is simulated in turn.
    TavoBlobs_RegisterCallback("target", recorder, &seen);
    ASSERT_EQ(0, TavoBlobs_MemInit());
    ASSERT_EQ(0, recv(request(TAVO_BLOB_PUSH, "target", {'x'}, 2, 1)));
    // One process plays three partitions, so each keeps its own copy of the unit's globals beside
    // its status word. blobsCommand starts at 1 as if each had just received the request.
    struct Part {
        Union_Status s{};
        int blobsCommand = 1, statusBlobs = 0;
        int runs = 0;
    } p[3];
    // Loads partition i's state into the globals, runs one status exchange and, if that says run,
    // the held request, then stores the state again. Without the swap the partitions would share
    // one blobsCommand and statusBlobs.
    auto exchange = [&](int i) {
        blobsCommand = p[i].blobsCommand;
        statusBlobs = p[i].statusBlobs;
        TavoMaster = i == 0;
        if (i == 0) {
            Union_Status slaves[2] = {p[1].s, p[2].s};
            TavoBlobs_UpdateStatus(&p[0].s, slaves, 2, 1);
        } else {
            TavoBlobs_UpdateStatus(&p[i].s, &p[0].s, 1, 0);
        }
        if (statusBlobs == 2) {
            TavoBlobs_Handle();
            if (i != 0) ++p[i].runs;
            // Frees the queue of one, so that the next partition's reply finds room.
            reply();
        }
        p[i].blobsCommand = blobsCommand;
        p[i].statusBlobs = statusBlobs;
    };
    int cycleRun[3] = {-1, -1, -1};
    // In cycle 0 all three reach seen. In cycle 1 the master counts two slaves, goes to run, and
    // both slaves follow and run the callback. Cycle 2 publishes done and cycle 3 returns to none,
    // so 8 cycles leave some to show that nothing runs again.
    for (int cycle = 0; cycle < 8; ++cycle) {
        // The master goes first, so the slaves read the word it wrote in the same cycle.
        for (int i = 0; i < 3; ++i) {
            int before = seen.calls;
            exchange(i);
            if (seen.calls != before) cycleRun[i] = cycle;
        }
    }
    EXPECT_EQ(2, seen.calls);  // both slaves, not the master
    EXPECT_EQ(-1, cycleRun[0]);
    EXPECT_NE(-1, cycleRun[1]);
    // The point of the exchange: neither slave runs a cycle ahead of the other.
    EXPECT_EQ(cycleRun[1], cycleRun[2]);
    // Word and local state are both back at none, ready for another request.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0u, field(p[i].s)) << i;
        EXPECT_EQ(0, p[i].statusBlobs) << i;
    }
}

} // namespace
