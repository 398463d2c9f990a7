// Late start-up of a model process (see TavoLateInit.h).
#include "executive/TavoLateInit.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <time.h>

#include "executive/TavoClose.h"
#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoExternal.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoMain.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRtPrepare.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoStatusExchange.h"
#include "executive/TavoStepTimer.h"
#include "executive/TavoSysReply.h"
#include "CommRtMediaWords.h"  // written by the build from the link media folders


#define LATE_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define LATE_WARN(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, __VA_ARGS__)
#define LATE_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

namespace {

const char kSource[] = "TavoMainLoop";

bool noError() { return TavoGetErrorStatus() == 0; }

void printRateRecords(const TAVO_RATE_MEM* mem) {
    for (int i = 1; i <= nbSubSys + 1 && i < TAVO_RATE_MAX_NODES; ++i) {
        const SUBSYS_RATE_INFO& r = mem->records[i];
        if (r.subSysSampleTime < 1e-6) continue;
        LATE_INFO(DEB_INIT_LEVEL, "------- Log node %d -------", i);
        LATE_INFO(DEB_INIT_LEVEL, "IO               = %d", r.IO);
        LATE_INFO(DEB_INIT_LEVEL, "subSysSampleTime = %f", r.subSysSampleTime);
        LATE_INFO(DEB_INIT_LEVEL, "typeOfClock      = %d", r.typeOfClock);
        LATE_INFO(DEB_INIT_LEVEL, "clockFactor      = %d", r.clockFactor);
        LATE_INFO(DEB_INIT_LEVEL, "TvSyncHard       = %d", r.TvSyncHard);
        LATE_INFO(DEB_INIT_LEVEL, "NeedSync         = %d", mem->NeedSync);
        LATE_INFO(DEB_INIT_LEVEL, "StatusST         = %f", mem->StatusST);
        LATE_INFO(DEB_INIT_LEVEL, "skip             = %d", r.skip);
    }
}

void decideBolt() {
    TavoLocalBoltMode = 0;
    TavoBoltMode = 0;
    const TAVO_RATE_MEM* mem = static_cast<const TAVO_RATE_MEM*>(gRateMem);
    bool machineAll = false;
    if (mem != nullptr) {
        machineAll = mem->allBolt != 0;
        bool some = mem->someBolt != 0;
        bool own = subSysInfo.boltRequest != 0;
        int linkType = memRT ? memRT->comm_rt_type : 0;
        if (some && !TavoAllSubsysLocal() && !TavoLinkTypeCarriesBolt(linkType)) {
            if (TavoDisableInt)
                TavoSetErrorStatusMsg(TAVO_ERR_MODE_NOT_SUPPORTED, "TavoInit", "OHCI, Corvane or InfiniBand communications are needed with BOLT mode.");
            TavoDisableInt = 0;
            machineAll = false;
        } else if (machineAll && noError()) {
            LATE_INFO(ALWAYS_LEVEL, "BOLT mode enabled on this node.");
            LATE_WARN("Parameter modification feature is not available on this subsystem during execution of the model.");
            callAcq = 0;
            TavoDisableInt = 1;
            TavoLocalBoltMode = 1;
            LATE_WARN("No call to the function TavoAcq_Data() will be made on this BOLT node.");
            TavoBoltMode = 1;
        } else if (own && noError()) {
            LATE_INFO(ALWAYS_LEVEL, "BOLT mode enabled on this CPU.");
            TavoDisableInt = 1;
            TavoLocalBoltMode = 1;
            if (callAcq == 2) {
                callAcq = 0;
                LATE_WARN("No call to the function TavoAcq_Data() will be made on this BOLT node.");
            }
            TavoBoltMode = 1;
        } else if (some && noError()) {
            TavoBoltMode = 1;
        }
    }
    if (machineAll) {
        TavoCommrtPollingMode = 1;
        return;
    }
    TavoCommrtPollingMode = 0;
    const char* v = getenv("POLLING_COMMRT");
    if (v == nullptr || strcasecmp(v, "ON") != 0) return;
    int n = NumSubsysAssignedToSamePhysNode(TavoLogicalNode);
    if (TavoIsRealTime()) {
        if (n < TavoNumCpus)
            TavoCommrtPollingMode = 1;
        else
            LATE_WARN("Ignoring RT comm BOLT mode because there are not enough CPUs (%d) on this machine for the %d real-time "
                      "subsystems",
                      TavoNumCpus, n);
    } else {
        if (n <= TavoNumCpus)
            TavoCommrtPollingMode = 1;
        else
            LATE_WARN("Ignoring RT comm BOLT mode because there are not enough CPUs (%d) on this machine for the %d "
                      "simulation subsystems",
                      TavoNumCpus, n);
    }
}

void setUpSoftwareTimer() {
    if (subSysInfo.typeOfClock != TAVO_CLOCK_OWN || !(TavoSyncOS == 1 || argTavoSimMode == TAVO_SIM_MODE_SOFTWARE_SYNC) ||
        !noError())
        return;
    free(sync_OS_ld);
    sync_OS_ld = static_cast<sync_OSStruct*>(calloc(1, sizeof(sync_OSStruct)));
    if (sync_OS_ld == nullptr) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, kSource);
        return;
    }
    const char* v = getenv("FREE_RUNNING");
    if ((v != nullptr && strcasecmp(v, "ON") == 0) || TavoDisableInt) sync_OS_ld->polling = 1;
    TavoInit_sync_OS(sync_OS_ld);
    LATE_INFO(ALWAYS_LEVEL, "Synchronized with %s software timer.", sync_OS_ld->polling ? "polling " : "");
    if (TavoCommrtPollingMode && TavoSyncOS && !sync_OS_ld->polling)
        LATE_WARN("Using RT comm BOLT mode,  but software timer synchronisation is selected: RT comm BOLT mode is probably "
                  "useless in this context.");
}

