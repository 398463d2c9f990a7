// The asynchronous subsystem communicator: the emitter's record reaches a connected receptor and both
// checks pass; a missing partner on either side stops the model with error status 2; the interrupt
// setting picks the message; the end frees what the start made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "executive/TavoAsyncSubsys.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoPrint.h"

namespace {

std::vector<std::string> gLines;
void capture(void*, const char*, const char* text, int length) { gLines.emplace_back(text, static_cast<size_t>(length)); }
int countLines(const char* s) {
    int n = 0;
    for (auto& l : gLines) n += l.find(s) != std::string::npos;
    return n;
}

TavoLocalData_async_st_emit* block(bool receptor, int count) {
    auto* d = static_cast<TavoLocalData_async_st_emit*>(calloc(1, sizeof(TavoLocalData_async_st_emit)));
    d->isReceptor = receptor;
    d->count = count;
    d->sizes = static_cast<int*>(calloc(count > 0 ? count : 1, sizeof(int)));
    for (int i = 0; i < count; ++i) d->sizes[i] = i + 2;
    d->outputs = static_cast<double*>(calloc(1, sizeof(double)));
    d->inputs = static_cast<double*>(calloc(1, sizeof(double)));
    return d;
}

class AsyncSubsysTest : public ::testing::Test {
protected:
    void SetUp() override {
        TavoIoCallbacks_Reset();
        unsetenv("TV_ASYNC_SUBSYS_TRIG_IRQ_DISABLE");
        TavoErrorStatus = 0;
        mLevel = global_print_level;
        global_print_level = 1;
        gLines.clear();
        TavoSetPrintSink(capture, nullptr);
    }
    void TearDown() override {
        TavoSetPrintSink(nullptr, nullptr);
        global_print_level = mLevel;
        TavoIoCallbacks_Reset();
        TavoErrorStatus = 0;
        unsetenv("TV_ASYNC_SUBSYS_TRIG_IRQ_DISABLE");
    }
    void finish(TavoLocalData_async_st_emit* d) {
        EXPECT_EQ(TavoClose_async_st_emit(d), 0);
        free(d);
    }
    int mLevel = 4;
};

struct Case {
    bool emitter, receptor, connected;
    const char* message;  // NULL: both checks pass
};

class AsyncPartnersTest : public AsyncSubsysTest, public ::testing::WithParamInterface<Case> {};

TEST_P(AsyncPartnersTest, PartnerChecksAfterInitialisation) {
    const Case& c = GetParam();
    TavoLocalData_async_st_emit* e = c.emitter ? block(false, 2) : nullptr;
    TavoLocalData_async_st_emit* r = c.receptor ? block(true, 0) : nullptr;
    if (e) {
        ASSERT_EQ(TavoInit_async_st_emit(e), 0);
    }
    if (r) {
        ASSERT_EQ(TavoInit_async_st_emit(r), 0);
    }
    if (e && r && c.connected) memcpy(r->inputs, e->outputs, sizeof(double));  // the model's signal
    CB_TavoAfterInit(0.0);
    if (c.message == nullptr) {
        EXPECT_EQ(TavoGetErrorStatus(), 0);
        EXPECT_EQ(e->shared->magic, TAVO_ASYNC_MAGIC_CONFIRMED);
        EXPECT_EQ(r->shared, e->shared);
    } else {
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_INVALID_PARAMETERS);
        EXPECT_EQ(countLines(c.message), 1);
    }
    if (r) finish(r);
    if (e) finish(e);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, AsyncPartnersTest,
    ::testing::Values(Case{true, true, true, nullptr},
                      Case{true, false, false, "Tv Async SubSystem Communicator: no receptor icon detected"},
                      Case{false, true, false, "Tv Async SubSystem Communicator: no emitter icon detected"},
                      Case{true, true, false, "Tv Async SubSystem Communicator: no emitter icon detected"}));

// The receptor's input is a model signal: fed by something other than a live emitter (a constant, an
// emitter already ended) it is refused with the partner error, never followed as an address.
TEST_F(AsyncSubsysTest, ReceptorFedAnotherSignalIsRefused) {
    TavoLocalData_async_st_emit* ended = block(false, 1);
    ASSERT_EQ(TavoInit_async_st_emit(ended), 0);
    double stale = 0.0;
    memcpy(&stale, ended->outputs, sizeof stale);
    finish(ended);
    for (double value : {1.0, -3.5, 1e300, stale}) {
        SCOPED_TRACE(value);
        TavoIoCallbacks_Reset();
        TavoErrorStatus = 0;
        gLines.clear();
        TavoLocalData_async_st_emit* r = block(true, 0);
        r->inputs[0] = value;
        ASSERT_EQ(TavoInit_async_st_emit(r), 0);
        CB_TavoAfterInit(0.0);
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_INVALID_PARAMETERS);
        EXPECT_EQ(countLines("Tv Async SubSystem Communicator: no emitter icon detected"), 1);
        EXPECT_EQ(r->shared, nullptr);
        finish(r);
    }
}

