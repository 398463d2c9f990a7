// The node registry "TAVORT": a POSIX shared-memory segment shared by every model process of a
// machine. Each process takes a slot at start-up, records its identity, ports and state there, and
// gives it back at close-down; the header holds the registry lock and the count of free cores.
//
// Layout (exact, little-endian, shared with the node daemon and the tools): a 28-byte header
// {version, numSubsys, numCores, 16-byte process-shared lock} followed by TAVORT_MAX_SUBSYS slots of
// 24688 bytes. The slot count is a constant, so every process maps the same size whatever its CPU
// count or affinity. Created 0660 (the model processes of a machine share it), never world-writable.
//
// Concurrency: registration, release, the dead-process check and the free-core count change the
// header and slot ownership only with the lock held: an exclusive flock on the segment, waited for
// at most 5 s and freed by the kernel when its holder dies (the header's 16-byte semaphore is kept
// for the layout and no longer taken). The segment is created exclusively and published complete: openers wait until its
// creator has set the version, so two processes that create it at once end with one registry and
// one lock. After registration each process writes only its own slot. A destroyed registry is
// marked (version -1) before its name is removed, so a process that still maps it starts again.
// Thread-safety: call these from one thread of a process at a time (start-up and close-down).
#pragma once

#include <stdint.h>

#include "executive/TavoSem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVORT_SHMEM_NAME "TAVORT"
#define TAVORT_VERSION 4
#define TAVORT_HEADER_SIZE 28
#define TAVORT_SLOT_SIZE 24688
// 20 slots for each of the 32 cores a core mask can name: the most the registry ever needed.
#define TAVORT_MAX_SUBSYS 640
#define TAVORT_TEXT_SIZE 4096
// Longest lock wait of registration and release, in milliseconds.
#define TAVORT_LOCK_WAIT_MS 5000

// One partition's slot. Offsets are fixed (see the static_asserts).
typedef struct TAVORT_ShM_SS {
    char active;                 // 1: slot taken; any other value: free
    char pad0[3];
    int32_t Main_pid;            // the model process (written at registration, under the lock)
    int32_t SendProc_pid;        // a separate sending process; 0
    int32_t RecvProc_pid;        // a separate receiving process; 0
    uint16_t sendProcPort;       // port of the requests sent to the host
    uint16_t recvProcPort;       // port on which host requests are received
    uint16_t udpInPort;          // UDP receive port of the real-time links
    uint16_t pad1;
    int32_t syncMode;            // simulation mode from the command line
    int32_t nodeId;              // logical node number
    volatile int32_t runState;   // the partition's current state (status exchange)
    uint32_t modelInstId;        // instance identifier, 0 in auto-run mode
    uint32_t loadId;             // load identifier (not written by the model process)
    char origModelName[TAVORT_TEXT_SIZE];   // OriginalModelName
    char origModelPath[TAVORT_TEXT_SIZE];   // OriginalModelPath, with a final '\'
    char lastLoader[TAVORT_TEXT_SIZE];      // LastLoaderMachineName, else "AUTORUN MODE"
    char subModelName[TAVORT_TEXT_SIZE];    // the partition's subsystem name
    int32_t printPipeIn;         // not written by the model process
    char bInitDone;              // 1 once the loop runs
    char bSendProc;              // 1 when a separate sending process exists
    char pad2[2];
    TV_SEM semInitDone;          // not used by the model process
    int32_t reserved[10];
    uint8_t numCores;            // cores this partition took; given back when the slot is released
    char origProjectPath[TAVORT_TEXT_SIZE]; // OriginalProjectPath
    char lastUserName[TAVORT_TEXT_SIZE];    // LastLoaderUserName, else "Unknown User"
    char pad3[3];
} TAVORT_ShM_SS;

// The registry segment.
typedef struct TAVORT_ShMem {
    int32_t version;    // layout version, TAVORT_VERSION; -1 once destroyed; 0 while being created
    int32_t numSubsys;  // partitions holding a slot
    int32_t numCores;   // cores still free for assignment; -1 when the count must be rebuilt
    TV_SEM semFree;     // the registry lock "TAVORTSEM": 1 free, 0 held
    TAVORT_ShM_SS ss[TAVORT_MAX_SUBSYS];
} TAVORT_ShMem;

typedef struct TAVORT_ShM_SEMS {
    TV_SEM* pSemFree;   // the lock inside the caller's mapping
} TAVORT_ShM_SEMS;

typedef struct TavoShMem_Stats {
    char isValid;
    int connectionCnt;
} TavoShMem_Stats;

// This process's registry mapping, slot, descriptor and lock (set by start-up from the results of
// InitTavoSharedMem).
extern TAVORT_ShMem* pTvShMem;
extern TAVORT_ShM_SS* pTvShMemSS;
extern int tvMemHd;
extern TAVORT_ShM_SEMS tvShMemSem;

