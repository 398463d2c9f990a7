// Monitoring probes: registration rules, link probes, the ring of closed records, the analysis and
// the log printing, and the machine's time origin through the synchronisation memory.
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoShMem.h"
#include "executive/TavoSysReply.h"
#include "executive/monitoring/TavoMonitoring.h"

namespace {

std::vector<std::string> gLines;

// One entry per line printed: a print may carry several lines.
void captureSink(void*, const char*, const char* text, int) {
    std::string all(text);
    size_t from = 0;
    while (from < all.size()) {
        size_t end = all.find('\n', from);
        if (end == std::string::npos) end = all.size();
        gLines.push_back(all.substr(from, end - from));
        from = end + 1;
    }
    if (all.empty()) gLines.emplace_back();
}

int countLines(const char* needle) {
    int n = 0;
    for (const auto& l : gLines) n += l.find(needle) != std::string::npos;
    return n;
}

int countExact(const char* line) {
    int n = 0;
    for (const auto& l : gLines) n += l == line;
    return n;
}

class MonitoringTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("nODE_mAP_lOG_nAME");
        unsetenv("nODE_mAP_lOG_sUBsYSnAME");
        memset(&mon_logger, 0, sizeof mon_logger);
        mon_logger.bEnabled = 1;
        mon_logger.nbLogStep = 10;
        mon_logger.cDisplayMode = 3;
        gLines.clear();
        TavoSetPrintSink(captureSink, nullptr);
        TavoActualStep = &mStep;
    }
    void TearDown() override {
        TavoMonitoring_CloseLogger();
        TavoSetPrintSink(nullptr, nullptr);
        pMonLogger = nullptr;
        TavoActualStep = nullptr;
    }
    // Starts a one-partition logger with its internal probes (no shared memory).
    void start(int totalSubsys = 1, int node = 1, bool master = true) {
        MON_LOGGER_Init_Struct s;
        memset(&s, 0, sizeof s);
        s.pMonLogger = &mon_logger;
        s.bIsBossOfMachine = 1;
        s.nbSubsysOnMachine = 1;
        s.totalSubsys = totalSubsys;
        s.cpuSpeedMhz = 1000;
        s.logicalNode = node;
        s.bIsMaster = master;
        snprintf(s.modelNameOri, sizeof s.modelNameOri, "mon_test_%d", static_cast<int>(getpid()));
        ASSERT_EQ(TavoMonitoring_InitLogger(s), 0);
        ASSERT_EQ(TavoMonitoring_InitAnalyzer(&mon_logger), 0);
        ASSERT_EQ(TavoMonitoring_RegisterInternalProbes(), 0);
    }
    double mStep = 0.0;
};

TEST_F(MonitoringTest, RegistrationRules) {
    start();
    EXPECT_EQ(TavoMonitoring_GetProbeId("Total idle"), 20);
    EXPECT_EQ(TavoMonitoring_GetProbeId("Sync Handler Jitter"), 0);
    EXPECT_EQ(TavoMonitoring_GetProbeId("no such probe"), MON_NO_PROBE);
    EXPECT_EQ(TavoMonitoring_GetProbeId(nullptr), MON_NO_PROBE);
    EXPECT_EQ(TavoMonitoring_Register("Total idle", TV_MON_EVENT), -1);
    EXPECT_EQ(TavoMonitoring_Register("", TV_MON_EVENT), -2);
    EXPECT_EQ(TavoMonitoring_Register(nullptr, TV_MON_EVENT), -2);
    std::string n255(255, 'a'), n256(256, 'b');
    EXPECT_EQ(TavoMonitoring_Register(n255.c_str(), TV_MON_EVENT), 22);
    EXPECT_EQ(TavoMonitoring_Register(n256.c_str(), TV_MON_EVENT), -4);
    EXPECT_EQ(TavoMonitoring_GetProbeId(n255.c_str()), 22);
    for (int i = 0; i < 128; ++i) {
        std::string io = "board_ex1_wait_" + std::to_string(i);
        ASSERT_EQ(TavoMonitoring_Register(io.c_str(), TV_MON_EVENT), 23 + i);
    }
    EXPECT_EQ(TavoMonitoring_Register("board_ex1_wait_last", TV_MON_EVENT), -1);
    EXPECT_EQ(mon_logger.nbIoProbes, 128);
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    EXPECT_EQ(TavoMonitoring_Register("late", TV_MON_EVENT), -3);
    EXPECT_EQ(mon_logger.bufSize, 16u * mon_logger.totalProbes);
    TavoMonitoringLogger* view = TavoMonitoring_GetLogger();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->numProbes, mon_logger.totalProbes);
    EXPECT_EQ(view->probeSwitch, mon_logger.bActiveList);
    EXPECT_STREQ(view->probeNames, "Sync Handler Jitter");
}