void* noNodes(unsigned long) { return nullptr; }

// Without its after-initialisation check a block with no partner would run unnoticed: a check that
// cannot be registered fails the start, and the emitter's record is not handed out.
TEST_F(AsyncSubsysTest, StartFailsWhenItsCheckCannotBeRegistered) {
    for (bool receptor : {false, true}) {
        SCOPED_TRACE(receptor ? "receptor" : "emitter");
        gLines.clear();
        TavoLocalData_async_st_emit* d = block(receptor, 2);
        TavoIoCallbacks_SetAllocator(noNodes);
        EXPECT_EQ(TavoInit_async_st_emit(d), -1);
        TavoIoCallbacks_SetAllocator(nullptr);
        EXPECT_EQ(d->error, 1);
        EXPECT_EQ(d->shared, nullptr);
        EXPECT_EQ(d->outputs[0], 0.0) << "no address handed to a receptor";
        EXPECT_EQ(countLines("Tv Async SubSystem Communicator: Insufficient memory"), 1);
        finish(d);
    }
}

TEST_F(AsyncSubsysTest, EmitterRecordHoldsBothBuffersZeroed) {
    TavoLocalData_async_st_emit* e = block(false, 3);  // sizes 2, 3, 4
    ASSERT_EQ(TavoInit_async_st_emit(e), 0);
    TavoSharedData_async_st_emit* s = e->shared;
    TavoSharedData_async_st_emit* carried = nullptr;
    memcpy(&carried, e->outputs, sizeof carried);
    EXPECT_EQ(carried, s);
    EXPECT_EQ(s->totalSize, 9);
    EXPECT_EQ(s->sizes, e->sizes);
    EXPECT_EQ(s->magic, TAVO_ASYNC_MAGIC_EMITTER);
    EXPECT_EQ(s->index0, -1);
    EXPECT_EQ(s->index1, -1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s->buffer0[i] + s->buffer1[i], 0.0);
    EXPECT_EQ(pthread_mutex_lock(&s->mutex), 0);
    pthread_mutex_unlock(&s->mutex);
    finish(e);
    EXPECT_EQ(TavoClose_async_st_emit(nullptr), 0);
}

TEST_F(AsyncSubsysTest, InterruptSettingPicksTheMessage) {
    const struct {
        const char* value;
        const char* line;
    } cases[] = {{"1", "will function with disbled interrupts"},
                 {"0", "will function with mutexes ans semaphores"},
                 {nullptr, "will function with mutexes ans semaphores"}};
    for (const auto& c : cases) {
        gLines.clear();
        if (c.value)
            setenv("TV_ASYNC_SUBSYS_TRIG_IRQ_DISABLE", c.value, 1);
        else
            unsetenv("TV_ASYNC_SUBSYS_TRIG_IRQ_DISABLE");
        TavoLocalData_async_st_emit* r = block(true, 0);
        ASSERT_EQ(TavoInit_async_st_emit(r), 0);
        EXPECT_EQ(countLines(c.line), 1) << (c.value ? c.value : "unset");
        finish(r);
    }
}

// A value that is not wholly 0 or 1 is warned by name and never read by its leading digits: "1abc"
// must not disable interrupts, nor 4294967297 wrap to 1.
TEST_F(AsyncSubsysTest, MalformedInterruptSettingIsWarnedAndIgnored) {
    const char* refused[] = {"1abc", "4294967297", " 1", "0x1", "2", "-1", ""};
    for (const char* v : refused) {
        gLines.clear();
        setenv("TV_ASYNC_SUBSYS_TRIG_IRQ_DISABLE", v, 1);
        TavoLocalData_async_st_emit* r = block(true, 0);
        ASSERT_EQ(TavoInit_async_st_emit(r), 0);
        EXPECT_EQ(r->irqMode, 0u) << v;
        EXPECT_EQ(countLines("will function with mutexes ans semaphores"), 1) << v;
        EXPECT_EQ(countLines("TV_ASYNC_SUBSYS_TRIG_IRQ_DISABLE"), 1) << v;
        finish(r);
    }
}

}  // namespace
