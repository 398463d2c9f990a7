// The run-time memory of a model process: a POSIX shared-memory segment of 27552 bytes named
// "RT_<model>_<pid>", holding the per-node link records, the status lists, the step counter and the
// watchdog's control words. It is shared with the watchdog, a child process started by RT_Init.
//
// Layout (exact, little-endian; the watchdog and the links map it): see the static_asserts. Slots
// that once held 32-bit pointers are 32-bit integers here (an index, an offset or 0), never native
// pointers. Created 0600: only the owning user (the model and its watchdog) can map it.
//
// Concurrency: written by the model process (main and rate threads) and read and written by the
// watchdog through the control words; `nbCycle` and `WatchDogFlag` are plain words read without
// locks. RT_Init and RT_Stop run on the main thread. The watchdog is identified by the pid fork
// returned, never by a value read from the shared memory.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/types.h>

#include "executive/TavoNodeMap.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RT_MEM_SIZE 27552
#define RT_NUM_NODES 65
#define RT_PATH_SIZE 4096
// Watchdog delay when none (or an invalid one) is configured, in milliseconds.
#define RT_WATCHDOG_DEFAULT_DELAY_MS 5000
// The longest delay the watchdog takes (one day).
#define RT_WATCHDOG_MAX_DELAY_MS 86400000
// A watchdog that has not taken the loop's flag for this many of its periods, plus the slack, is
// not serving (stopped, or not scheduled for that long).
#define RT_WATCHDOG_SILENT_PERIODS 3
#define RT_WATCHDOG_SILENCE_SLACK_MS 1000

// The run-time memory's check record, in the first 16 bytes of dnd_dummy2 (byte 11162), written
// by RT_Init and checked at every beat: {uint32 RT_CHECK_MAGIC, uint32 ~RT_CHECK_MAGIC, int32 pid
// of the model process, int32 ~pid}, little-endian. A reader (the controller) believes the memory
// only while these hold, and the step count nbCycle (byte 9776) only while it is a whole number
// from 0 to 2^53.
#define RT_CHECK_OFFSET 11162
#define RT_CHECK_MAGIC 0x4B435254u /* "TRCK" */

#pragma pack(push, 1)
// Image of one link record inside the run-time memory (53 bytes). The pointer slots hold 32-bit
// values: the links keep their real descriptors in process memory.
typedef struct RT_CommRtConn {
    uint16_t remoteLogicalNode;
    uint32_t dataDescr;
    uint32_t connDescr;
    uint32_t xferDescr;
    uint32_t memDescr;
    uint32_t xferFunc;
    uint16_t commType;
    uint16_t decimation;
    uint16_t skipCount;
    double sampleTime;
    uint8_t bMonitoringEnabled;
    uint64_t startCommTime;
    uint64_t stopCommTime;
} RT_CommRtConn;

// Per-node link record (73 bytes, no padding).
typedef struct RT_Node {
    int32_t valid;
    int32_t ArriveAvantReceive;
    int32_t Nieme_send_rt;
    int32_t NeedSendStatus;
    int32_t needRecvStatus;
    RT_CommRtConn rtConn;
} RT_Node;
#pragma pack(pop)

// The watchdog's control words.
typedef struct WatchDogStruct {
    volatile int32_t ResetFlag;         // 1 once the run is over
    volatile int32_t WatchDogFlag;      // set to 1 by the loop at every run cycle
    volatile int32_t WatchDogON;        // 1 when a watchdog was started
    volatile int32_t WatchDogPID;       // written by the watchdog program itself
    volatile int32_t WatchDogCanStart;  // 1 once the model is ready to run
} WatchDogStruct;

typedef struct RT_MemRT {
    RT_Node nodeRecv[RT_NUM_NODES];         // one receive record per logical node 0 to 64
    RT_Node nodeSend[RT_NUM_NODES];         // one send record per logical node
    char pad0[2];
    int32_t PremierQuiRecoit;               // 1 at creation; maintained by the loop
    uint32_t ListNodeSendBuf[RT_NUM_NODES]; // list of send buffers
    int32_t SendBufIndice;
    int32_t RealTime;
    uint32_t StatusSize;                    // bytes of a status word: 24
    double calcStep;                        // step size, seconds
    volatile double nbCycle;                // the step counter; TavoActualStep points here
    uint32_t recvDataStatusLists;           // 32-bit slot (was a pointer)
    uint32_t recvStatusLists;               // 32-bit slot (was a pointer)
    uint32_t ListNodeSend[RT_NUM_NODES];
    uint32_t ListNodeSendStatus[RT_NUM_NODES];
    uint32_t ListNodeSlave[RT_NUM_NODES];
    uint32_t ListNodeMaster[2];
    uint32_t ListNodeSendStatusPause[RT_NUM_NODES];
    uint32_t ListNodeSendStatusCandidat[RT_NUM_NODES];
    int32_t Nb_send_rt;
    int32_t Nb_recv_rt;
    WatchDogStruct watchdog;
    int32_t Sync;
    uint32_t SyncVME;                       // 32-bit slot (was a pointer to RT_Node)
    int32_t SendFW_rate;
    int32_t dnd_dummy1;
    struct sockaddr_in ctrlAddr;            // controller address
    volatile char SendConnected;
    volatile char RecvConnected;
    char dnd_dummy2[4096];
    char dnd_dummy3[4096];
    char dnd_dummy4[4096];
    uint16_t comm_rt_type;                  // default real-time link type
    volatile char interruptsDisabled;       // set while the processor is shielded
    char dnd_dummy5;
    char modelPath[RT_PATH_SIZE];           // working directory of the model process
    char pad1[2];
} RT_MemRT;