TEST_F(MonitoringTest, LinkProbesOfAThreePartitionModel) {
    setenv("nODE_mAP_lOG_nAME", "1 rtA 2 rtB 3 rtC", 1);
    setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_a 2 ss_b 3 ss_c", 1);
    memset(&mon_logger, 0, sizeof mon_logger);
    mon_logger.bEnabled = 1;
    MON_LOGGER_Init_Struct s;
    memset(&s, 0, sizeof s);
    s.pMonLogger = &mon_logger;
    s.bIsBossOfMachine = 1;
    s.nbSubsysOnMachine = 1;  // alone on its machine: no shared memory
    s.totalSubsys = 3;
    s.logicalNode = 2;
    ASSERT_EQ(TavoMonitoring_InitLogger(s), 0);
    ASSERT_EQ(TavoMonitoring_RegisterInternalProbes(), 0);
    EXPECT_EQ(mon_logger.nbSendRecv, 4);
    EXPECT_EQ(mon_logger.nbSRIdAlloc, 4);
    EXPECT_EQ(TavoMonitoring_GetProbeId("Send_RT to sm_a"), 22);
    EXPECT_EQ(TavoMonitoring_GetProbeId("Recv_RT from sm_a"), 23);
    EXPECT_EQ(TavoMonitoring_GetProbeId("Send_RT to ss_c"), 24);
    EXPECT_EQ(TavoMonitoring_GetProbeId("Recv_RT from ss_c"), 25);
    EXPECT_EQ(mon_logger.pRtSendIds[1], 22);
    EXPECT_EQ(mon_logger.pRtRecvIds[3], 25);
    EXPECT_EQ(mon_logger.pRtSendIds[2], 0);
}

TEST_F(MonitoringTest, RingKeepsTheLastStepsAndTheEleventhOverwritesSlotZero) {
    start();
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    for (int k = 1; k <= 10; ++k) {
        mStep = k;
        TavoMonitoring_CloseStepRecord(TAVO_MON_CLOSE_SIMULATION);
    }
    EXPECT_EQ(mon_logger.logIndex, 10);
    EXPECT_EQ(mon_logger.pLogSteps[0], 1.0);
    mStep = 11;
    TavoMonitoring_CloseStepRecord(TAVO_MON_CLOSE_SIMULATION);
    EXPECT_EQ(mon_logger.logIndex, 1);
    EXPECT_EQ(mon_logger.pLogSteps[0], 11.0);
    EXPECT_EQ(mon_logger.pLogSteps[9], 10.0);
    // The acquisition copy is the last closed set; probe 16 spans the two last closings.
    EXPECT_EQ(memcmp(mon_logger.pAcqValues, mon_logger.pLogValues[0], mon_logger.bufSize), 0);
    EXPECT_GE(mon_logger.pAcqValues[33], mon_logger.pAcqValues[32]);
}