void clockMessages() {
    if (memRT != nullptr) {
        memRT->Sync |= IOSync;
        memRT->RealTime |= IORealTime;
        if (memRT->Sync == 0 && TavoSyncOS == 0 && TavoIsHardwareSynchronized() && subSysInfo.typeOfClock == TAVO_CLOCK_OWN)
            bTavoBoardHWClock_State = TAVO_BOARD_CLOCK_AWAITED;
    }
    if (!noError() || (argTavoSimMode == TAVO_SIM_MODE_SIMULATION && TavoSyncOS != 1)) return;
    switch (subSysInfo.typeOfClock) {
    case TAVO_CLOCK_BY_DATA:
        LATE_INFO(ALWAYS_LEVEL, "Not synchronized: Time step is determined by reception of data from another subsystem.");
        break;
    case TAVO_CLOCK_BY_FASTER:
    case TAVO_CLOCK_BY_FASTER_REMOTE:
        LATE_INFO(ALWAYS_LEVEL, "Synchronized with a fastest subsystem. (%s)", subSysInfo.clockSource);
        break;
    case TAVO_CLOCK_OWN:
        if (TavoSyncOS != 1 && TavoIsHardwareSynchronized()) LATE_INFO(ALWAYS_LEVEL, "Synchronized with hardware timer.");
        if (gRateMem != nullptr && static_cast<const TAVO_RATE_MEM*>(gRateMem)->NeedSync)
            LATE_INFO(DEB_INIT_LEVEL, "Other subsystem need synchronization");
        break;
    case TAVO_CLOCK_BY_REMOTE_DATA:
        LATE_INFO(ALWAYS_LEVEL,
                  "Not synchronized: Time step is determined by reception of data from a subsystem on an external node. (%s)",
                  subSysInfo.clockSource);
        break;
    case TAVO_CLOCK_EXTERNAL:
        LATE_INFO(ALWAYS_LEVEL, "Synchronized with external timer from subsystem %s.", subSysInfo.clockSource);
        break;
    default:
        LATE_ERROR("Invalid type of synchronization (%d)", subSysInfo.typeOfClock);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PARAMETERS, kSource);
        break;
    }
}

void printLoopStopLines() {
    if (nbSubSys == 1)
        LATE_ERROR("Stopping simulation.");
    else if (TavoMaster)
        LATE_ERROR("Master requests slave(s) to stop simulation.");
    else
        LATE_ERROR("Received stop simulation request from the Master.");
    int code = TavoGetErrorStatus();
    if (code != 0) {
        char text[1024];
        FindErrorString(code, text, sizeof text);
        LATE_ERROR("%s: Error code %d (%s)", TavoGetSourceError() ? TavoGetSourceError() : "", code, text);
    }
}

void nowText(char* out, size_t size) {
    time_t t = time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    strftime(out, size, "%a %b %d %H:%M:%S %Y", &tmv);
}

}  // namespace

