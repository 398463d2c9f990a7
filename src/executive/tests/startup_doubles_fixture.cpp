// Test doubles of the executive's neighbours and the minimal test partition (see the header).
// TAVO_TEST_MODEL_NAME names the model; TAVO_TEST_MODEL_OUT names a file that holds the line
// "steps=N counter=C time=T state=S overruns=O" (S: init, run, end), rewritten after every step; TAVO_TEST_FAIL injects "start", "engine", "exchange" or
// "step:N" failures and TAVO_TEST_MODEL_STEP sets the fixed step (for the process-level tests).
// Compiled with TAVO_TEST_REAL_EXCHANGE_MANAGER, the exchange-manager doubles give way to the real
// manager (TavoExchangeManager), and the partition publishes its address tables for it.
// Compiled with TAVO_TEST_REAL_PARTITION (a program with a real partition) the test partition
// gives way, with TAVO_TEST_REAL_SERVICES (the object side's acquisition and parameter services
// linked whole) the service doubles do, and with TAVO_TEST_REAL_RT_MODEL (a partition that uses
// the manager's data-point loader itself) the loader's doubles do.
#include "startup_doubles_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "executive/TavoCpu.h"
#include "executive/TavoExternal.h"
#include "executive/TavoModelLink.h"
#include "executive/TavoPartitionModelLink.h"
#include "executive/TavoStepTimer.h"

namespace {

struct TestModel {
    const char* errorStatus;
    const char* solverName;
    double stopTime;
    double tStart;
    double t[2];
    int sampleHits[2];
    int perTaskHits[4];
    double sampleTimes[2];
    uint8_t zcReset, derivReset, stopRequested;
    double blockIO[2];   // output, spare
    double params[4];
    double dwork[2];
    char sizes[84];
    char modelData[56];
    char timing[184];
};

TestModel gModel;

#ifndef TAVO_TEST_REAL_PARTITION
// The progress record of TAVO_TEST_MODEL_OUT: a mapped text line rewritten after every step, so
// that a test can read the counter of a running process without the model making a system call.
const size_t kProgressSize = 96;
char* gProgress = nullptr;

void writeProgress(const char* state) {
    if (gProgress == nullptr) return;
    char line[kProgressSize];
    int n = snprintf(line, sizeof line, "steps=%012ld counter=%012.0f time=%016.6f state=%-4s overruns=%08d\n",
                     gTavoTestDoubles.updates, gTavoTestDoubles.counter, gModel.t[0], state, TavoNbOverrun);
    if (n > 0) memcpy(gProgress, line, static_cast<size_t>(n) < kProgressSize ? static_cast<size_t>(n) : kProgressSize);
}

// TAVO_TEST_MODEL_STAMPS names a file of step start times for the loop benchmark: a header of
// {timer armed at, period} then one record {start, tick served, the wait's return} per step
// (CLOCK_MONOTONIC ns), as many as the file's size holds. Mapped, so a step writes it without a
// system call.
struct StepStamp {
    int64_t a;
    int64_t b;
    int64_t woke;
};
struct StampHeader {
    int64_t armed;
    int64_t period;
};
StampHeader* gStampHeader = nullptr;
StepStamp* gStamps = nullptr;
size_t gStampCount = 0;
size_t gStampNext = 0;

void openStamps() {
    const char* path = getenv("TAVO_TEST_MODEL_STAMPS");
    if (path == nullptr || gStamps != nullptr) return;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    off_t size = lseek(fd, 0, SEEK_END);
    if (size >= static_cast<off_t>(sizeof(StampHeader) + sizeof(StepStamp))) {
        void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            gStampHeader = static_cast<StampHeader*>(p);
            gStamps = reinterpret_cast<StepStamp*>(static_cast<char*>(p) + sizeof(StampHeader));
            gStampCount = (static_cast<size_t>(size) - sizeof(StampHeader)) / sizeof(StepStamp);
        }
    }
    close(fd);
}

void stampStep() {
    if (gStamps == nullptr || gStampNext >= gStampCount || sync_OS_ld == nullptr) return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    gStampHeader->armed = sync_OS_ld->armedAtNs;
    gStampHeader->period = sync_OS_ld->periodNs;
    gStamps[gStampNext].a = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    gStamps[gStampNext].b = static_cast<int64_t>(sync_OS_ld->expiries);
    gStamps[gStampNext].woke = sync_OS_ld->wokeAtNs;
    ++gStampNext;
}