// The process's run-time memory (NULL when there is none), its descriptor and its name.
extern RT_MemRT* memRT;
extern int memRT_hd;
extern char memRT_name[RT_PATH_SIZE];
// The model's logical nodes, read from the node map by RT_Init.
extern NodeReturn LogicalNodes;

// Reads the watchdog settings (WATCHDOG, WATCHDOG_TIMEOUT, ENABLE_WATCHDOG, REDHAWK_TAVORT_ROOT),
// printing the warnings they call for. 1 when the watchdog is on, else 0. The delay in milliseconds
// goes to `delayMs` and, when on, the program path ("<root>/common/bin/watchdog", root "/usr/tavort/"
// for "Automatic" in any case) to `path` (cut to pathSize). The environment is trusted: it names the
// program that is run, but never passes through a shell.
int RT_GetWatchdogSettings(int* delayMs, char* path, int pathSize);

// Creates the run-time memory `name` (removing an old one), initialises it, and starts the watchdog
// when it is on. 0; 1 when the memory cannot be created: error status 1 (source "RT_Init") is set
// and *mem is NULL, so start-up must end instead of using it. A watchdog that cannot be started is
// reported and left off (WatchDogON 0); start-up goes on. The watchdog is started without waiting
// for its exec (by a thread that stays its parent until RT_Stop): a missing or forbidden program is
// reported here, any other failed exec by the first wait for the start (RT_AwaitWatchdogStart,
// RT_GetWatchdogPid, RT_AskWatchdogToStop, RT_Stop).
int RT_Init(const char* name, RT_MemRT** mem, int* hd);
// Waits until the watchdog's start is known (at most 5 s; longer counts as a program that cannot be
// run), reporting a failed exec as RT_Init reports a missing program. Start-up calls it before the
// partitions meet, so that such a failure stops the start. Main thread.
void RT_AwaitWatchdogStart(void);
// Stops the watchdog (SIGINT to the pid fork returned, then waits for it to end) and removes the
// run-time memory. *mem is set to NULL before the memory is unmapped, so a signal handler that
// tests it never touches unmapped memory. Nothing for a NULL *mem.
void RT_Stop(RT_MemRT** mem, int* hd);
// Asks the watchdog to end (SIGINT, through its process descriptor) without waiting, so that it
// ends while the close-down does its other work; RT_Stop then only waits for it. Nothing when no
// watchdog runs. Main thread.
void RT_AskWatchdogToStop(void);
// The loop's beat, at every cycle: raises WatchDogFlag and watches that the watchdog takes it. When
// a running watchdog that should take it (WatchDogCanStart set, ResetFlag clear) has not for more
// than RT_WatchdogSilenceLimitMs, says so once per RT_Init (a warning on standard error and in the
// prints, naming the watchdog) and returns 1; else 0. `nowMs`: CLOCK_MONOTONIC milliseconds. Never
// blocks but for that one warning; callable from both loops of a multitasking process.
int RT_WatchdogBeat(RT_MemRT* mem, long long nowMs);
// Checks the run-time memory (its check record, a step count that is a whole number from 0 to
// 2^53) and the system memory (TavoSysMem_Check). 0 sound; 1 damaged: said once on standard error
// and in the prints, naming the memory and the node, and error status 1 set, which stops the run.
// Called by RT_WatchdogBeat at every cycle; no system call while sound.
int RT_CheckMemories(RT_MemRT* mem);
// The silence after which RT_WatchdogBeat speaks, ms; 0 when no watchdog was started.
int RT_WatchdogSilenceLimitMs(void);
// The watchdog's pid as fork returned it, once its start is known (RT_AwaitWatchdogStart); 0 when no
// watchdog runs. Not for signal handlers (RT_ReapWatchdog is).
pid_t RT_GetWatchdogPid(void);
// Reaps the watchdog, and only it, without blocking. Its pid when it has ended (and is forgotten),
// else 0. Async-signal-safe: for the SIGCHLD handler.
pid_t RT_ReapWatchdog(void);
// How the watchdog of the last RT_Init ended, once it was reaped: 1, its pid and *status as waitpid
// gave it, *killed 1 when the close-down had to kill it (it did not end within 2 s of its stop); 0
// while no end is known (no watchdog, or still running).
int RT_WatchdogEnd(pid_t* pid, int* status, int* killed);

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(RT_CommRtConn) == 53, "link record image");
static_assert(sizeof(RT_Node) == 73, "RT_Node");
static_assert(offsetof(RT_Node, rtConn) == 20, "RT_Node.rtConn");
static_assert(sizeof(WatchDogStruct) == 20, "WatchDogStruct");
static_assert(sizeof(struct sockaddr_in) == 16, "sockaddr_in");
static_assert(sizeof(RT_MemRT) == RT_MEM_SIZE, "RT_MemRT size");
static_assert(offsetof(RT_MemRT, nodeSend) == 4745, "nodeSend");
static_assert(offsetof(RT_MemRT, PremierQuiRecoit) == 9492, "PremierQuiRecoit");
static_assert(offsetof(RT_MemRT, ListNodeSendBuf) == 9496, "ListNodeSendBuf");
static_assert(offsetof(RT_MemRT, SendBufIndice) == 9756, "SendBufIndice");
static_assert(offsetof(RT_MemRT, RealTime) == 9760, "RealTime");
static_assert(offsetof(RT_MemRT, StatusSize) == 9764, "StatusSize");
static_assert(offsetof(RT_MemRT, calcStep) == 9768, "calcStep");
static_assert(offsetof(RT_MemRT, nbCycle) == 9776, "nbCycle");
static_assert(offsetof(RT_MemRT, recvDataStatusLists) == 9784, "recvDataStatusLists");
static_assert(offsetof(RT_MemRT, recvStatusLists) == 9788, "recvStatusLists");
static_assert(offsetof(RT_MemRT, ListNodeSend) == 9792, "ListNodeSend");
static_assert(offsetof(RT_MemRT, ListNodeSendStatus) == 10052, "ListNodeSendStatus");
static_assert(offsetof(RT_MemRT, ListNodeSlave) == 10312, "ListNodeSlave");
static_assert(offsetof(RT_MemRT, ListNodeMaster) == 10572, "ListNodeMaster");
static_assert(offsetof(RT_MemRT, ListNodeSendStatusPause) == 10580, "ListNodeSendStatusPause");
static_assert(offsetof(RT_MemRT, ListNodeSendStatusCandidat) == 10840, "ListNodeSendStatusCandidat");
static_assert(offsetof(RT_MemRT, Nb_send_rt) == 11100, "Nb_send_rt");
static_assert(offsetof(RT_MemRT, Nb_recv_rt) == 11104, "Nb_recv_rt");
static_assert(offsetof(RT_MemRT, watchdog) == 11108, "watchdog");
static_assert(offsetof(RT_MemRT, Sync) == 11128, "Sync");
static_assert(offsetof(RT_MemRT, SyncVME) == 11132, "SyncVME");
static_assert(offsetof(RT_MemRT, SendFW_rate) == 11136, "SendFW_rate");
static_assert(offsetof(RT_MemRT, dnd_dummy1) == 11140, "dnd_dummy1");
static_assert(offsetof(RT_MemRT, ctrlAddr) == 11144, "ctrlAddr");
static_assert(offsetof(RT_MemRT, SendConnected) == 11160, "SendConnected");
static_assert(offsetof(RT_MemRT, RecvConnected) == 11161, "RecvConnected");
static_assert(offsetof(RT_MemRT, dnd_dummy2) == 11162, "dnd_dummy2");
static_assert(offsetof(RT_MemRT, dnd_dummy2) == RT_CHECK_OFFSET, "check record");
static_assert(offsetof(RT_MemRT, dnd_dummy3) == 15258, "dnd_dummy3");
static_assert(offsetof(RT_MemRT, dnd_dummy4) == 19354, "dnd_dummy4");
static_assert(offsetof(RT_MemRT, comm_rt_type) == 23450, "comm_rt_type");
static_assert(offsetof(RT_MemRT, interruptsDisabled) == 23452, "interruptsDisabled");
static_assert(offsetof(RT_MemRT, dnd_dummy5) == 23453, "dnd_dummy5");
static_assert(offsetof(RT_MemRT, modelPath) == 23454, "modelPath");
static_assert(offsetof(WatchDogStruct, WatchDogPID) == 12, "WatchDogPID");
#endif