extern "C" {

void TavoSplitParameterPages(unsigned n, int* valuesPerPage, int* pages, int* lastPageValues) {
    if (n <= TAVO_PARAMS_PER_PAGE) {
        *valuesPerPage = static_cast<int>(n);
        *pages = 1;
        *lastPageValues = 0;
        return;
    }
    *valuesPerPage = TAVO_PARAMS_PER_PAGE;
    *lastPageValues = static_cast<int>(n % TAVO_PARAMS_PER_PAGE);
    *pages = static_cast<int>(n / TAVO_PARAMS_PER_PAGE) + (*lastPageValues ? 1 : 0);
}

// CommRtMediaWords.h is written by the build from the media folders' medium.cmake.
int TavoLinkTypeCarriesBolt(int type) {
    for (const uint16_t* t = kCommRtBoltMediaTypes; *t != 0; ++t)
        if (*t == type) return 1;
    return 0;
}

unsigned TavoStepRatio(double fixedStep, double commandStep) {
    if (!(commandStep > 0.0) || !(fixedStep > 0.0) || !isfinite(fixedStep / commandStep)) return 1;
    // The ratio of two steps given in decimal is rarely exact in binary: 0.0003 / 0.0001 is just
    // below 3. Allow for that, and never give 0 (the status exchange divides by it).
    double r = floor(fixedStep / commandStep + 1e-9);
    if (r < 1.0) return 1;
    if (r > 65535.0) return 65535;
    return static_cast<unsigned>(r);
}

int TavoFormatParameterReport(char* out, int size, const char* name, double value) {
    if (out == nullptr || size <= 0) return 0;
    unsigned long long bits = 0;
    memcpy(&bits, &value, sizeof bits);
    int n = snprintf(out, static_cast<size_t>(size), "%016llX|%s", bits, name ? name : "");
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

void parametersRTCallback(const char* name, double value) {
    char text[1024];
    TavoFormatParameterReport(text, sizeof text, name, value);
    TavoSystemCtrl_Notify(68, 0, text, 1);
}

}  // extern "C"

namespace {

// 1, 2: the services whose memory the loop needs.
void finishServices() {
    LATE_INFO(DEB_ALL_LEVEL, "TavoMainLoop()");
    TavoMonitoring_FinishCtrlInit(nullptr);
    if (TavoMonitoring_FinishLoggerInit() != 0) TavoSetErrorStatus(TAVO_ERR_RESOURCE_UNAVAILABLE, kSource);
    if (TavoAcq_MonitoringInit(nullptr) != 0) TavoSetErrorStatus(TAVO_ERR_RESOURCE_UNAVAILABLE, kSource);
    if (TavoAcq_MemInit(nullptr) != 0) TavoSetErrorStatus(TAVO_ERR_ACQ_MEM_SIZE, kSource);
    if (TavoAcq_Synchronize() != 0) TavoSetErrorStatus(TAVO_ERR_ACQ_MEM_SIZE, kSource);
    if (TavoProbeCtrl_Init() != 0) TavoSetErrorStatus(TAVO_ERR_ACQ_MEM_SIZE, kSource);
    TavoBlobs_MemInit();
}

// 5: the machine's rates memory and this partition's clock record from it.
void electClock(double fixedStep) {
    int nameLen = snprintf(mRateShMemName, sizeof mRateShMemName, "%s_%s_%lu_%lu", "MRATE", originalModelName,
                           static_cast<unsigned long>(TavoInstanceId), static_cast<unsigned long>(TavoLoadId));
    if (nameLen < 0 || nameLen >= static_cast<int>(sizeof mRateShMemName)) LATE_WARN("Rates memory name cut: %s", mRateShMemName);
    if (TavoSubSysRateInit(mRateShMemName, &gRateMem, &gRateMemHd, TavoLogicalNode, subSysSampleTime, initialCalcStep,
                           TavoDisableInt) == 0 &&
        gRateMem != nullptr) {
        const TAVO_RATE_MEM* mem = static_cast<const TAVO_RATE_MEM*>(gRateMem);
        LATE_INFO(ALWAYS_LEVEL, "SubSystem step size = %.6f sec. Status updated at every %d local step.", fixedStep,
                  TavoStatusDecimation);
        if (TavoLogicalNode < TAVO_RATE_MAX_NODES) memcpy(&subSysInfo, &mem->records[TavoLogicalNode], sizeof subSysInfo);
        if (IsBossOfMachine(TavoLogicalNode) && nbSubSys >= 0) printRateRecords(mem);
        TavoUpdateSkipCount = TavoStatusDecimation;
    } else {
        gRateMem = nullptr;
        subSysInfo.typeOfClock = TAVO_CLOCK_BY_DATA;
    }
}

// 9, 10, 11: snapshots, parameter and signal pages.
void prepareHostPages(void* model) {
    if (TavoSnapshot_Init(model) != 1) TavoSetErrorStatus(TAVO_ERR_SNAPSHOT_INIT, kSource);
    TavoSplitParameterPages(TavoGetTotalNumParameters(), &TavoNumParamsValues, &TavoNumParamsPages,
                            &TavoNumParamsLastPageValues);
    TavoMaxParamsValues = TAVO_PARAMS_PER_PAGE;
    if (TavoParameter_Init() != 0) TavoSetErrorStatusMsg(TAVO_ERR_MEMORY_ALLOCATION, kSource, "Please report parameters allocation error");
    g_signalsMaxValuesCnt = TAVO_SIGNALS_MAX_VALUES;
    if (TavoSignals_Alloc() != 0) TavoSetErrorStatusMsg(TAVO_ERR_MEMORY_ALLOCATION, kSource, "Please report signals allocation error");
}

// 12 to 16: the links between the partitions, and the meeting of all of them.
void meetPartitions() {
    TavoHostRequest_SetBuffers();
    int statusLinks = LienMasterSlave(memRT);
    NeedSendStatus = statusLinks == 1;
    // A failed set-up has set its own status (kept, as the first); this only makes sure of one.
    if (statusLinks > 1) TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, "LienMasterSlave");
    if (pTvShMemSS == nullptr || pTvShMemSS->active != 1)
        LATE_WARN("TavoMainLoop : subsystem %s is no longer active.", MODEL_NAME ? MODEL_NAME : "");
    else
        LATE_INFO(DEB_ALL_LEVEL, "Subsys found in shared memory.");
    uint16_t udpInPort = pTvShMemSS ? pTvShMemSS->udpInPort : 0;
    unsigned char hwAddr[6] = {0};
    // Any non-zero result is a failed start-up: unprepared links must never be transferred.
    int linksResult = CommRtInit(memRT ? memRT->comm_rt_type : 0, &udpInPort, hwAddr);
    // Its result is a link result, not an error status: CommRtInit sets the status that says why.
    // Ended by the stop request, the start-up is stopping, not failing.
    if (linksResult != 0 && linksResult != TAVO_LINKS_STOPPED) TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, "CommRtInit");
    if (pTvShMemSS) pTvShMemSS->udpInPort = udpInPort;
    TavoInitMultiRecvLists(memRT);
    if (!noError() && TavoStatusCode(&StatusLocal) != TAVO_STATUS_CODE_RESET)
        TavoStatusSetCode(&StatusLocal, TAVO_STATUS_CODE_STOP_ON_ERROR);
    StatusRequest = StatusLocal;
    WaitAllNodeOk(tmpCtrlSock, memRT, udpInPort, hwAddr, MODEL_NAME);
    if (TavoStatusCode(&StatusLocal) == TAVO_STATUS_CODE_STOP_ON_ERROR ||
        TavoStatusCode(&StatusRequest) == TAVO_STATUS_CODE_STOP_ON_ERROR)
        TavoExecState = TAVO_STATE_STOP_ON_ERROR;
}