TEST_F(MonitoringTest, AnalysisDerivesDurationsIdleAndOverruns) {
    start();
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    MON_LOGGER_OBJECT_TYPE& l = mon_logger;
    l.dblSpeedMhz = 1000.0;  // 1000 counts per microsecond
    l.cpuRef = 1000000;
    l.bFullAnalyse = 1;
    l.bInitStats = 1;
    l.pMonResults = static_cast<MON_PROBE_RESULT*>(calloc(l.totalProbes, sizeof(MON_PROBE_RESULT)));
    double* v = l.pMonValues;
    auto stamp = [v](int id, double a, double b) { v[2 * id] = a, v[2 * id + 1] = b; };
    stamp(12, 2000000, 2050000);  // 50 us of major computation
    stamp(17, 3000000, 3100000);  // 100 us waiting for the clock
    stamp(18, 3100000, 3110000);  // 10 us waiting for comm
    stamp(0, 1000000, 1002000);   // 2 us of jitter
    stamp(16, 1000000, 1900000);  // 900 us step
    stamp(5, 2000, 1000);         // stop below start
    v[42] = 0.001;
    v[43] = 0;
    ASSERT_EQ(TavoMonitoring_Analyze(&l), 0);
    const MON_PROBE_RESULT* r = l.pMonResults;
    EXPECT_DOUBLE_EQ(r[12].duration, 50.0);
    EXPECT_DOUBLE_EQ(r[12].start, 1000.0);
    EXPECT_DOUBLE_EQ(r[20].duration, 110.0);  // no overrun: clock + comm + io waits
    EXPECT_DOUBLE_EQ(r[20].start, 0.000001);
    EXPECT_EQ(r[5].duration, 0.0);  // stopped before it started: no measurement (not about 2^64 / 1000)
    EXPECT_EQ(r[21].start, 0.0);
    // An overrun since the last analysis: nominal step + jitter - measured step.
    v[43] = 1;
    ASSERT_EQ(TavoMonitoring_Analyze(&l), 0);
    EXPECT_DOUBLE_EQ(r[20].duration, 1000.0 + 2.0 - 900.0);
    EXPECT_EQ(l.lastNbOverruns, 1);
    EXPECT_DOUBLE_EQ(r[12].mean, 50.0);
    EXPECT_DOUBLE_EQ(r[20].minDuration, 102.0);
    EXPECT_DOUBLE_EQ(r[20].maxDuration, 110.0);
    EXPECT_EQ(TavoMonitoring_Analyze(nullptr), 0);  // keeps the logger it was given
}

TEST_F(MonitoringTest, AnalysisWithoutResultsRefuses) {
    start();
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    EXPECT_EQ(TavoMonitoring_Analyze(&mon_logger), -1);
}

TEST_F(MonitoringTest, BlockViewGetsTheCurrentValueAtPositionFour) {
    start();
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    mon_logger.dblSpeedMhz = 1000.0;
    TavoMonitoringLogger* view = TavoMonitoring_GetLogger();
    view->analyze = 1;
    view->probeSwitch[12] = 1;
    TavoMonitoring_LogStart(12);
    mon_logger.pMonValues[24] = 5000, mon_logger.pMonValues[25] = 8000;  // 3 us
    TavoMonitoring_CloseStepRecord(TAVO_MON_CLOSE_SIMULATION);
    EXPECT_EQ(mon_logger.bBlockPresent, 1);
    EXPECT_DOUBLE_EQ(view->values[12 * TAVO_MON_VALUES_PER_PROBE + TAVO_MON_CURRENT_VALUE], 3.0);
    // The block frees the values at its terminate; later closings go on without them.
    free(view->values);
    view->values = nullptr;
    TavoMonitoring_CloseStepRecord(TAVO_MON_CLOSE_SIMULATION);
}

struct DisplayCase {
    int mode;
    int internalLines;  // "Sync Handler Jitter" lines
    int userLines;      // "user_probe" lines
};