void openProgress() {
    const char* out = getenv("TAVO_TEST_MODEL_OUT");
    if (out == nullptr || gProgress != nullptr) return;
    int fd = open(out, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, static_cast<off_t>(kProgressSize)) == 0) {
        void* p = mmap(nullptr, kProgressSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            gProgress = static_cast<char*>(p);
            memset(gProgress, ' ', kProgressSize);
        }
    }
    close(fd);
}

void applyEnvironmentFailures() {
    const char* f = getenv("TAVO_TEST_FAIL");
    if (f == nullptr) return;
    if (strcmp(f, "start") == 0) gTavoTestDoubles.errorAtStart = "test block start failed";
    if (strcmp(f, "engine") == 0) gTavoTestDoubles.timingEngineError = "test engine failure";
    if (strcmp(f, "exchange") == 0) gTavoTestDoubles.exchangeInitResult = 1;
    if (strncmp(f, "step:", 5) == 0) {
        gTavoTestDoubles.errorAtStep = "test model error during the run";
        gTavoTestDoubles.errorStep = atol(f + 5);
    }
}

#endif  // TAVO_TEST_REAL_PARTITION
}  // namespace

extern "C" {

TavoTestDoubles gTavoTestDoubles;
TavoTestHooks gTavoTestHooks;

void TavoTestDoubles_Reset(void) {
    memset(&gTavoTestDoubles, 0, sizeof gTavoTestDoubles);
    gTavoTestDoubles.fixedStep = 0.001;
    gTavoTestDoubles.numParameters = 4;
    memset(&gModel, 0, sizeof gModel);
}

// ---- Exchange manager ----
#ifndef TAVO_TEST_REAL_EXCHANGE_MANAGER
void TavoSyncExchangerManager_SystemInitialize(void) { ++gTavoTestDoubles.systemInitialize; }
void TavoSyncExchangerManager_SetRtaMode(uint8_t m) { gTavoTestDoubles.rtaMode = m; }
void TavoSyncExchangerManager_SetSimulationMode(int m) { gTavoTestDoubles.simulationMode = m; }
int TavoSyncExchangerManager_Initialize(void) { return gTavoTestDoubles.exchangeInitResult; }
void TavoSyncExchangerManager_SetTimeStep(double) { ++gTavoTestDoubles.setTimeStep; }
void TavoSyncExchangerManager_Start(void) { ++gTavoTestDoubles.exchangeStarts; }
int TavoSyncExchangerManager_BeforeStep(void) {
    ++gTavoTestDoubles.beforeStep;
    return 0;
}
void TavoSyncExchangerManager_BeforeStepNoWait(void) { ++gTavoTestDoubles.beforeStepNoWait; }
int TavoSyncExchangerManager_WaitBeforeNextStep(void) { return 0; }
int TavoSyncExchangerManager_AfterStep(void) {
    ++gTavoTestDoubles.afterStep;
    return 1;
}
void TavoSyncExchangerManager_SetRunning(uint8_t, uint32_t) {}
uint8_t TavoSyncExchangerManager_IsMasterConfigured(void) { return 0; }
void TavoSyncExchangerManager_registerOnOverrunDetectedCallBack(void (*)(void)) {}
void TavoSyncExchangerManager_Uninitialize(void) { ++gTavoTestDoubles.uninitialize; }
int TavoSyncExchangerManager_LinkLost(char* text, unsigned size) {
    return gTavoTestHooks.linkLost != nullptr ? gTavoTestHooks.linkLost(text, size) : 0;
}
#ifndef TAVO_TEST_REAL_RT_MODEL
int TavoRtModel_InitializeParameters(void*) { return gTavoTestDoubles.parametersResult; }
int TavoRtModel_InitializeAcquisitionSources(void*) { return gTavoTestDoubles.acqSourcesResult; }
int TavoRtModel_LoadParameters(void) {
    ++gTavoTestDoubles.parameterLoads;
    return gTavoTestDoubles.loadParametersResult;
}
#endif
unsigned TavoGetTotalNumParameters(void) { return gTavoTestDoubles.numParameters; }
void TavoCopyParametersWithIdAndIndex(void*, unsigned, unsigned) {}
void* TavoGetSignalAdress(unsigned s, unsigned e) { return (s == 0 && e == 0) ? &gModel.blockIO[0] : nullptr; }

#else
// Linked with the real exchange manager: the partition publishes its address tables instead
// (parameter entry 0: the four parameters; signal entries 0 and 1: the two block outputs).
uint32_t tavoNumParameters = 0;
void** tavoParametersAdressMapping = nullptr;
uint32_t* tavoParametersSizeMapping = nullptr;
uint32_t* tavoParametersNumElementsMapping = nullptr;
uint32_t tavoNumSignals = 0;
void** tavoSignalsAdressMapping = nullptr;
uint32_t* tavoSignalsSizeMapping = nullptr;
uint32_t* tavoSignalsNumElementsMapping = nullptr;
static void* gParamAddresses[1];
static uint32_t gParamSizes[1] = {8};
static uint32_t gParamCounts[1] = {4};
static void* gSignalAddresses[2];
static uint32_t gSignalSizes[2] = {8, 8};
static uint32_t gSignalCounts[2] = {1, 1};
void TavoInitAdress(void) {
    gParamAddresses[0] = gModel.params;
    gSignalAddresses[0] = &gModel.blockIO[0];
    gSignalAddresses[1] = &gModel.blockIO[1];
    tavoParametersAdressMapping = gParamAddresses;
    tavoParametersSizeMapping = gParamSizes;
    tavoParametersNumElementsMapping = gParamCounts;
    tavoSignalsAdressMapping = gSignalAddresses;
    tavoSignalsSizeMapping = gSignalSizes;
    tavoSignalsNumElementsMapping = gSignalCounts;
    tavoNumParameters = 1;
    tavoNumSignals = 2;
}
void TavoUnInitAdress(void) {
    tavoNumParameters = 0;
    tavoNumSignals = 0;
}
#endif

#ifndef TAVO_TEST_REAL_SERVICES
// ---- Services ----
static int gAcqService, gParamService, gParamDelegate;
#ifndef TAVO_TEST_REAL_EXCHANGE_MANAGER
void* getAcquisitionService(void) { return gTavoTestDoubles.noAcquisitionService ? nullptr : &gAcqService; }
int updateAcquisitionSources(void*, uint64_t*) {
    ++gTavoTestDoubles.acquisitionUpdates;
    return 0;
}
// The stand-in service always has a buffer, so it never answers "not now" and loses nothing.
int tryUpdateAcquisitionSources(void* service, uint64_t* timeUs) { return updateAcquisitionSources(service, timeUs); }
uint64_t acquisitionLostSteps(void*) { return 0; }
#else
// The real manager brings the real acquisition core, whose look-up needs a process root that this
// test partition does not attach: its calls come here instead (--wrap, see the test's CMake).
extern "C" void* __wrap_getAcquisitionService(void) {
    return gTavoTestDoubles.noAcquisitionService ? nullptr : &gAcqService;
}
extern "C" int __wrap_updateAcquisitionSources(void*, uint64_t*) {
    ++gTavoTestDoubles.acquisitionUpdates;
    return 0;
}
// The stand-in service above captures nothing, so it loses nothing.
extern "C" uint64_t __wrap_acquisitionLostSteps(void*) { return 0; }
// The stand-in parameter service has no creators: the real data loader's parameters are made here
// (Tavo::createRealTimeParameter, --wrap), each refused under TAVO_TEST_FAIL=parameters.
extern "C" int __wrap__ZN4Tavo23createRealTimeParameterERKNS_17DataPointInstanceE(void const*) {
    const char* f = getenv("TAVO_TEST_FAIL");
    return f != nullptr && strcmp(f, "parameters") == 0 ? -1 : 0;
}
#endif
void* getParameterService(void) { return gTavoTestDoubles.noParameterService ? nullptr : &gParamService; }
void* getParameterUpdateCallback(void) { return &gParamDelegate; }
int setRTParametersUpdateCallback(void* cb) {
    gTavoTestDoubles.rtParamCallback = cb;
    return 0;
}
int updateRealTimeParameters(void*, uint64_t*) {
    ++gTavoTestDoubles.parameterUpdates;
    return 0;
}
#endif  // TAVO_TEST_REAL_SERVICES

#ifndef TAVO_TEST_REAL_PARTITION
// ---- The partition ----
void* tavo_test_model(void) {
    double step = gTavoTestDoubles.fixedStep > 0 ? gTavoTestDoubles.fixedStep : 0.001;
    if (const char* s = getenv("TAVO_TEST_MODEL_STEP")) step = atof(s) > 0 ? atof(s) : step;
    memset(&gModel, 0, sizeof gModel);
    applyEnvironmentFailures();
    gModel.errorStatus = gTavoTestDoubles.errorAtRegister;
    gModel.tStart = gTavoTestDoubles.startTime;
    gModel.sampleTimes[0] = step;
    gModel.sampleTimes[1] = step;
    gTavoTestDoubles.counter = 0.0;
    openProgress();
    openStamps();
    writeProgress("init");
    return &gModel;
}
#ifndef TAVO_TEST_REAL_EXCHANGE_MANAGER
void TavoInitAdress(void) {}
void TavoUnInitAdress(void) {}
#endif
void MdlInitializeSizes(void) {}
void MdlInitializeSampleTimes(void) {}
void MdlStart(void) {
    if (gTavoTestHooks.start != nullptr) return gTavoTestHooks.start();
    ++gTavoTestDoubles.starts;
    tavoSizeDwork = sizeof gModel.dwork;
    tavoSizeBlockIO = sizeof gModel.blockIO;
    tavoSizeRTP = sizeof gModel.params;
    if (gTavoTestDoubles.errorAtStart) gModel.errorStatus = gTavoTestDoubles.errorAtStart;
}
void MdlOutputs(int tid) {
    if (gTavoTestHooks.outputs != nullptr) return gTavoTestHooks.outputs(tid);
    stampStep();
    ++gTavoTestDoubles.outputs;
    gModel.blockIO[0] = gTavoTestDoubles.counter;
    gTavoTestDoubles.output = gModel.blockIO[0];
    if (gTavoTestDoubles.errorAtStep && gTavoTestDoubles.outputs == gTavoTestDoubles.errorStep) {
        gModel.errorStatus = gTavoTestDoubles.errorAtStep;
        gModel.stopRequested = 1;
    }
}
void MdlUpdate(int tid) {
    if (gTavoTestHooks.update != nullptr) return gTavoTestHooks.update(tid);
    ++gTavoTestDoubles.updates;
    gTavoTestDoubles.counter += 1.0;
}
void MdlTerminate(void) {
    ++gTavoTestDoubles.terminates;
    writeProgress("end");
}
const char* Tavo_rtmInitTimingEngine(void*) {
    gModel.t[0] = gModel.tStart;
    gModel.sampleHits[0] = 1;
    return gTavoTestDoubles.timingEngineError;
}
double rt_SimGetNextSampleHit(void) { return gModel.t[0] + gModel.sampleTimes[0]; }
void rt_SimUpdateDiscreteTaskSampleHits(int, void*, int*, double* tArray) {
    if (tArray) tArray[0] += gModel.sampleTimes[0];
    gTavoTestDoubles.time = gModel.t[0];
    writeProgress("run");
}

const char* Tavo_rtmGetErrorStatus(void* m) {
    return gTavoTestHooks.getErrorStatus != nullptr ? gTavoTestHooks.getErrorStatus(m) : gModel.errorStatus;
}
void Tavo_rtmSetErrorStatus(void*, const char* e) { gModel.errorStatus = e; }
char* Tavo_rtmGetModelName(void) {
    const char* n = getenv("TAVO_TEST_MODEL_NAME");
    return strdup(n && *n ? n : "tavo_test_1_sm_model");
}
const char* Tavo_rtsiGetSolverName(void*) { return gModel.solverName ? gModel.solverName : ""; }
void Tavo_rtsiSetSolverName(void*, const char* n) { gModel.solverName = n; }
double Tavo_rtsiGetFixedStepSize(void* m) {
    return gTavoTestHooks.getFixedStepSize != nullptr ? gTavoTestHooks.getFixedStepSize(m) : gModel.sampleTimes[0];
}
void Tavo_rtsiSetSolverStopTime(void*, double t) { gModel.stopTime = t; }
void* Tavo_rtmGetRTWSolverInfo(void*) { return &gModel.solverName; }
double Tavo_rtmGetTStart(void*) { return gModel.tStart; }
void Tavo_rtmSetTStart(void*, double t) { gModel.tStart = t; }
double Tavo_rtmGetT(void*) { return gModel.t[0]; }
double* Tavo_rtmGetTPtr(void*) { return gModel.t; }
void Tavo_rtmSetT(void*, double) {}
void* Tavo_rtmGetTimingData(void*) { return gModel.timing; }
int* Tavo_rtmGetSampleHitPtr(void* m) {
    return gTavoTestHooks.getSampleHitPtr != nullptr ? gTavoTestHooks.getSampleHitPtr(m) : gModel.sampleHits;
}
int* Tavo_rtmGetPerTaskSampleHitsPtr(void*) { return gModel.perTaskHits; }
int Tavo_rtmGetNumSampleTimes(void*) { return 1; }
double Tavo_rtmGetSampleTime(void* m, int i) {
    if (gTavoTestHooks.getSampleTime != nullptr) return gTavoTestHooks.getSampleTime(m, i);
    return (i >= 0 && i < 2) ? gModel.sampleTimes[i] : 0.0;
}
int Tavo_rtmGetNumBlockParams(void* m) {
    return gTavoTestHooks.getNumBlockParams != nullptr ? gTavoTestHooks.getNumBlockParams(m) : 4;
}
int Tavo_rtmGetNumBlockIO(void*) { return 2; }
void* Tavo_rtmGetBlockIO(void*) { return gModel.blockIO; }
void* Tavo_rtmGetDefaultParam(void* m) {
    return gTavoTestHooks.getDefaultParam != nullptr ? gTavoTestHooks.getDefaultParam(m) : gModel.params;
}
void* Tavo_rtmGetDWork(void*) { return gModel.dwork; }
void* Tavo_rtmGetContStates(void*) { return nullptr; }
int Tavo_rtmGetNumContStates(void*) { return 0; }
void* Tavo_rtmGetdX(void*) { return nullptr; }
void* Tavo_rtmGetContStateDisabled(void*) { return nullptr; }
int Tavo_rtmGetNumNonSampledZCs(void*) { return 0; }
void* Tavo_rtmGetPrevZCSigState(void*) { return nullptr; }
void* Tavo_rtmGetZcSignalValues(void*) { return nullptr; }
uint8_t Tavo_rtmGetZCCacheNeedsReset(void*) { return gModel.zcReset; }
void Tavo_rtmSetZCCacheNeedsReset(void*, uint8_t f) { gModel.zcReset = f; }
uint8_t Tavo_rtmGetDerivCacheNeedsReset(void*) { return gModel.derivReset; }
void Tavo_rtmSetDerivCacheNeedsReset(void*, uint8_t f) { gModel.derivReset = f; }
uint8_t Tavo_rtmGetStopRequested(void* m) {
    return gTavoTestHooks.getStopRequested != nullptr ? gTavoTestHooks.getStopRequested(m) : gModel.stopRequested;
}
void Tavo_rtmSetStopRequested(void* m, uint8_t f) {
    if (gTavoTestHooks.setStopRequested != nullptr) return gTavoTestHooks.setStopRequested(m, f);
    gModel.stopRequested = f;
}
int Tavo_rtmGetNumU(void*) { return 0; }
int Tavo_rtmGetNumY(void*) { return 0; }
int Tavo_rtmGetNumSFcnParams(void*) { return 0; }
int Tavo_GetSizesSize(void) { return 84; }
void* Tavo_GetSizesPtr(void*) { return gModel.sizes; }
int Tavo_GetModelDataSize(void) { return 56; }
int Tavo_rtmGetModelDataSize(void) { return 56; }
void* Tavo_GetModelDataPtr(void*) { return gModel.modelData; }
int Tavo_GetTimingSize(void) { return 184; }
int Tavo_rtmGetTimingDataSize(void) { return 184; }
void* Tavo_GetTimingPtr(void*) { return gModel.timing; }
int Tavo_rtmCopyTimingData(void*, void** copy) {
    *copy = malloc(184);
    if (*copy == nullptr) return -1;
    memcpy(*copy, gModel.timing, 184);
    return 1;
}
void* extractSimStructFromRTmodelpp(void** p) { return p ? reinterpret_cast<void**>(*p)[2] : nullptr; }
void* extractSimStructFromRTmodelp(void* p) {
    return p ? *reinterpret_cast<void**>(reinterpret_cast<void**>(p)[2]) : nullptr;
}
void TavoKaldoTrim(void) {}
int TavoSnapshot_Copy_DWork(const void* s, void* d) {
    if (gTavoTestHooks.copyDWork != nullptr) return gTavoTestHooks.copyDWork(s, d);
    memcpy(d, s, sizeof gModel.dwork);
    return sizeof gModel.dwork;
}
int TavoSnapshot_Copy_TimingData(const void*, void*) { return 149; }
int TavoSnapshot_Copy_ModelData(const void* image, void* m) {
    if (gTavoTestHooks.copyModelData != nullptr) return gTavoTestHooks.copyModelData(image, m);
    memcpy(gModel.modelData + 48, static_cast<const char*>(image) + 48, 3);
    return 3;
}

#endif  // TAVO_TEST_REAL_PARTITION
}  // extern "C"

namespace {

// The executive reaches the partition above through its model table, as a process's entry sets
// it; every program that links these doubles starts with it.
const TavoModelLink kTestModel = TavoPartitionModelLink(nullptr);

const bool gTestModelSet = (TavoModelLink_Set(&kTestModel), true);

}  // namespace
