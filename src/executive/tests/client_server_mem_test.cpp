// Client-server memory: the model/node registry, client registration and the frame geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "executive/TavoClientServerMem.h"

namespace {

// Exercises the client-server memory calls against one static record, which the fixture zeroes and
// registers as model 7, node 0 before each test. Registration then hangs client frames off that
// record, and the tests read its tables directly to check sizes and pointers. Since the record
// outlives each test, teardown has to release the client slots first and unregister the nodes
// afterwards; zeroing a record that still held frames would lose them.
class ClientServerMemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&mm, 0, sizeof mm);
        ASSERT_EQ(0, CS_SetMainMemory(7, 0, &mm));
    }
    void TearDown() override
    {
        // Runs over the whole slot range, so it also frees slots that no test registered and that
        // are still all zero.
        for (int c = 0; c < CS_MAX_CLIENTS; ++c) CS_FreeClient(&mm, c);
        CS_ClearMainMemory(7, 0);
        CS_ClearMainMemory(7, 1);
    }
    static Main_Memory mm;
};
Main_Memory ClientServerMemTest::mm;

TEST_F(ClientServerMemTest, RegistryEntries)
{
    EXPECT_EQ(&mm, CS_GetMainMemory(7, 0));
    EXPECT_EQ(&mm, CS_GetClientMainMemory(7, 0));
    // The two getters report a miss differently: this one gives the address -1, so a null check
    // alone does not catch it, while the client getter gives null.
    EXPECT_EQ(reinterpret_cast<Main_Memory*>(-1), CS_GetMainMemory(8, 0)) << "model without slot";
    EXPECT_EQ(nullptr, CS_GetClientMainMemory(253, 0));
    EXPECT_EQ(-1, CS_SetMainMemory(253, 0, &mm));
    // Node ids grow one at a time.
    static Main_Memory second;
    // Only node 0 exists here, so 5 would leave a gap and is refused, while 1 is the next free id
    // and is accepted.
    EXPECT_EQ(-1, CS_SetMainMemory(7, 5, &second));
    EXPECT_EQ(0, CS_SetMainMemory(7, 1, &second));
    EXPECT_EQ(&second, CS_GetMainMemory(7, 1));
    EXPECT_EQ(nullptr, CS_GetClientMainMemory(7, 2));
    // Overlaying keeps the old record alive for the connections that still point at it.
    static Main_Memory third;
    // The value serves as a mark: it must still be 1 after another record takes over the slot.
    mm.state = 1;
    EXPECT_EQ(0, CS_SetMainMemory(7, 0, &third));
    EXPECT_EQ(&third, CS_GetMainMemory(7, 0));
    EXPECT_EQ(1, mm.state);
    EXPECT_EQ(0, CS_SetMainMemory(7, 0, &mm));
}

TEST_F(ClientServerMemTest, RegistrationChecksIds)
{
    CS_Connection conn{};
    conn.nb_frames = 1;
    conn.buffer_size = 100;
    for (int id : {-1, 36, 1000}) {
        conn.id = id;
        EXPECT_EQ(-1, CS_Register(7, 0, &conn, 1)) << id;
        EXPECT_EQ(0, conn.ok);
    }
    // From here the id is valid, so each refusal comes from the model, the node or the frame
    // count.
    conn.id = 2;
    EXPECT_EQ(-1, CS_Register(253, 0, &conn, 1));
    EXPECT_EQ(-1, CS_Register(7, 3, &conn, 1)) << "node beyond the model's count";
    EXPECT_EQ(-1, CS_Register(9, 0, &conn, 1)) << "model without main memory";
    conn.nb_frames = 0;
    EXPECT_EQ(-12, CS_Register(7, 0, &conn, 1)) << "a client needs one or two frames";
}

TEST_F(ClientServerMemTest, TwoFramesShareOneAllocation)
{
    CS_Connection conn{};
    conn.id = 3;
    conn.nb_frames = 2;
    conn.buffer_size = 1000;
    ASSERT_EQ(0, CS_Register(7, 0, &conn, 1));
    EXPECT_EQ(1, conn.ok);
    // The 1000 bytes are split into 500 per frame, and each frame takes 277 more: 2 * (500 + 277)
    // = 1554. The second frame therefore starts at byte 777.
    EXPECT_EQ(1554, mm.cs_allocated_mem_size[3]);
    Client_Server* R = &mm.cs_memory[3];
    EXPECT_EQ(2, R->nb_frames);
    EXPECT_EQ(500, R->frame[0].maxDataSize);
    EXPECT_EQ(500, R->frame[1].maxDataSize);
    EXPECT_EQ(777, reinterpret_cast<char*>(R->frame[1].dnd_data) - reinterpret_cast<char*>(R->frame[0].dnd_data));
    EXPECT_EQ(777, R->frame[1].base);
    EXPECT_EQ(conn.dnd_data[1], mm.dnd_data[3][1]);
    // The same size again changes nothing.
    CS_DATA* before = R->frame[0].dnd_data;
    EXPECT_EQ(0, CS_SetBufferSize(&conn, &mm));
    EXPECT_EQ(before, R->frame[0].dnd_data);
    // A new size re-allocates.
    conn.buffer_size = 4000;
    EXPECT_EQ(0, CS_SetBufferSize(&conn, &mm));
    EXPECT_EQ(2000, R->frame[1].maxDataSize);
    // Same sum with the new size: 2 * (2000 + 277) = 4554.
    EXPECT_EQ(4554, mm.cs_allocated_mem_size[3]);
}

// A new size that cannot be allocated leaves the client its old frames (never pointers to freed
// memory). The refusal is made in a child with a small address-space limit.
TEST_F(ClientServerMemTest, RefusedNewSizeKeepsTheOldFrames)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer needs the address space";
#else
    CS_Connection conn{};
    conn.id = 4;
    conn.nb_frames = 2;
    conn.buffer_size = 1000;
    ASSERT_EQ(0, CS_Register(7, 0, &conn, 1));
    // The limit is lowered in the child only, so the test process keeps its address space for
    // later tests.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = 1024u << 20;
        setrlimit(RLIMIT_AS, &lim);
        Client_Server* R = &mm.cs_memory[4];
        CS_DATA* before = R->frame[1].dnd_data;
        // 1500 MiB cannot fit under the 1024 MiB limit set above, so the allocation is bound to
        // fail.
        conn.buffer_size = 1500u << 20;
        int ok = CS_SetBufferSize(&conn, &mm) == -8;
        ok = ok && R->frame[1].dnd_data == before && mm.dnd_data[4][1] == before && R->nb_frames == 2 &&
             R->total_data_size == 1000 && mm.cs_allocated_mem_size[4] == 1554;
        if (ok) memset(before, 1, 500); // still ours
        // The child reports through its exit status and leaves with _exit, which skips the exit
        // handlers inherited from the test program.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

TEST_F(ClientServerMemTest, InitWaitChecksTwiceWithTimeoutZero)
{
    CS_InitReturn init{};
    init.mem = &mm;
    mm.state = 1;
    EXPECT_EQ(0, CS_InitWait(&init, 0));
    mm.state = 0;
    EXPECT_EQ(-1, CS_InitWait(&init, 0));
}

} // namespace
