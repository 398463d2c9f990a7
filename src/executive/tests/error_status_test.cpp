// The sticky error status, the error texts and the dump file. The status is sticky for the life of a
// process, so every case that sets it runs in a forked child and reports through its exit code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoPrint.h"

extern char* MODEL_NAME;
extern void* sysMem;

namespace {

std::vector<std::string> gLines;

void captureSink(void*, const char*, const char* text, int) { gLines.push_back(text); }

// Runs `body` in a child process; the child's result is its exit code (0 = all checks passed).
int runFresh(const std::function<int()>& body)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = body();
        _exit(rc);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

std::string errorText(int code)
{
    char text[256];
    EXPECT_EQ(FindErrorString(code, text, sizeof text), 1);
    return text;
}

}  // namespace

TEST(ErrorStatusTest, TableHasATextForEveryCode)
{
    ASSERT_EQ(TavoGetErrorStatus(), 0);
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {1, "Shared-memory error "},
        {23, "Memory allocation error "},
        {24, "Cannot register function"},
        {34, "Cannot find/invalid structure of *.io and *.states files  "},
        {36, "Resource unavailable; please try again "},
        {37, "Unspecified error "},
        {38, "Invalid time while running maneuver in Kaldo "},
        {49, "SNAPSHOT initialization error. "},
        {50, "Unspecified error "},
        {0, "Invalid error code was provided to ERROR_STATUS"},
        {51, "Invalid error code was provided to ERROR_STATUS"},
        {-3, "Invalid error code was provided to ERROR_STATUS"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorText(c.code), c.text) << c.code;
    }
    for (int code = TAVO_ERROR_CODE_MIN; code <= TAVO_ERROR_CODE_MAX; ++code) {
        EXPECT_GT(strlen(ErrorString[code]), 0u) << code;
        EXPECT_LT(strlen(ErrorString[code]), static_cast<size_t>(TAVO_ERROR_STRING_SIZE)) << code;
    }
    char small[8];
    FindErrorString(23, small, sizeof small);
    EXPECT_STREQ(small, "Memory ");
}

