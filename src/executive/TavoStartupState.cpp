// The process-wide values of start-up, late start-up, close-down and the process entry, kept in
// one object without code, so that a unit that only reads one of them does not link the start-up
// sequence itself (and through it the model).
#include <stddef.h>
#include <stdint.h>

#include "executive/TavoClose.h"
#include "executive/TavoHostWire.h"
#include "executive/TavoHostChannel.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoMain.h"
#include "executive/TavoStatusExchange.h"

extern "C" {

double initialCalcStep = 0.0;
unsigned short TavoLogicalNode = 0;
unsigned short TavoInstanceId = 0;
uint32_t TavoLoadId = 0;
int TavoMaster = 0;
int argTavoSimMode = TAVO_SIM_MODE_HARDWARE_SYNC;
char TavoControllerAddr[256] = "";
int TavoSimulationMode = TAVO_TIMING_REAL_TIME;
int TavoSyncOS = 0;
int TavoSimulationHighPrio = 0;

void* pRtModel = nullptr;
char* MODEL_NAME = nullptr;
void* ModelBaseIOPtr = nullptr;
char originalModelName[TAVO_INIT_PATH_SIZE] = "";
char originalModelPath[TAVO_INIT_PATH_SIZE] = "";
unsigned long long cpuSpeedHz = 0;
int cpuSpeedMhz = 0;
int TavoNumCpus = 0;
int NUMST = 1;
int FIRST_TID = -1;
double calcStep = 0.0;
double TavoCalculationStep = 0.0;
double subSysSampleTime = 0.0;
int nbSubSys = 1;
int logNodeMax = 2;
double* sampleTimeInterval = nullptr;
int sendStateFirst = 1;
int16_t TavoMultiThreadMode = 0;
int16_t TavoMultiTaskingMode = 0;
long baseRatePid = 0;
long fireWirePid = 0;
int tmpCtrlSock = -1;
char TavoTimeoutExt = 0;
char TavoAutoRunMode = 0;
uint8_t TavoAutoStart = 0;
int G_MONITORING_ON = 0;
int16_t displayPrintfEnabled = 1;
void* acquisitionService = nullptr;
void* parameterService = nullptr;
void* parameterServiceCallback = nullptr;
int TavoHostRecvType = HOST_COMM_TCP;
int TavoHostSendType = HOST_COMM_TCP;

double modelStopTime = 0.0;
double modelPauseTime = 0.0;
int gPauseSleepMs = 10;
int snapshotEnabled = 1;
uint8_t callAcq = 1;
int timing_outp = 0;
int TavoMessagePrecisionFactor = 0;
int TavoStopOnOverrun = 0;
int TavoDelayStopPauseOnOverrun = 0;
int8_t TavoOnOverrunAction = 1;
uint16_t mon_major_compute_id = 12;
uint16_t mon_minor_compute_id = 13;

TavoInitProc initProc;
QuarnStruct quarnstruct = {1};

}  // extern "C"

extern "C" {

int TavoMaxParamsValues = TAVO_PARAMS_PER_PAGE;
int TavoNumParamsValues = 0;
int TavoNumParamsPages = 0;
int TavoNumParamsLastPageValues = 0;
int g_signalsMaxValuesCnt = TAVO_SIGNALS_MAX_VALUES;
char mRateShMemName[4096] = "";
int TavoLocalBoltMode = 0;
int TavoBoltMode = 0;
int TavoCommrtPollingMode = 0;
int NeedSendStatus = 0;
double BaseSampleTime = 0.0;
int nbSampleTime = 0;
int TavoUpdateSkipCount = 0;

// The rates memory this process opened (closed by the close-down on the machine's boss).
void* gRateMem = nullptr;
int gRateMemHd = 0;

}  // extern "C"

extern "C" {

volatile int baseSig = 0;
volatile int subSig = 0;
volatile int pidChildDied = 0;
int recvProcPid = 0;
int sendProcPid = 0;

}  // extern "C"

extern "C" {

double rtInf = 0.0;
double rtMinusInf = 0.0;
double rtNaN = 0.0;
// The loop and the late start-up set it; a board clock paces the step when non-zero.
uint8_t bTavoBoardHWClock_State = 0;

}  // extern "C"