// 17, 18: the communication rate and step in the run-time memory; the watchdog may start.
void setCommunicationRate(double fixedStep) {
    if (memRT == nullptr) return;
    int factor = speedFactor > 0 ? speedFactor : 1;
    if (nbSubSys == 1 && TavoMultiThreadMode) {
        FWrate = memRT->SendFW_rate;
        speedFactor = 1;
        if (FWrate == 0) {
            memRT->calcStep = calcStep;
            FWrate = 1;
        } else {
            memRT->calcStep = calcStep;
            if (FWrate != 1) LATE_INFO(ALWAYS_LEVEL, "Communication sample time = %f", FWrate * fixedStep);
        }
    } else {
        memRT->calcStep = factor * calcStep;
        if (FWrate != 1) LATE_INFO(ALWAYS_LEVEL, "Communication sample time = %f", FWrate * fixedStep);
    }
    // The kernel clamps these nice values to 19.
    pid_t wd = RT_GetWatchdogPid();
    if (wd > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(wd), TavoIsRealTime() ? 40 : 30);
    memRT->watchdog.WatchDogCanStart = 1;
}

// 19: the supplementary sample times, then the loop in the mode of the model.
void runLoop(void* model, double fixedStep, void (*updateContinuousStates)(void*), void (*updateTaskTimes)(double*, void*, int),
             double (*rateScheduler)(int, void*, int*, int*)) {
    LATE_INFO(DEB_INIT_LEVEL, "The model contains %d sample times.", NUMST);
    nbSampleTime = 0;
    BaseSampleTime = fixedStep;
    LATE_INFO(DEB_INIT_LEVEL, "Base sample time = %f", BaseSampleTime);
    for (int tid = FIRST_TID + 1; tid < NUMST && model != nullptr && sampleTimeInterval != nullptr; ++tid) {
        if (tid < 0) continue;
        double st = Tavo_rtmGetSampleTime(model, tid);
        sampleTimeInterval[nbSampleTime] = st;
        if (fabs(st) >= 1e-12 && (TavoMultiTaskingMode || fabs(st - BaseSampleTime) >= 1e-12)) {
            ++nbSampleTime;
            LATE_INFO(DEB_INIT_LEVEL, "Supplementary sample time[%d] = %f", nbSampleTime, st);
        }
    }
    if (!TavoMultiTaskingMode) {
        LATE_INFO(ALWAYS_LEVEL, TavoIsRealTime() ? "Real-time SingleTasking mode." : "Non real-time SingleTasking mode.");
        TavoLoopTask task = {model, 0};
        TavoExecutionMainLoop(&task);
    } else if (TavoIsRealTime()) {
        LATE_INFO(ALWAYS_LEVEL, "Real-time MultiTasking mode (Multi Thread).");
        TavoMultiTasking(model, updateContinuousStates, updateTaskTimes, rateScheduler);
    } else {
        LATE_INFO(ALWAYS_LEVEL, "Non real-time MultiTasking mode (Single Thread).");
        TavoLoopTask task = {model, 0};
        TavoExecutionMainLoop(&task);
    }
}