// 1 when the registry exists (can be opened), else 0.
int TavoSharedMem_DoExist(void);
// Opens the registry, or creates it (version `version`, or 4 when negative; empty; lock free) when
// there is none, or when the one there is damaged or of another version and no process uses it. 0, with the mapping, descriptor and lock in the outputs (all cleared when the
// existing registry has another layout: registration then reports it); -1 when it can be neither
// opened nor created.
int CreateTavoSharedMem(TAVORT_ShMem** shm, int* hd, TAVORT_ShM_SEMS* sems, int version);
// Takes a slot for this process and fills it from the environment. 0 registered; 1 registered but
// OriginalProjectPath, OriginalModelName or OriginalModelPath is unset; 2 the lock could not be
// taken; 3 no free slot; 4 the registry is damaged or has another layout version and a process
// still uses it (said, with the file and its version word; one that nobody uses is replaced by an
// empty one, said once, and the registration goes on in it); -1 no registry. On 0 and 1 the
// outputs hold the mapping, this process's slot, the descriptor and the lock; the caller owns them.
int InitTavoSharedMem(TAVORT_ShMem** shm, TAVORT_ShM_SS** slot, int* hd, TAVORT_ShM_SEMS* sems);
// The results of InitTavoSharedMem, as above.
enum {
    TAVORT_REG_OK = 0,
    TAVORT_REG_NAMES_UNSET = 1,  // registered, an original-name variable unset
    TAVORT_REG_LOCK_BUSY = 2,
    TAVORT_REG_NO_FREE_SLOT = 3,
    TAVORT_REG_BAD_LAYOUT = 4,   // damaged or of another layout version, and in use
    TAVORT_REG_NO_REGISTRY = -1
};
// Reclaims the slots of dead processes: gives their cores back, frees the slot and removes the
// per-process segments the process left ("RT_*_<pid>", "TV_TR_SYS_*_<pid>"). First, registry or
// not, removes what any dead process left in /dev/shm: such segments of a pid that is gone (a
// process killed before it registered), the model-name locks nobody holds, and the rates memories
// ("MRATE_*") that no process holds (they are published held, so none is spared for its age). The
// header's count is rebuilt from the taken slots. The registry itself is never destroyed here.
// TAVORT_CHECK_NO_REGISTRY; 0 dead slots reclaimed; TAVORT_CHECK_NONE none (or the lock not
// obtained).
int CheckTavoSharedMem(void);
enum { TAVORT_CHECK_NO_REGISTRY = 1, TAVORT_CHECK_NONE = -2 };
// Releases the slot of the process `mainPid` (or of the sending process `sendPid`; 0 and -1 never
// match; `recvPid` is not used), and those of dead processes. 0 released; TAVORT_CLOSE_NOT_RELEASED
// slot not found, already released, registry became empty (then destroyed), or lock not obtained;
// TAVORT_CLOSE_NO_REGISTRY. Like
// TavoSharedMem_AddFreeCores, it works through the process's own mapping (pTvShMem, tvMemHd) while
// the name still names that file, and leaves that mapping to its owner.
int CloseTavoSharedMem(int mainPid, int recvPid, int sendPid);
enum { TAVORT_CLOSE_NO_REGISTRY = 1, TAVORT_CLOSE_NOT_RELEASED = 2 };
// Opens an existing registry of version 4. 0 with the outputs set; TAVORT_OPEN_MISSING missing or
// another version.
int TavoSharedMem_Open(TAVORT_ShMem** shm, int* hd, TAVORT_ShM_SEMS* sems);
enum { TAVORT_OPEN_MISSING = 2 };
// Writes the registry name into shMemName (TAVORT_TEXT_SIZE bytes) and finds the active slot of
// `mainPid`. 0 with the slot, the mapping and the descriptor (the caller closes them with
// TavoSharedMem_Close); 1 no such slot; -1 no registry (mapping output -1, descriptor 0).
int findSubsysTavoRT(int mainPid, TAVORT_ShM_SS** slot, char* shMemName, TAVORT_ShMem** shm, int* hd);
// {isValid 1, connectionCnt numSubsys}; {0, 0} for NULL.
TavoShMem_Stats TavoSharedMem_GetStats(TAVORT_ShMem* shm);
// The registry size in bytes and its slot count; returns the slot count.
int GetTavoRtShMemSize(int* size, int* maxSubsys);
// Adds `count` to the header's free-core count under the lock; the new count through `remaining`.
// 0; TAVORT_CORES_NO_REGISTRY; TAVORT_CORES_LOCK_BUSY lock not obtained.
int TavoSharedMem_AddFreeCores(int count, int* remaining);
enum { TAVORT_CORES_NO_REGISTRY = 1, TAVORT_CORES_LOCK_BUSY = 2 };
// Unmaps a mapping returned by these functions and closes its descriptor (nothing for NULL or -1).
void TavoSharedMem_Close(TAVORT_ShMem* shm, int hd);
// One model name, one process on the machine: takes the lock "/dev/shm/TAVO_RUN_<modelName>.lock"
// (an flock, so a crashed holder frees it). 0 taken; the pid of the running holder (or -1 when it
// cannot be told) when another process holds it; TAVORT_CLAIM_NO_LOCK_FILE when the lock file cannot
// be made.
int TavoClaimModelName(const char* modelName);
enum { TAVORT_CLAIM_NO_LOCK_FILE = -2 };
// Gives the name back and removes its lock file (nothing when none is held).
void TavoReleaseModelName(void);
// The segment name used by every function above: TAVORT_SHMEM_NAME unless replaced (tools and tests
// give each run a name of its own). NULL restores the default. Not thread-safe.
void TavoSharedMem_SetName(const char* name);
const char* TavoSharedMem_GetName(void);
// Test seam: called at the named moments (a test stops or kills a process there, or removes the
// registry as a concurrent last release would). NULL removes it.
enum {
    TAVORT_HOOK_LOCK_HELD = 1,  // registration holds the registry lock, its slot taken
    TAVORT_HOOK_CREATED = 2     // CreateTavoSharedMem made and published a new registry
};
void TavoSharedMem_SetTestHook(void (*hook)(int point));

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(TV_SEM) == 16, "the registry lock takes 16 bytes");
static_assert(sizeof(TAVORT_ShM_SS) == TAVORT_SLOT_SIZE, "slot size");
static_assert(offsetof(TAVORT_ShM_SS, Main_pid) == 4, "Main_pid");
static_assert(offsetof(TAVORT_ShM_SS, SendProc_pid) == 8, "SendProc_pid");
static_assert(offsetof(TAVORT_ShM_SS, RecvProc_pid) == 12, "RecvProc_pid");
static_assert(offsetof(TAVORT_ShM_SS, sendProcPort) == 16, "sendProcPort");
static_assert(offsetof(TAVORT_ShM_SS, recvProcPort) == 18, "recvProcPort");
static_assert(offsetof(TAVORT_ShM_SS, udpInPort) == 20, "udpInPort");
static_assert(offsetof(TAVORT_ShM_SS, syncMode) == 24, "syncMode");
static_assert(offsetof(TAVORT_ShM_SS, nodeId) == 28, "nodeId");
static_assert(offsetof(TAVORT_ShM_SS, runState) == 32, "runState");
static_assert(offsetof(TAVORT_ShM_SS, modelInstId) == 36, "modelInstId");
static_assert(offsetof(TAVORT_ShM_SS, loadId) == 40, "loadId");
static_assert(offsetof(TAVORT_ShM_SS, origModelName) == 44, "origModelName");
static_assert(offsetof(TAVORT_ShM_SS, origModelPath) == 4140, "origModelPath");
static_assert(offsetof(TAVORT_ShM_SS, lastLoader) == 8236, "lastLoader");
static_assert(offsetof(TAVORT_ShM_SS, subModelName) == 12332, "subModelName");
static_assert(offsetof(TAVORT_ShM_SS, printPipeIn) == 16428, "printPipeIn");
static_assert(offsetof(TAVORT_ShM_SS, bInitDone) == 16432, "bInitDone");
static_assert(offsetof(TAVORT_ShM_SS, bSendProc) == 16433, "bSendProc");
static_assert(offsetof(TAVORT_ShM_SS, semInitDone) == 16436, "semInitDone");
static_assert(offsetof(TAVORT_ShM_SS, reserved) == 16452, "reserved");
static_assert(offsetof(TAVORT_ShM_SS, numCores) == 16492, "numCores");
static_assert(offsetof(TAVORT_ShM_SS, origProjectPath) == 16493, "origProjectPath");
static_assert(offsetof(TAVORT_ShM_SS, lastUserName) == 20589, "lastUserName");
static_assert(offsetof(TAVORT_ShMem, version) == 0, "version");
static_assert(offsetof(TAVORT_ShMem, numSubsys) == 4, "numSubsys");
static_assert(offsetof(TAVORT_ShMem, numCores) == 8, "numCores");
static_assert(offsetof(TAVORT_ShMem, semFree) == 12, "semFree");
static_assert(offsetof(TAVORT_ShMem, ss) == TAVORT_HEADER_SIZE, "slots follow the 28-byte header");
static_assert(sizeof(TAVORT_ShMem) == TAVORT_HEADER_SIZE + TAVORT_MAX_SUBSYS * TAVORT_SLOT_SIZE, "registry size");
#endif