class MonitoringDisplayTest : public MonitoringTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(MonitoringDisplayTest, PrintsTheRingByDisplayMode) {
    start();
    ASSERT_EQ(TavoMonitoring_Register("user_probe", TV_MON_EVENT), 22);
    mon_logger.nbLogStep = 3;
    mon_logger.cDisplayMode = static_cast<uint8_t>(GetParam().mode);
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    mon_logger.dblSpeedMhz = 1000.0;
    for (int k = 1; k <= 3; ++k) {
        mStep = k;
        TavoMonitoring_LogStart(22);
        TavoMonitoring_LogStop(22);
        mon_logger.pMonValues[0] = 1, mon_logger.pMonValues[1] = 2;
        TavoMonitoring_CloseStepRecord(TAVO_MON_CLOSE_SIMULATION);
    }
    gLines.clear();
    ASSERT_EQ(TavoMonitoring_DisplayBuffer(&mon_logger), 0);
    EXPECT_EQ(countLines("========== Step ["), 3);
    EXPECT_EQ(countLines("Step [1]"), 1);
    EXPECT_EQ(countLines("Sync Handler Jitter:"), GetParam().internalLines);
    EXPECT_EQ(countLines("user_probe:"), GetParam().userLines);
    EXPECT_EQ(countExact("Number of Overruns:"), 0);  // never among the probe lines
    EXPECT_EQ(countLines(" Number of Overruns: "), 3);
    EXPECT_EQ(mon_logger.logIndex, 3);
    EXPECT_EQ(mon_logger.bFullAnalyse, 1);
    EXPECT_EQ(TavoMonitoring_DisplayBuffer(nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(Modes, MonitoringDisplayTest,
                         ::testing::Values(DisplayCase{1, 3, 0}, DisplayCase{2, 0, 3}, DisplayCase{3, 3, 3},
                                           DisplayCase{0, 0, 0}));

TEST_F(MonitoringTest, MinMaxLineOnlyOnTheLastLoggedStep) {
    start();
    mon_logger.nbLogStep = 4;
    mon_logger.cDisplayMode = 1;
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    mon_logger.dblSpeedMhz = 1000.0;
    for (int k = 1; k <= 4; ++k) {
        mon_logger.pMonValues[0] = 1, mon_logger.pMonValues[1] = 2;
        TavoMonitoring_CloseStepRecord(TAVO_MON_CLOSE_SIMULATION);
    }
    gLines.clear();
    ASSERT_EQ(TavoMonitoring_DisplayBuffer(&mon_logger), 0);
    // Probes 0, 16, 19 and 20 have a start above 0 and each gets one min/max line at the end.
    EXPECT_EQ(countLines("Sync Handler Jitter:"), 4);
    EXPECT_EQ(countLines("\tmin = "), 4);
    EXPECT_EQ(mon_logger.nbStatValues, 4u);
}

// The printed statistics cover only the steps that measured a probe: a step whose start stamp is
// 0 (its stop then reads as the machine's uptime) or whose derived duration comes out below 0 is
// left out, and a probe never measured prints no statistics at all.
TEST_F(MonitoringTest, PrintedStatisticsCoverOnlyTheStepsMeasured) {
    start();
    mon_logger.nbLogStep = 4;
    mon_logger.cDisplayMode = 1;
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    mon_logger.dblSpeedMhz = 1000.0;
    for (int k = 1; k <= 4; ++k) {
        double* v = mon_logger.pMonValues;
        // "Sync Handler Jitter" (0): k us at steps 1 to 3; at step 4 only its stop was stamped.
        v[0] = k == 4 ? 0.0 : 1000.0;
        v[1] = k == 4 ? 2.2e15 : 1000.0 + 1000.0 * k;
        // "Execution Cycle" (15): 5 us, less the idle (at step 2 a 10 us wait for the clock).
        v[30] = 1000.0, v[31] = 6000.0;
        v[34] = 1000.0, v[35] = k == 2 ? 11000.0 : 1000.0;
        v[43] = -1;
        TavoMonitoring_CloseStepRecord(TAVO_MON_CLOSE_SIMULATION);
    }
    gLines.clear();
    ASSERT_EQ(TavoMonitoring_DisplayBuffer(&mon_logger), 0);
    std::string all;
    for (const auto& l : gLines) all += l + "\n";
    const size_t jitter = all.rfind("Sync Handler Jitter:");
    ASSERT_NE(jitter, std::string::npos) << all;
    EXPECT_NE(all.find("Sync Handler Jitter:\n\tmin = 1.000, max = 3.000, mean = 2.000", jitter), std::string::npos)
        << "only the three measured steps:\n" << all;
    const size_t cycle = all.rfind("Execution Cycle:");
    ASSERT_NE(cycle, std::string::npos) << all;
    EXPECT_NE(all.find("\tmin = 5.000, max = 5.000, mean = 5.000", cycle), std::string::npos)
        << "the step whose cycle came out below 0 is left out:\n" << all;
    EXPECT_EQ(all.find("2200000000"), std::string::npos) << "no uptime:\n" << all;
    EXPECT_EQ(all.find("= -"), std::string::npos) << "no negative duration:\n" << all;
}

// The time origin of a partition that is not its machine's boss comes from the boss's memory.
TEST_F(MonitoringTest, NonBossTakesTheBossOriginAndLeftoverMemoryIsRemade) {
    char name[128];
    snprintf(name, sizeof name, "TV_MONIT_mon_sync_%d_1_2", static_cast<int>(getpid()));
    int fd = 0;
    auto* m = static_cast<MON_Sync_Shmem*>(TavoShMemInit(name, MON_SYNC_SHMEM_SIZE, &fd, 1));
    ASSERT_NE(static_cast<void*>(m), TAVO_SHMEM_FAILED);
    m->dblSpeedMhz = 1000.0;
    m->syncRef = ClockCycles() - 5000000;  // the boss started 5 ms earlier
    m->syncRefReady = 1;
    MON_LOGGER_Init_Struct s;
    memset(&s, 0, sizeof s);
    s.pMonLogger = &mon_logger;
    s.nbSubsysOnMachine = 2;
    s.totalSubsys = 2;
    s.logicalNode = 2;
    s.instId = 1;
    s.loadId = 2;
    snprintf(s.modelNameOri, sizeof s.modelNameOri, "mon_sync_%d", static_cast<int>(getpid()));
    ASSERT_EQ(TavoMonitoring_InitLogger(s), 0);
    ASSERT_EQ(TavoMonitoring_StartLogger(), 0);
    EXPECT_EQ(mon_logger.dblSpeedMhz, 1000.0);
    EXPECT_GE(mon_logger.syncRef, 5000.0);
    EXPECT_EQ(mon_logger.syncRef, static_cast<double>(static_cast<uint32_t>(mon_logger.syncRef)));
    TavoMonitoring_CloseLogger();  // not the boss: the name stays

    // A boss finding the memory left over warns and makes it anew, zeroed.
    s.bIsBossOfMachine = 1;
    s.logicalNode = 1;
    ASSERT_EQ(TavoMonitoring_InitLogger(s), 0);
    EXPECT_EQ(countLines("synchronization memory already exists!"), 1);
    EXPECT_EQ(int32_t{m->syncRefReady}, 1);  // our old mapping still sees the removed segment
    auto* fresh = static_cast<MON_Sync_Shmem*>(TavoShMemInit(name, MON_SYNC_SHMEM_SIZE, nullptr, 0));
    ASSERT_NE(static_cast<void*>(fresh), TAVO_SHMEM_FAILED);
    EXPECT_EQ(int32_t{fresh->syncRefReady}, 0);
    TavoCloseMemoryEx(nullptr, fresh, MON_SYNC_SHMEM_SIZE, 0);
    TavoCloseMemoryEx(nullptr, m, MON_SYNC_SHMEM_SIZE, 0);
    close(fd);
    TavoMonitoring_CloseLogger();  // the boss removes the name
    EXPECT_EQ(TavoShMemInit(name, MON_SYNC_SHMEM_SIZE, nullptr, 0), TAVO_SHMEM_FAILED);
}

// The replies are packed: a field is compared as a copy, never bound to a reference.
template <typename T>
T fieldValue(T v) {
    return v;
}

// The monitoring description goes out on the probe-control connection set by the acquisition: the
// logger's counts, ids and names under the caller's command code; zeros without a logger; nothing
// posted (and the failure returned) while no connection is set.
TEST_F(MonitoringTest, DescriptionIsPostedOnTheProbeConnection) {
    static Main_Memory mm;
    static CS_Request lists[TR_MAX_PRIORITY];
    memset(&mm, 0, sizeof mm);
    memset(lists, 0, sizeof lists);
    mm.pReqLists = lists;
    CS_Connection conn{};
    conn.id = CS_CLIENT_PROBE;
    conn.nb_frames = 1;
    conn.buffer_size = static_cast<size_t>(CS_CLIENT_MAX_QUEUE[CS_CLIENT_PROBE]) * (sizeof(CS_REPLY) + 4096);
    ASSERT_EQ(CS_SetMainMemory(3, 0, &mm), 0);
    ASSERT_EQ(CS_Register(3, 0, &conn, 1), 0);
    const uint32_t slot = static_cast<uint32_t>(conn.mem->frame[0].maxDataSize) /
                          static_cast<uint32_t>(CS_CLIENT_MAX_QUEUE[CS_CLIENT_PROBE]);
    auto posted = [&](int k) { return reinterpret_cast<const CS_REPLY*>(conn.dnd_data[0]->pData + slot * k); };

    TavoMonitoring_SetProbeConnection(nullptr);
    EXPECT_EQ(TavoMonitoring_ReturnInfos(48), -8);
    EXPECT_EQ(conn.mem->nbFrameToWrite, 0);

    TavoMonitoring_SetProbeConnection(&conn);
    start();
    mon_logger.IoProbesIds[0] = 7;
    mon_logger.nbIoProbes = 1;
    mon_logger.nbSendRecv = 3;
    mon_logger.syncRef = 1234.7;
    const int level = global_print_level;
    global_print_level = 3;
    const int rc = TavoMonitoring_ReturnInfos(48);
    global_print_level = level;
    ASSERT_EQ(rc, 0);
    const CS_REPLY* r = posted(0);
    EXPECT_EQ(fieldValue(r->clientId), CS_CLIENT_PROBE);
    EXPECT_EQ(fieldValue(r->cmdCode), 48);
    EXPECT_EQ(fieldValue(r->nbSubsys), 1);
    const CS_MONITORING_REPLY& m = r->u.monitoringReply;
    EXPECT_EQ(fieldValue(m.totalProbes), mon_logger.totalProbes);
    EXPECT_GE(fieldValue(m.totalProbes), static_cast<uint32_t>(MON_NUM_INTERNAL_PROBES));
    EXPECT_EQ(fieldValue(m.totalNamesLen), mon_logger.totalNamesLen);
    EXPECT_EQ(fieldValue(r->totalLen), static_cast<int32_t>(sizeof(CS_REPLY) + mon_logger.totalNamesLen));
    EXPECT_EQ(memcmp(m.probesNames, mon_logger.strProbesNames, mon_logger.totalNamesLen), 0);
    EXPECT_EQ(fieldValue(m.nbIoProbes), 1);
    EXPECT_EQ(fieldValue(m.IoProbesIds[0]), 7);
    EXPECT_EQ(fieldValue(m.nbSendRecv), 3);
    EXPECT_EQ(fieldValue(m.syncRef), 1234u);
    EXPECT_DOUBLE_EQ(fieldValue(m.cpuSpeed), mon_logger.dblSpeedMhz);
    EXPECT_EQ(countLines("Sending feedback request for monitoring (cmd 48)"), 1);

    // Another command code, and no logger: the counts are zero and the name area empty.
    MON_LOGGER_OBJECT_TYPE* kept = pMonLogger;
    pMonLogger = nullptr;
    ASSERT_EQ(TavoMonitoring_ReturnInfos(41), 0);
    pMonLogger = kept;
    r = posted(1);
    EXPECT_EQ(fieldValue(r->cmdCode), 41);
    EXPECT_EQ(fieldValue(r->u.monitoringReply.totalProbes), 0u);
    EXPECT_EQ(fieldValue(r->u.monitoringReply.totalNamesLen), 0u);
    EXPECT_EQ(fieldValue(r->totalLen), static_cast<int32_t>(sizeof(CS_REPLY)));
    EXPECT_EQ(conn.mem->nbFrameToWrite, 2);
    TavoMonitoring_SetProbeConnection(nullptr);
}

TEST_F(MonitoringTest, OffLoggerDoesNothing) {
    EXPECT_EQ(TavoMonitoring_GetLogger(), nullptr);
    EXPECT_EQ(TavoMonitoring_Register("x", TV_MON_EVENT), -1);
    EXPECT_EQ(TavoMonitoring_RegisterInternalProbes(), -1);
    EXPECT_EQ(TavoMonitoring_StartLogger(), 0);
    TavoMonitoring_LogStart(3);
    TavoMonitoring_CloseStepRecord(TAVO_MON_CLOSE_BY_CLOCK);
}

}  // namespace

namespace {

struct SettingCase {
    const char* value;  // nullptr: unset
    int read;
};

// Each value of the variable as `read` takes it; the variable is unset afterwards.
void expectSettings(const char* variable, int (*read)(void), std::initializer_list<SettingCase> cases) {
    for (const SettingCase& c : cases) {
        if (c.value) {
            setenv(variable, c.value, 1);
        } else {
            unsetenv(variable);
        }
        EXPECT_EQ(read(), c.read) << variable << "=" << (c.value ? c.value : "(unset)");
    }
    unsetenv(variable);
}

// The ring keeps the last steps, bounded whatever the stop time asks for; a value beyond the bound
// keeps the bound (not the small default), a bad value the default.
TEST(MonitoringLogSteps, SettingIsBoundedAndChecked) {
    expectSettings("MONITORING_LOGSTEP", TavoMonitoring_LogStepsSetting,
                   {{nullptr, MON_DEFAULT_LOG_STEPS}, {"5", 5}, {"10000", MON_MAX_LOG_STEPS},
                    {"10001", MON_MAX_LOG_STEPS}, {"600020", MON_MAX_LOG_STEPS}, {"99999999999", MON_DEFAULT_LOG_STEPS},
                    {"0", MON_DEFAULT_LOG_STEPS}, {"12x", MON_DEFAULT_LOG_STEPS}, {"-3", MON_DEFAULT_LOG_STEPS}});
}

// The display mode: a whole number's low byte when it is 2 or 3, else 3; a text that is no whole
// number is no mode, whatever it starts with.
TEST(MonitoringDisplayMode, SettingIsAWholeNumber) {
    expectSettings("MONITORING_DISPLAY_MODE", TavoMonitoring_DisplayModeSetting,
                   {{nullptr, 3}, {"2", 2}, {"3", 3}, {"258", 2}, {"1", 3}, {"0", 3},
                    {"2abc", 3}, {" 2", 3}, {"0x2", 3}, {"", 3}, {"-254", 2}});
}

}  // namespace

// A ring of 3 over 50 steps: the print shows the last 3 steps, and the running statistics cover all
// 50 (their min and max are steps outside the ring).
TEST_F(MonitoringTest, RunningStatisticsCoverEveryStepBeyondTheRing) {
    start();
    mon_logger.nbLogStep = 3;
    mon_logger.cDisplayMode = 1;
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    mon_logger.dblSpeedMhz = 1000.0;
    for (int k = 1; k <= 50; ++k) {
        mStep = k;
        // Probe 0 lasts k microseconds except step 7 (500 us): its max lies outside the ring.
        mon_logger.pMonValues[0] = 1000.0;
        mon_logger.pMonValues[1] = 1000.0 + 1000.0 * (k == 7 ? 500 : k);
        TavoMonitoring_CloseStepRecord(TAVO_MON_CLOSE_SIMULATION);
    }
    gLines.clear();
    ASSERT_EQ(TavoMonitoring_DisplayBuffer(&mon_logger), 0);
    EXPECT_EQ(countLines("========== Step ["), 3);
    EXPECT_EQ(countLines("Step [48]") + countLines("Step [49]") + countLines("Step [50]"), 3);
    std::string stats;
    for (const auto& l : gLines)
        if (l.find("Sync Handler Jitter (running): steps =") != std::string::npos) stats = l;
    EXPECT_NE(stats.find("steps = 50,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("min = 1.000,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("max = 500.000,"), std::string::npos) << stats;
    // Mean of 1..50 with 7 replaced by 500: (1275 - 7 + 500) / 50.
    EXPECT_NE(stats.find("mean = 35.360"), std::string::npos) << stats;
}