// 20, 21: the end of the run reported, the watchdog told, the user's close callbacks.
void reportEnd(double fixedStep) {
    LATE_INFO(ALWAYS_LEVEL, " [%.f]: Reset", TavoReadActualStep());
    char when[64];
    nowText(when, sizeof when);
    if (TavoStopOnOverrun >= 0 && TavoNbOverrun > 0)
        LATE_INFO(ALWAYS_LEVEL, "\t\tTotal of %d Overrun%sdetected.", TavoNbOverrun, TavoNbOverrun != 1 ? "s " : " ");
    LATE_INFO(ALWAYS_LEVEL, "\t\t%s", when);
    if (memRT != nullptr) memRT->watchdog.ResetFlag = 1;
    TavoCloseBeforeUserFunction();
    CB_TavoClose(0.0);
    CB_TavoClose(fixedStep);
}

}  // namespace

extern "C" {

void TavoMainLoop(void** modelRef, void (*updateContinuousStates)(void*), void (*updateTaskTimes)(double*, void*, int),
                  double (*rateScheduler)(int, void*, int*, int*)) {
    void* model = modelRef ? *modelRef : nullptr;
    double fixedStep = model ? Tavo_rtsiGetFixedStepSize(model) : subSysSampleTime;
    finishServices();
    // 3, 4
    CB_TavoAfterInit(0.0);
    CB_TavoAfterInit(fixedStep);
    TavoStatusSetField(&StatusLocal, TAVO_STATUS_RATIO_SHIFT, 0xFFFFu, TavoStepRatio(fixedStep, initialCalcStep));
    electClock(fixedStep);
    // 6, 7, 8
    decideBolt();
    setUpSoftwareTimer();
    clockMessages();
    // The watchdog's start is known before the memory lock begins (the lock would hold its exec back:
    // both use the model's memory map) and before the partitions meet (a watchdog whose exec failed
    // stops the start there). The memory present is locked beside the rest of the start; the first
    // step waits for it.
    RT_AwaitWatchdogStart();
    if (TavoIsRealTime()) TavoStartRealTimeProcess();
    prepareHostPages(model);
    meetPartitions();
    setCommunicationRate(fixedStep);
    if (TavoStatusCode(&StatusLocal) == TAVO_STATUS_CODE_STOP_ON_ERROR)
        printLoopStopLines();
    else
        runLoop(model, fixedStep, updateContinuousStates, updateTaskTimes, rateScheduler);
    reportEnd(fixedStep);
}

}  // extern "C"
