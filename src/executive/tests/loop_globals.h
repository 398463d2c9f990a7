// The process globals a loop test starts from: paused, master of one partition, free-running in
// simulation mode (no clock wait), no overrun, no error. The caller sets its step counter first; a
// test of the real-time path sets the simulation mode back to 0 after.
#pragma once

#include <string.h>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoExecLoopModel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoStatusExchange.h"

inline void resetLoopGlobals()
{
    memRT = nullptr;
    TavoExecState = TAVO_STATE_PAUSE;
    ButtonCommand = 2;
    GBLbuf.stopExecutionFlag = 0;
    memset(&StatusLocal, 0, sizeof StatusLocal);
    memset(&StatusRequest, 0, sizeof StatusRequest);
    TavoStatusSetCode(&StatusLocal, 2);
    TavoStatusSetCode(&StatusRequest, 2);
    TavoMaster = 1;
    nbSubSys = 1;
    TavoSimulationMode = 1;
    subSysInfo.typeOfClock = TAVO_CLOCK_OWN;
    TavoNbOverrun = 0;
    TavoStopOnOverrun = 0;
    OSLastPause = 0.0;
    gNbStepWithoutOverruns = 0;
    TavoStatusDecimation = 1;
    TavoErrorStatus = 0;
}