TEST(ErrorStatusTest, FirstErrorSticksWithItsSource)
{
    int rc = runFresh([] {
        TavoSetPrintSink(captureSink, nullptr);
        if (TavoGetSourceError() != nullptr) return 1;
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "firstFunction");
        TavoSetErrorStatus(TAVO_ERR_IP_SEND, "secondFunction");
        TavoSetErrorStatusMsg(TAVO_ERR_FUNCTION_REGISTER, "thirdFunction", "ignored");
        if (TavoGetErrorStatus() != TAVO_ERR_MEMORY_ALLOCATION) return 2;
        if (strcmp(TavoGetSourceError(), "firstFunction") != 0) return 3;
        char text[256];
        FindErrorString(23, text, sizeof text);
        if (strcmp(text, "Memory allocation error ") != 0) return 4;
        // Before the run-time memory exists the step counter is -1: the line shows 0.
        if (gLines.size() != 1 || gLines[0] != "ERROR:    [0] ERROR_STATUS\n") return 5;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST(ErrorStatusTest, MessageReplacesTheTableText)
{
    int rc = runFresh([] {
        double step = 1234.0;
        TavoActualStep = &step;
        TavoSetPrintSink(captureSink, nullptr);
        TavoSetErrorStatusMsg(TAVO_ERR_FUNCTION_REGISTER, "TavoInit", "Unable to access the parameter service");
        char text[256];
        FindErrorString(24, text, sizeof text);
        if (strcmp(text, "Unable to access the parameter service") != 0) return 1;
        // The kept message is the text of every valid code, not only the one set.
        FindErrorString(3, text, sizeof text);
        if (strcmp(text, "Unable to access the parameter service") != 0) return 2;
        FindErrorString(51, text, sizeof text);
        if (strcmp(text, "Invalid error code was provided to ERROR_STATUS") != 0) return 3;
        if (gLines.size() != 1 || gLines[0] != "ERROR:    [1234] ERROR_STATUS\n") return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST(ErrorStatusTest, LongMessageIsCutAt1023Characters)
{
    int rc = runFresh([] {
        std::string message(3000, 'm');
        TavoSetErrorStatusMsg(TAVO_ERR_INVALID_PARAMETERS, "f", message.c_str());
        return strlen(TavoGetErrorMsg()) == 1023 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

TEST(ErrorStatusTest, ConcurrentSettersKeepExactlyOneFirstError)
{
    int rc = runFresh([] {
        static const char* const kSources[] = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"};
        static const char* const kMessages[] = {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"};
        // All setters start together (a start barrier), so that a check-then-set claim collides.
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([i, &ready] {
                ready.fetch_add(1);
                while (ready.load() < 8) {
                }
                TavoSetErrorStatusMsg(i + 1, kSources[i], kMessages[i]);
            });
        }
        for (auto& t : threads) t.join();
        int code = TavoGetErrorStatus();
        if (code < 1 || code > 8) return 1;
        // The winner's own source and message are kept together.
        if (strcmp(TavoGetSourceError(), kSources[code - 1]) != 0) return 2;
        if (strcmp(TavoGetErrorMsg(), kMessages[code - 1]) != 0) return 3;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// A system memory image with the fields the dump reads, in the shared layout.
class DumpTest : public ::testing::Test {
protected:
    static constexpr size_t kSlots = 8;
    static constexpr size_t kSlot = 562;
    static constexpr size_t kData = 160368;

    void SetUp() override
    {
        mMemory.assign(kData + kSlots * kSlot + 4, 0);
        put32(32, static_cast<uint32_t>(mMemory.size()));
        put32(36, static_cast<uint32_t>(kSlots * kSlot));
        char dir[] = "/tmp/tavo_dump_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        mFile = mDir + "/model.dump";
    }
    void TearDown() override
    {
        unlink(mFile.c_str());
        rmdir(mDir.c_str());
    }
    void put32(size_t offset, uint32_t value) { memcpy(&mMemory[offset], &value, 4); }
    uint32_t get32(size_t offset) const
    {
        uint32_t value;
        memcpy(&value, &mMemory[offset], 4);
        return value;
    }
    void fillSlot(size_t k, int16_t cmdCode, const std::string& text, int32_t msgLen)
    {
        char* slot = &mMemory[kData + k * kSlot];
        memcpy(slot + 9, &cmdCode, 2);
        memcpy(slot + 27, &msgLen, 4);
        memcpy(slot + 50, text.data(), text.size());
    }
    void queue(uint32_t readIndex, uint32_t posted)
    {
        put32(12, readIndex);
        put32(16, posted);
        put32(20, 0);
    }
    std::string fileContent() const
    {
        std::ifstream in(mFile, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::vector<char> mMemory;
    std::string mDir;
    std::string mFile;
};

TEST_F(DumpTest, WritesQueuedPrintsOnlyAndWrapsTheReadIndex)
{
    fillSlot(6, 5, "first print\n", 12);
    fillSlot(7, 9, "not a print", 11);  // a feedback: skipped
    fillSlot(0, 5, "", 0);                // a print without text: skipped
    fillSlot(1, 5, "second\n", 7);
    fillSlot(2, 5, "not queued\n", 11);
    queue(6, 4);
    ASSERT_EQ(TavoSysLogDumpTo(mMemory.data(), mFile.c_str()), 0);
    EXPECT_EQ(fileContent(), "first print\nsecond\n");
    EXPECT_EQ(get32(12), 2u);  // read index after the last consumed slot
    EXPECT_EQ(get32(20), 4u);  // every post consumed
    struct stat st;
    ASSERT_EQ(stat(mFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);  // not world-accessible
}

// The sink posts its texts with the terminating zero counted in the length: the dump holds text
// lines, never a NUL, one line per print.
TEST_F(DumpTest, PostedTextsBecomeLinesWithoutTheirZero)
{
    fillSlot(0, 5, std::string("with zero\0", 10), 10);
    fillSlot(1, 5, std::string("line end and zero\n\0", 19), 19);
    fillSlot(2, 5, "no line end", 11);
    queue(0, 3);
    ASSERT_EQ(TavoSysLogDumpTo(mMemory.data(), mFile.c_str()), 0);
    EXPECT_EQ(fileContent(), "with zero\nline end and zero\nno line end\n");
}

TEST_F(DumpTest, CorruptMemoryNeverReadsOutsideTheRing)
{
    fillSlot(0, 5, std::string(600, 'x'), 1 << 30);  // length beyond the slot: cut to the slot
    queue(1000, 1000000);  // read index out of range, more posts than slots
    ASSERT_EQ(TavoSysLogDumpTo(mMemory.data(), mFile.c_str()), 0);
    EXPECT_EQ(fileContent(), std::string(511, 'x') + "\n");

    put32(36, static_cast<uint32_t>(1u << 31));  // data area larger than the segment
    EXPECT_EQ(TavoSysLogDumpTo(mMemory.data(), mFile.c_str()), -1);
}

// The dump is what is left of a failed start-up's prints: a file that cannot be made or written
// is said on standard error, not passed over.
TEST_F(DumpTest, AFileThatCannotBeWrittenIsSaid)
{
    struct Case {
        const char* what;
        std::string model;  // the dump file is <model>.dump
        int result;
        const char* cause;
    } cases[] = {
        {"a missing folder", mDir + "/no/such/model", -2, "No such file or directory"},
        {"a full disk", "/dev/full", -3, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fillSlot(0, 5, "queued\n", 7);
        queue(0, 1);
        std::string file = c.model + ".dump";
        if (c.result == -3) {
            file = c.model;
            EXPECT_EQ(TavoSysLogDumpTo(mMemory.data(), file.c_str()), -3);
            EXPECT_EQ(errno, ENOSPC);
            // TavoSysLogDump names "<model>.dump": a link in the test folder leads it to the full disk.
            file = mDir + "/full.dump";
            ASSERT_EQ(symlink("/dev/full", file.c_str()), 0);
            queue(0, 1);
        } else {
            EXPECT_EQ(TavoSysLogDumpTo(mMemory.data(), file.c_str()), -2);
        }
        std::string model = file.substr(0, file.size() - 5);
        MODEL_NAME = model.data();
        sysMem = mMemory.data();
        testing::internal::CaptureStderr();
        TavoSysLogDump();
        std::string said = testing::internal::GetCapturedStderr();
        sysMem = reinterpret_cast<void*>(-1);
        MODEL_NAME = nullptr;
        EXPECT_NE(said.find("Cannot write the dump file " + file + " (" + c.cause + ")"), std::string::npos) << said;
        if (c.result == -3) unlink(file.c_str());
    }
    // Written whole: nothing is said.
    fillSlot(0, 5, "queued\n", 7);
    queue(0, 1);
    std::string model = mDir + "/model";
    MODEL_NAME = model.data();
    sysMem = mMemory.data();
    testing::internal::CaptureStderr();
    TavoSysLogDump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    sysMem = reinterpret_cast<void*>(-1);
    MODEL_NAME = nullptr;
}

TEST_F(DumpTest, NamedAfterTheModelAndSilentWithoutMemory)
{
    fillSlot(0, 5, "queued\n", 7);
    queue(0, 1);
    std::string model = mDir + "/model";
    MODEL_NAME = model.data();
    sysMem = reinterpret_cast<void*>(-1);
    TavoSysLogDump();
    EXPECT_NE(access(mFile.c_str(), F_OK), 0);
    sysMem = nullptr;
    TavoSysLogDump();
    EXPECT_NE(access(mFile.c_str(), F_OK), 0);
    sysMem = mMemory.data();
    TavoSysLogDump();
    EXPECT_EQ(fileContent(), "queued\n");
    sysMem = reinterpret_cast<void*>(-1);
    MODEL_NAME = nullptr;
}
