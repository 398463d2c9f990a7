// Process entry and model step of a model process (see TavoMain.h).
#include "executive/TavoMain.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "executive/TavoClose.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExternal.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoModelLink.h"
#include "executive/TavoPartitionModelLink.h"
#include "executive/TavoPrint.h"
#include "executive/TavoUnitServices.h"

namespace {

const char kGenericModelName[] = "TAVORT_GENERIC_MODELENAME";

void setBits(double* d, unsigned long long bits) { memcpy(d, &bits, sizeof *d); }

// Flush-to-zero on the main thread before any other thread exists; denormals-are-zero stays off.
void enableFlushToZero() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8000u);
#endif
}

// What the executive calls of this process's partition and services.
const TavoModelLink kProcessModel = TavoPartitionModelLink(Tavo_OneStep);

}  // namespace

extern "C" {

void localrt_InitInfAndNaN(size_t) {
    setBits(&rtInf, 0x7FF0000000000000ull);
    setBits(&rtMinusInf, 0xFFF0000000000000ull);
    setBits(&rtNaN, 0x7FFFFFFFFFFFFFFFull);
}

void rt_UpdateContinuousStates_NCSTATE0(void*) {}
void rt_SubRate(void) {}

int Tavo_isGenericModelName(const char* name) { return name == kGenericModelName ? 1 : 0; }

char* Tavo_getModelName(const char* blockPath) {
    char path[4096];
    snprintf(path, sizeof path, "%s", blockPath ? blockPath : "");
    if (path[0] == '\0' || path[0] == '/') return const_cast<char*>(kGenericModelName);
    char* slash = strchr(path, '/');
    if (slash) *slash = '\0';
    return strdup(path);
}

void Tavo_OneStep(void* model) {
    // 1
    Tavo_rtsiSetSolverStopTime(model, rt_SimGetNextSampleHit());
    // 2, 3
    TavoMonitoring_LogStart(mon_major_compute_id);
    if (bTavoBoardHWClock_State != TAVO_BOARD_CLOCK_NONE)
        TavoSyncExchangerManager_BeforeStepNoWait();
    else
        TavoSyncExchangerManager_BeforeStep();
    // Inputs of a lost link are the peer's last values: the step is not computed on them, and the
    // loop, after this step, fails the run naming the link.
    if (TavoSyncExchangerManager_LinkLost(nullptr, 0) != 0) {
        TavoMonitoring_LogStop(mon_major_compute_id);
        return;
    }
    // 4, 5, 6
    MdlOutputs(0);
    TavoMonitoring_LogStop(mon_major_compute_id);
    int r = TavoSyncExchangerManager_AfterStep();
    if (r) TavoUpdateSR(r);
    // 7, 8
    if (callAcq) TavoAcq_Data(model, 1);
    TavoAcq_UpdateAcquisition(acquisitionService, model);
    // 9, 10, 11, 12, 13
    TavoMonitoring_LogStart(mon_minor_compute_id);
    TavoParameters_Update(parameterServiceCallback, model);
    MdlUpdate(0);
    rt_SimUpdateDiscreteTaskSampleHits(Tavo_rtmGetNumSampleTimes(model), Tavo_rtmGetTimingData(model),
                                       Tavo_rtmGetSampleHitPtr(model), Tavo_rtmGetTPtr(model));
    TavoMonitoring_LogStop(mon_minor_compute_id);
}

int TavoProcessMain(int argc, char** argv, const TavoPartitionEntry* partition) {
    if (partition == nullptr || partition->registerModel == nullptr) {
        fprintf(stderr, "TavoInit error \n");
        return 1;
    }
    TavoModelLink_Set(&kProcessModel);
    // 1 to 4
    enableFlushToZero();
    TavoSyncExchangerManager_SystemInitialize();
    setvbuf(stdout, nullptr, _IOLBF, 512);
    setvbuf(stderr, nullptr, _IOLBF, 512);
    localrt_InitInfAndNaN(8);
    // 5, 6
    void* model = partition->registerModel();
    TavoInitAdress();
    // 7: a failed start-up has already removed what it created, but the system memory, which
    // holds the prints for the dump file.
    if (TavoInit(argc, argv, &model, partition->numSampleTimes, -1, 1, 0) == 1) {
        TavoSysLogDump();
        TavoInitUndo();
        // The first error start-up printed is its cause; the others followed from it. A failure
        // that printed none is named by the error status it set.
        const char* cause = TavoPrintFirstError();
        char statusText[256] = "";
        if (cause == nullptr && TavoGetErrorStatus() != 0) {
            FindErrorString(TavoGetErrorStatus(), statusText, sizeof statusText);
            cause = statusText;
        }
        if (cause != nullptr)
            fprintf(stderr, "TavoInit error: %s\n", cause);
        else
            fprintf(stderr, "TavoInit error \n");
        TavoUnInitAdress();
        TavoSyncExchangerManager_Uninitialize();
        return 1;
    }
    // 8, 9
    Tavo_rtmSetErrorStatus(model, nullptr);
    double tStart = Tavo_rtmGetTStart(model);
    if (tStart != 0.0) {
        TavoPrint("WARNING:  Start time must be 0.0, ignoring value of %f\n", tStart);
        Tavo_rtmSetTStart(model, 0.0);
    }
    // 10, 11
    MdlInitializeSizes();
    MdlInitializeSampleTimes();
    const char* engineError = Tavo_rtmInitTimingEngine(model);
    if (engineError != nullptr) {
        fprintf(stderr, "Failed to initialize sample time engine: %s\n", engineError);
        // Unlike a generated entry, remove what start-up created before leaving.
        TavoClose();
        return 1;
    }
    // 12 to 15
    Tavo_rtsiSetSolverName(model, "FixedStepDiscrete");
    TavoSyncExchangerManager_SetTimeStep(Tavo_rtsiGetFixedStepSize(model));
    MdlStart();
    TavoSyncExchangerManager_Start();
    // 16
    int exitStatus = 0;
    bool ran = false;
    const char* err = Tavo_rtmGetErrorStatus(model);
    if (err != nullptr) {
        TavoPrint("ERROR:    Simulink block initialization error.\n");
        TavoPrint("ERROR:    '%s'\n", err);
        fprintf(stderr, "Simulink icon initialization error.\n");
        exitStatus = 1;
    } else {
        TavoMainLoop(&model, rt_UpdateContinuousStates_NCSTATE0, nullptr, nullptr);
        ran = true;
    }
    // 17, 18
    MdlTerminate();
    err = Tavo_rtmGetErrorStatus(model);
    if (ran && err != nullptr) {
        TavoPrint("ERROR:    %s\n", err);
        fprintf(stderr, "%s\n", err);
        exitStatus = 1;
    }
    // 19 to 21
    TavoClose();
    // Only a clean stop ends with 0: an executive error or a stop on a failure (the watchdog gone)
    // must be visible to whoever started the process.
    if (TavoGetErrorStatus() != 0 || TavoStoppedOnFailure()) exitStatus = 1;
    TavoUnInitAdress();
    TavoSyncExchangerManager_Uninitialize();
    return exitStatus;
}

}  // extern "C"
