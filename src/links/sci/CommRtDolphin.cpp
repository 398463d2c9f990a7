// SCI links: start-up (library, adapters, extra information, segments, test word) and transfers.
#include "links/sci/CommRtDolphin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "links/CommRtMedia.h"
#include "links/sci/SciApi.h"

// The transport's prints carry its source name.
#define SD_PRINT(level, trace, ...)                                                       \
    do {                                                                                  \
        if (global_print_level <= (level))                                                \
            TavoPrintDebug((trace), TavoPrintFileColumn("commrt_dolphin"), __VA_ARGS__); \
    } while (0)
// The level argument is a ceiling for global_print_level: with that at 4, an SD_INFO(4, ...) still
// prints and an SD_INFO(3, ...) is dropped. SD_ERROR passes ALWAYS_LEVEL so that errors do not
// depend on the level an information message would need.
#define SD_ERROR(...) SD_PRINT(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)
#define SD_INFO(level, ...) SD_PRINT(level, TAVO_TRACE_INFO, __VA_ARGS__)

namespace {
// Slots per segment. Slot 0 carries just the start-up test word; frames cycle through slots 1 to
// 99, so both ends must be built with the same number. It also sizes the receive history below.
const int kFrames = 100;
const int kMaxAdapters = COMMRT_DOLPHIN_MAX_CARDS;
const int kMaxRemote = COMMRT_DOLPHIN_MAX_REMOTE;

// One Dolphin link of this process.
struct COMMRT_DOLPHIN_CONN {
    // Decides which pair of segment ids the link gets and whether the remote half (connect, map,
    // sequence) is built at all.
    COMMRT_OPER_ENUM reqType;
    // On a receive link this is the memory the sender writes into. A send link creates one too,
    // but its transfers go through remoteMap and do not touch it.
    sci_local_segment_t localSegment;
    uint32_t localSegmentId;
    sci_map_t localMap;
    volatile uint32_t* localMapAddr;
    sci_desc_t sd;
    sci_remote_segment_t remoteSegment;  // send links only, as the three below
    uint32_t remoteSegmentId;
    sci_map_t remoteMap;
    volatile uint32_t* remoteMapAddr;
    // Null again after the start-up test unless ENABLE_ERROR_CHECK is on; the send path passes it
    // to the library in that mode alone.
    sci_sequence_t sequence;
    sci_sequence_status_t sequenceStatus;
    uint32_t localNodeId, remoteNodeId;  // SCI node ids; remoteNodeId found at start-up
    uint32_t tavoLocalNode, tavoRemoteNode;
    uint32_t localAdapterNo;  // the adapter that reaches remoteNodeId
    // nbPkgs is the number of 128-byte packets in one slot, and segmentSize is nbPkgs * 128 *
    // kFrames. Each end computes both from its own data list, so the two lists must have the same
    // total length or the slots will not line up.
    uint32_t segmentSize, nbPkgs;
    // counter is the slot of the latest transfer, 0 before the first and then 1 to 99. prevRecv is
    // the slot of the last frame really received; it stays behind counter when frames are lost,
    // which tells the receiver which slots it skipped.
    int32_t counter, prevRecv;
    char* xferDescrBuf;  // not used
    // Laid out like the segment, so a frame has the same offset in both. It is the last thing
    // start-up creates for a link, and prepFind takes null here to mean that the link is not
    // usable.
    char* memDescr;      // staging buffer, segmentSize bytes
    // Borrowed from the core's connection list and not freed here, so it must outlive the link.
    // Null means a link without data, whose frames hold the counter word alone.
    COMMRT_DATA_BLOCK_LIST* pDBL;
};

// Owns conns: buildList allocates the array and CommRtCloseDolphin frees it. The descriptors
// handed out by prepFind point into it and die with it.
struct COMMRT_DOLPHIN_XFER_LIST {
    int numXfers;
    COMMRT_DOLPHIN_CONN* conns;
};

// Filled as a plain array of pointers from kEntries, by position. Each member must therefore be
// exactly one pointer, and a new member needs its entry at the same place in the table. The last
// five are addresses of constants inside the library, not functions.
struct Api {
    SciInitializeFn initialize;
    SciTerminateFn terminate;
    SciOpenFn open;
    SciCloseFn close;
    SciConnectSegmentFn connectSegment;
    SciDisconnectSegmentFn disconnectSegment;
    SciMapRemoteSegmentFn mapRemote;
    SciMapLocalSegmentFn mapLocal;
    SciUnmapSegmentFn unmap;
    SciCreateSegmentFn createSegment;
    SciPrepareSegmentFn prepareSegment;
    SciRemoveSegmentFn removeSegment;
    SciSetSegmentAvailableFn setAvailable;
    SciSetSegmentAvailableFn setUnavailable;
    SciCreateMapSequenceFn createMapSequence;
    SciRemoveSequenceFn removeSequence;
    SciSequenceFn startSequence;
    SciSequenceFn checkSequence;
    SciProbeNodeFn probeNode;
    SciGetLocalNodeIdFn getLocalNodeId;
    SciMemCpyFn memCpy;
    SciQueryFn query;
    const unsigned* qAdapterCardType;
    const unsigned* qAdapter;
    const unsigned* infiniteTimeout;
    const unsigned* flagErrorCheck;
    const unsigned* flagUseCallback;
};

// symbol is the exported name given to dlsym; shortName is used in the error text when that lookup
// fails.
struct Entry {
    const char* symbol;
    const char* shortName;
};
// In the order of Api's members.
const Entry kEntries[] = {
    {"_SISCI_PUBLIC_FUNC_MT_SCIInitialize", "SCIInitialize"},
    {"_SISCI_PUBLIC_FUNC_MT_SCITerminate", "SCITerminate"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIOpen", "SCIOpen"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIClose", "SCIClose"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIConnectSegment", "SCIConnectSegment"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIDisconnectSegment", "SCIDisconnectSegment"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIMapRemoteSegment", "SCIMapRemoteSegment"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIMapLocalSegment", "SCIMapLocalSegment"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIUnmapSegment", "SCIUnmapSegment"},
    {"_SISCI_PUBLIC_FUNC_MT_SCICreateSegment", "SCICreateSegment"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIPrepareSegment", "SCIPrepareSegment"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIRemoveSegment", "SCIRemoveSegment"},
    {"_SISCI_PUBLIC_FUNC_MT_SCISetSegmentAvailable", "SCISetSegmentAvailable"},
    {"_SISCI_PUBLIC_FUNC_MT_SCISetSegmentUnavailable", "SCISetSegmentUnavailable"},
    {"_SISCI_PUBLIC_FUNC_MT_SCICreateMapSequence", "SCICreateMapSequence"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIRemoveSequence", "SCIRemoveSequence"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIStartSequence", "SCIStartSequence"},
    {"_SISCI_PUBLIC_FUNC_MT_SCICheckSequence", "SCICheckSequence"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIProbeNode", "SCIProbeNode"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIGetLocalNodeId", "SCIGetLocalNodeId"},
    {"_SISCI_PUBLIC_FUNC_MT_SCIMemCpy", "SCIMemCpy"},
    {"_SISCI_PUBLIC_FUNC_ST_SCIQuery", "SCIQuery"},
    {"_SISCI_PUBLIC_CONST_SCI_Q_ADAPTER_CARD_TYPE", "SCI_Q_ADAPTER_CARD_TYPE"},
    {"_SISCI_PUBLIC_CONST_SCI_Q_ADAPTER", "SCI_Q_ADAPTER"},
    {"_SISCI_PUBLIC_CONST_SCI_INFINITE_TIMEOUT", "SCI_INFINITE_TIMEOUT"},
    {"_SISCI_PUBLIC_CONST_SCI_FLAG_ERROR_CHECK", "SCI_FLAG_ERROR_CHECK"},
    {"_SISCI_PUBLIC_CONST_SCI_FLAG_USE_CALLBACK", "SCI_FLAG_USE_CALLBACK"},
};
// Catches a missing or surplus entry, but not two entries in the wrong order: those would compile
// and put one function's address in another's slot.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) * sizeof(void*) == sizeof(Api), "one entry per member");

// Set once DolphinExtraInitFunc has brought up every link, cleared by CommRtCloseDolphin. Until
// then prepFind refuses all nodes; while it is set, another CommRtInitDolphin returns at once.
int dolphinInitDone = 0;
// Non-null means that every entry of api is resolved, because a partly resolved library is
// unloaded again. It is kept across a close and a new start-up.
void* sisciLibHandle = nullptr;
Api api{};
// Values copied out of the library's own constants when it is loaded; they are zero before that.
unsigned SCI_FLAG_ERROR_CHECK = 0;
unsigned SCI_INFINITE_TIMEOUT = 0;
int enableErrorCheck = 0, dolphinDebugSendReceive = 0, dolphinVerboseInit = 0, dolphinVerboseRecv = 0,
    dolphinVerboseSend = 0;
// Replaced at start-up by six calculation steps, in microseconds. The receive loop uses it as the
// earliest moment for its first probe and as one of its conditions for giving a frame up.
double timeLimitUs = 6000;
// A receive polls the segment awake this long, then sleeps between looks.
constexpr double kRecvSpinUs = 200;
// The send and receive logs are either both open or both null, since openDebugLogs drops the pair
// when one fails.
FILE* fds = nullptr;
FILE* fdr = nullptr;
char gLogDir[PATH_MAX] = "/home/simop";
COMMRT_DOLPHIN_XFER_LIST pDolphinSends{}, pDolphinRecvs{};
// Record which lists CommRtInitDolphin was given. They are also what lets CommRtCloseDolphin act:
// with both false it returns without touching the library.
bool haveSends = false, haveRecvs = false;
// Filled by FindConnectedDolphinCards, which appends; readDolphinSettings has to clear it first,
// or a second start-up would add to the old adapters.
COMMRT_DOLPHIN_CARDS dolphinCards;
unsigned long long dolphinCpuSpeedHz = 0, dolphinCpuSpeedMhz = 0;
// Receive history for DOLPHIN_VERBOSE_RECV, indexed by slot and shared by all receive links, so
// the latest link to use a slot overwrites it. valLog holds a payload word and the poll count,
// lastPacket the step and the wait in microseconds.
int valLog[kFrames][2];
double lastPacket[kFrames][2];
// Raised by the first lost or stopped frame. It freezes the history so that later frames do not
// overwrite what led up to the loss.
int stopLogging = 0;

// Only the word ON, in upper or lower case, switches a setting on; "1" or "yes" counts as off,
// just as an unset variable does.
bool flagOn(const char* name)
{
    const char* v = getenv(name);
    return v != nullptr && strcasecmp(v, "ON") == 0;
}

// The monotonic clock is used because the deadlines and waits built on it must not jump when the
// time of day is set.
double nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

// Used for messages and the history only. The pointer itself is loaded atomically and may still be
// null before a model is running, which gives step 0.
double stepCount()
{
    double* p = __atomic_load_n(&TavoActualStep, __ATOMIC_ACQUIRE);
    return p ? *p : 0.0;
}

bool stopRaised() { return CommRtStopRaised() != 0; }

void setDolphinInitError(const char* src)
{
    TavoSetErrorStatus(TAVO_ERR_DOLPHIN_INIT, src);
}

// A file or folder nobody but its owner (us or root) may change.
bool safeEntry(const char* path, bool dir)
{
    // stat follows symbolic links, so the type, owner and mode judged here are those of the
    // target. A path that does not exist is refused.
    struct stat st;
    if (stat(path, &st) != 0) return false;
    if (dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    // Mode 0755 passes; 0775 fails on the group's write bit and 0757 on the others' write bit.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens a debug log without following a link and only when it is our own regular file; then empties it.
FILE* openLog(const char* name)
{
    char path[PATH_MAX];
    // A path cut short by the buffer would name another file, so it is refused rather than opened.
    if (snprintf(path, sizeof path, "%s/%s", gLogDir, name) >= static_cast<int>(sizeof path)) return nullptr;
    // O_TRUNC is left out on purpose of the order: the file may be emptied only after the checks
    // on the open descriptor have passed.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    // The checks use fstat on the descriptor, so they concern the very file that was opened. A
    // link count other than 1 means the same file has a second name elsewhere, and emptying it
    // would also empty that one.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "w");
    // fdopen takes the descriptor over only when it succeeds; on failure it is still ours to
    // close.
    if (f == nullptr) close(fd);
    return f;
}

// With two links to the same node in one list the first one is returned.
COMMRT_DOLPHIN_CONN* findConn(COMMRT_DOLPHIN_XFER_LIST& l, int node)
{
    for (int i = 0; i < l.numXfers; ++i)
        if (static_cast<int>(l.conns[i].tavoRemoteNode) == node) return &l.conns[i];
    return nullptr;
}

// The payload size of one frame. It is also the offset of the frame's counter word, so sender and
// receiver depend on it in the same way.
uint32_t totalLen(const COMMRT_DOLPHIN_CONN& c) { return c.pDBL ? c.pDBL->totalLenBytes : 0; }

// Probes every SCI node id an adapter may reach (the multiples of 4 from 4 to 1024) and files
// those that answer.
void probeRemoteNodes(sci_desc_t sd, COMMRT_DOLPHIN_CARD_LOCAL_INFO& card)
{
    sci_error_t err = SCI_ERR_OK;
    for (int j = 0; j < 16; ++j)
        for (int k = 0; k < 16; ++k) {
            // The two loops count through 4, 8, ... 1024: k = 0, j = 0 gives 4; k = 1, j = 0 gives
            // 68; k = 15, j = 15 gives 960 + 60 + 4 = 1024.
            unsigned remote = 64 * k + 4 * j + 4;
            // Our own node is no link. Once kMaxRemote nodes are filed the remaining ids are
            // passed over, which keeps the append below inside remoteCard.
            if (remote == card.localPhysNode || card.numActiveLinks >= kMaxRemote) continue;
            api.probeNode(sd, card.localAdapterNb, remote, 0, &err);
            if (err != SCI_ERR_OK) continue;
            card.remoteCard[card.numActiveLinks++].PhysNode = remote;
            SD_INFO(3, "active link from local node %d to remote %d", card.localPhysNode, remote);
        }
}

void printCards()
{
    for (uint32_t c = 0; c < dolphinCards.numCards; ++c) {
        const COMMRT_DOLPHIN_CARD_LOCAL_INFO& card = dolphinCards.cardLocal[c];
        SD_INFO(3, "local board %d: adapterNb %d localNodeId %d (physical %d)", c + 1, card.localAdapterNb, card.localNodeId,
                card.localPhysNode);
        for (uint32_t r = 0; r < card.numActiveLinks; ++r)
            SD_INFO(3, "            linked to remote %d: nodeId %d", r + 1, card.remoteCard[r].PhysNode);
    }
}

// The adapters (all, or only adapterNb when it is not -1) and the nodes each reaches: 0; 22 the
// descriptor could not be opened; 3 no adapter or no active link.
int FindConnectedDolphinCards(int adapterNb)
{
    // This descriptor serves the queries and probes of this function and is closed before it
    // returns; each link opens its own later in SetupSegments.
    sci_desc_t sd = nullptr;
    sci_error_t err = SCI_ERR_OK;
    api.open(&sd, 0, &err);
    if (err != SCI_ERR_OK) {
        SD_ERROR("SCIOpen failed - Error code 0x%x", err);
        return COMMRT_E_INVALID;
    }
    uint32_t links = 0;
    for (int i = 0; i < kMaxAdapters; ++i) {
        // A number that matches no index, such as the kMaxAdapters that findAdapters passes for a
        // bad setting, skips every adapter and ends in the "no board" result.
        if (adapterNb != -1 && i != adapterNb) continue;
        unsigned id = 0;
        api.getLocalNodeId(static_cast<unsigned>(i), &id, 0, &err);
        // A missing adapter is normal, since all possible numbers are tried; it is noted and
        // skipped, and just the lack of any adapter is an error.
        if (err != SCI_ERR_OK) {
            SD_INFO(3, "Could not find the local adapter %d", i);
            continue;
        }
        // Records are filed in the order found, so the first numCards records are the adapters present.
        COMMRT_DOLPHIN_CARD_LOCAL_INFO& card = dolphinCards.cardLocal[dolphinCards.numCards++];
        // Sets numActiveLinks to 0, from where probeRemoteNodes starts to append.
        memset(&card, 0, sizeof card);
        card.localNodeId = TavoLogicalNode;
        card.localPhysNode = id;
        card.localAdapterNb = static_cast<uint32_t>(i);
        probeRemoteNodes(sd, card);
        // Summed over all adapters: one adapter without links is acceptable as long as another one
        // has some.
        links += card.numActiveLinks;
    }
    int rc = 0;
    if (dolphinCards.numCards == 0) {
        SD_ERROR("No local Dolphin board identified!");
        rc = 3;
    } else if (links == 0) {
        SD_ERROR("No active links identified!");
        rc = 3;
    }
    if (rc == 0) printCards();
    api.close(sd, 0, &err);
    return rc;
}

// The link's own segment: created, prepared on its adapter, mapped and made available. 0 or 22.
int SetupSegments(COMMRT_DOLPHIN_CONN* link)
{
    // The steps depend on each other in this order. On a failure the handles made so far stay in
    // the link, and CommRtCloseDolphin, reached through abandonStartup, releases those that are
    // not null.
    COMMRT_DOLPHIN_CONN& c = *link;
    uint32_t total = totalLen(c);
    // For 300 payload bytes this gives 3 packets, so a slot is 384 bytes and the segment 3 * 128 *
    // 100 = 38400 bytes.
    c.nbPkgs = CommRtDolphinPackets(total);
    c.segmentSize = c.nbPkgs * 128 * kFrames;
    sci_error_t err = SCI_ERR_OK;
    api.open(&c.sd, 0, &err);
    if (err != SCI_ERR_OK) {
        SD_ERROR("SCIOpen failed - Error code 0x%x", err);
        return COMMRT_E_INVALID;
    }
    // The ids follow from the direction and the two logical node numbers alone, so both processes
    // find matching ones without exchanging them.
    CommRtDolphinSegmentIds(c.reqType == COMMRT_OPER_SEND, c.tavoLocalNode, c.tavoRemoteNode, &c.localSegmentId,
                            &c.remoteSegmentId);
    SD_INFO(3, "(Node %d dir %d)Local segment ID %x and remote %x.", TavoLogicalNode, c.reqType, c.localSegmentId,
            c.remoteSegmentId);
    api.createSegment(c.sd, &c.localSegment, c.localSegmentId, c.segmentSize, localSegment_cb,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(c.localSegmentId)), 0, &err);
    if (err != SCI_ERR_OK) {
        SD_ERROR("SCICreateSegment failed - Error code 0x%x", err);
        // The failed call may have left something in the handle; null keeps the close from
        // removing a segment that does not exist.
        c.localSegment = nullptr;
        return COMMRT_E_INVALID;
    }
    SD_INFO(3, "Local segment (id=0x%x, size=%d) is created.", c.localSegmentId, c.segmentSize);
    api.prepareSegment(c.localSegment, c.localAdapterNo, 0, &err);
    if (err != SCI_ERR_OK) {
        SD_ERROR("SCIPrepareSegment failed - Error 0x%x adapter=%d, id=0x%x, size=%d", err, c.localAdapterNo, c.localSegmentId,
                 c.segmentSize);
        return COMMRT_E_INVALID;
    }
    // The mapping gives the process an ordinary address for the segment. The receive path polls
    // and reads through it.
    c.localMapAddr = static_cast<volatile uint32_t*>(api.mapLocal(c.localSegment, &c.localMap, 0, c.segmentSize, nullptr, 0, &err));
    if (err != SCI_ERR_OK || c.localMapAddr == nullptr) {
        SD_ERROR("SCIMapLocalSegment failed - Error code 0x%x", err);
        c.localMap = nullptr;
        return COMMRT_E_INVALID;
    }
    SD_INFO(3, "Local segment (id=0x%x) is mapped to user space (0x%lx).", c.localSegmentId,
            reinterpret_cast<unsigned long>(c.localMapAddr));
    // This comes last because from here on another node can connect. Until a receiver gets this
    // far, its sender's connectRemote keeps retrying.
    api.setAvailable(c.localSegment, c.localAdapterNo, 0, &err);
    if (err != SCI_ERR_OK) {
        SD_ERROR("SCISetSegmentAvailable failed - Error code 0x%x", err);
        return COMMRT_E_INVALID;
    }
    SD_INFO(3, "Local segment (id=0x%x, size=%d) is now available.", c.localSegmentId, c.segmentSize);
    return 0;
}

// Connect attempts end when the receiver's node is gone, on the stop flag or after the start-up wait.
int connectRemote(COMMRT_DOLPHIN_CONN& c)
{
    // Needs the descriptor and segment ids from SetupSegments and the remote node and adapter from
    // findRemotePhysNode. Failed attempts are expected, because the receiving process may not have
    // offered its segment yet.
    SD_INFO(3, "Connect to remote segment (id=0x%x) .... ", c.remoteSegmentId);
    double deadline = nowUs() + CommRtOpenTimeoutMs() * 1000.0;
    sci_error_t err = SCI_ERR_OK;
    for (int attempt = 0;; ++attempt) {
        api.connectSegment(c.sd, &c.remoteSegment, c.remoteNodeId, c.remoteSegmentId, c.localAdapterNo, remoteSegment_cb,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(c.remoteSegmentId)), SCI_INFINITE_TIMEOUT, 0,
                           &err);
        if (err == SCI_ERR_OK) break;
        // Without a connection there must be no handle, or the close would try to disconnect it.
        c.remoteSegment = nullptr;
        // A wrong parameter does not get better by waiting, so this error alone ends the attempts
        // at once.
        if (err == SCI_ERR_ILLEGAL_PARAMETER) {
            SD_ERROR("One of the parameter passed to SCIConnectSegment() is illegal.");
            return COMMRT_E_INVALID;
        }
        if (attempt == 0) SD_INFO(3, "Connect error=0x%x", err);
        // The probe has its own error variable so that the message below still shows why the
        // connection failed.
        sci_error_t probe = SCI_ERR_OK;
        api.probeNode(c.sd, c.localAdapterNo, c.remoteNodeId, 0, &probe);
        if (probe != SCI_ERR_OK || stopRaised() || nowUs() > deadline) {
            SD_ERROR("SCIConnectSegment: remote segment (id=0x%x) of node %d not reached - Error code 0x%x", c.remoteSegmentId,
                     c.tavoRemoteNode, err);
            return COMMRT_E_INVALID;
        }
        // The first 1000 attempts follow each other after 5 microseconds, for a receiver that is
        // nearly ready; later ones wait 1 ms so that a long start-up does not occupy the
        // processor.
        usleep(attempt < 1000 ? 5 : 1000);
    }
    SD_INFO(3, "Remote segment (id=0x%x) is connected. Map will be %d bytes.", c.remoteSegmentId, c.segmentSize);
    return 0;
}

// The remote segment mapped and a sequence over it. 0 or 22.
int mapRemote(COMMRT_DOLPHIN_CONN& c)
{
    // Follows connectRemote, whose remoteSegment it maps. The size is the one computed on this
    // side, so the receiver's segment has to be at least as large.
    sci_error_t err = SCI_ERR_OK;
    c.remoteMapAddr = static_cast<volatile uint32_t*>(api.mapRemote(c.remoteSegment, &c.remoteMap, 0, c.segmentSize, nullptr, 0, &err));
    if (err != SCI_ERR_OK || c.remoteMapAddr == nullptr) {
        SD_ERROR("SCIMapRemoteSegment failed - Error code 0x%x\n", err);
        c.remoteMap = nullptr;
        return COMMRT_E_INVALID;
    }
    SD_INFO(3, "Remote segment (id=0x%x) is mapped to user space.", c.remoteSegmentId);
    // The sequence is what lets the library report transfer errors over this map. It is created
    // from the map and therefore has to be removed before the map is.
    api.createMapSequence(c.remoteMap, &c.sequence, 0, &err);
    if (err != SCI_ERR_OK) {
        SD_ERROR("SCICreateMapSequence failed - Error code 0x%x\n", err);
        c.sequence = nullptr;
        return COMMRT_E_INVALID;
    }
    return 0;
}

// How long a retry loop of sendTestWord looks without sleeping, in microseconds.
constexpr double kStartSpinUs = 200;

// The test word (frame 0: word 0 the value, word 31 the flag), repeated while the sequence says the
// transfer may be retried. Every loop is bounded by the start-up time and the stop flag. 0, 5 the
// word could not be sent, 22 the sequence could not be removed.
int sendTestWord(COMMRT_DOLPHIN_CONN& c)
{
    double deadline = nowUs() + CommRtOpenTimeoutMs() * 1000.0;
    sci_error_t err = SCI_ERR_OK;
    // 32 words are 128 bytes, exactly one packet, which fits in slot 0 of even the smallest link.
    uint32_t block[32] = {};
    // The receiver checks only that this word is not zero. It waits for the flag in word 31 first
    // and reads this one afterwards.
    block[0] = 9876;
    block[31] = 1;
    // Each retry loop looks again awake for its first few hundred microseconds, then asleep.
    double since = nowUs();
    // Returns true when the caller must give up. Otherwise it may first sleep 1 ms, once the
    // current loop has run longer than kStartSpinUs. It reads since by reference, so each loop
    // resets that before it starts.
    auto over = [&] {
        if (stopRaised() || nowUs() > deadline) return true;
        if (nowUs() - since > kStartSpinUs) usleep(1000);
        return false;
    };
    bool sent = false;
    for (;;) {
        since = nowUs();
        // A sequence must be started successfully before data is copied under it; if that does not
        // happen in time, sent stays false and the function ends with the medium error.
        do c.sequenceStatus = api.startSequence(c.sequence, 0, &err);
        while (c.sequenceStatus != SCI_SEQ_OK && !over());
        if (c.sequenceStatus != SCI_SEQ_OK) break;
        int tries = 0;
        // Only a failed transfer is repeated, at most 1000 times in a row and without a pause. Any
        // other error leaves the loop and is judged together with the sequence status.
        do {
            api.memCpy(c.sequence, block, c.remoteMap, 0, sizeof block, SCI_FLAG_ERROR_CHECK, &err);
            ++tries;
            if (err != SCI_ERR_OK) SD_INFO(3, "Node %d sends data %d times (erro 0x%x)", TavoLogicalNode, tries, err);
        } while (err == SCI_ERR_TRANSFER_FAILED && tries < 1000);
        since = nowUs();
        // The copy counts as delivered only when the sequence check says so. A pending status
        // means the answer is not known yet, so the check is asked again.
        do c.sequenceStatus = api.checkSequence(c.sequence, 0, &err);
        while (c.sequenceStatus == SCI_SEQ_PENDING && !over());
        sent = err == SCI_ERR_OK && c.sequenceStatus == SCI_SEQ_OK;
        // A retriable status starts the whole round again: new sequence start, new copy, new
        // check. Every other status ends the loop, with sent telling whether it was a success.
        if (c.sequenceStatus != SCI_SEQ_RETRIABLE || over()) break;
    }
    if (!sent) {
        SD_ERROR("The start-up test word could not be sent to node %d (sequence status %d, error 0x%x)", c.tavoRemoteNode,
                 static_cast<int>(c.sequenceStatus), err);
        return COMMRT_E_MEDIUM;
    }
    if (c.sequenceStatus == SCI_SEQ_NOT_RETRIABLE) SD_ERROR("COULDN'T find the sequence!");
    // Without error checking CommRtSendDolphin copies with a null sequence, so this one has done
    // its work. With checking on it stays for the transfers and is removed at the close.
    if (!enableErrorCheck) {
        api.removeSequence(c.sequence, 0, &err);
        // Cleared whether or not the removal succeeded, so the close does not remove it a second
        // time.
        c.sequence = nullptr;
        if (err != SCI_ERR_OK) {
            SD_ERROR("SCIRemoveSequence failed - Error code 0x%x", err);
            return COMMRT_E_INVALID;
        }
    }
    return 0;
}

// Connects a send link to its remote segment and proves the path; then, for every link, the
// staging buffer. 0, 22 an SCI failure, 12 no memory.
int InternalBufPrepDolphin(COMMRT_DOLPHIN_CONN* link)
{
    COMMRT_DOLPHIN_CONN& c = *link;
    // A receive link has nothing to connect: its sender does that. Its own proof of the path is
    // startupTest, which runs after all buffers are prepared.
    if (c.reqType == COMMRT_OPER_SEND) {
        int r = connectRemote(c);
        if (r == 0) r = mapRemote(c);
        if (r == 0) r = sendTestWord(c);
        if (r != 0) return r;
    }
    // nbPkgs * 128 * kFrames is larger than the payload unless it wraps 32 bits. For 42949672
    // bytes there are 335545 packets, the product 4294976000 wraps to 8704, and the link is
    // refused here.
    if (c.segmentSize < totalLen(c)) {
        SD_ERROR("Not enough memory to prepare the send!");
        return COMMRT_E_NOMEM;
    }
    // As large as the whole segment, not one frame, because the transfers use the same slot offset
    // in both.
    c.memDescr = static_cast<char*>(calloc(1, c.segmentSize));
    if (c.memDescr == nullptr) {
        SD_ERROR("Cannot alloc memmory to prepare the send buffer!");
        return COMMRT_E_NOMEM;
    }
    FILE* log = c.reqType == COMMRT_OPER_SEND ? fds : fdr;
    if (dolphinDebugSendReceive && log) fprintf(log, "alloc memDescr at %p\n", static_cast<void*>(c.memDescr));
    return 0;
}

// Waits for the sender's test word; a vanished sender or the stop flag ends the wait. False when the
// word did not come: the link would carry nothing.
bool startupTest(COMMRT_DOLPHIN_CONN& c)
{
    // Runs on the receiving side while sendTestWord runs on the other. It polls slot 0 of the
    // local segment, which no later frame uses.
    int reads = 0;
    double deadline = nowUs() + CommRtOpenTimeoutMs() * 1000.0;
    volatile uint32_t* w = c.localMapAddr;
    bool gone = false;
    // The acquire load of the flag keeps the read of word 0 below from being moved before it.
    while (__atomic_load_n(&w[31], __ATOMIC_ACQUIRE) == 0 && !stopRaised()) {
        ++reads;
        // Probing the node is left to every 1000th look, which with the sleep is at least 10 ms
        // apart. The deadline is checked at the same moments, so the wait may run slightly past
        // it.
        if (reads % 1000 == 0) {
            sci_error_t probe = SCI_ERR_OK;
            api.probeNode(c.sd, c.localAdapterNo, c.remoteNodeId, 0, &probe);
            if (probe != SCI_ERR_OK || nowUs() > deadline) {
                gone = true;
                break;
            }
        }
        usleep(10);
    }
    uint32_t res = __atomic_load_n(&w[0], __ATOMIC_ACQUIRE);
    SD_INFO(3, "CHECK successful data transfer from node %d: res = %d", c.tavoRemoteNode, res);
    // A word that arrived does not count if the sender vanished or a stop was raised meanwhile.
    bool ok = res != 0 && !gone && !stopRaised();
    if (ok) SD_INFO(3, "OK! (read %d times)", reads);
    else SD_PRINT(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Data transfer from node %d FAILED (read %d times)!", c.tavoRemoteNode, reads);
    w[31] = 0;
    return ok;
}

// May be called with one log, both or none open, and again later, because the pointers are
// cleared.
void closeLogs()
{
    if (fds) fclose(fds);
    if (fdr) fclose(fdr);
    fds = fdr = nullptr;
}

int prepFind(COMMRT_DOLPHIN_XFER_LIST& l, int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc, COMMRT_XFER_FUNC f, const char* src)
{
    // Before start-up is complete the list is not even searched, so an early call ends in the same
    // error as an unknown node.
    COMMRT_DOLPHIN_CONN* c = dolphinInitDone ? findConn(l, node) : nullptr;
    if (c == nullptr || c->memDescr == nullptr) {
        SD_ERROR("%s: cannot find logical node %d.", src, node);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, src);
        return COMMRT_E_INVALID;
    }
    SD_INFO(3, "%s: found logical node %d.", src, node);
    *connDescr = c;
    *xferFunc = f;
    return 0;
}
}  // namespace

extern "C" {

// With sender 1 and receiver 2, the sender computes local 0x10200 and remote 0x20100, the receiver
// local 0x20100 and remote 0x10200. The other direction, 2 to 1, gives the sender local 0x10002
// and remote 0x20001, mirrored again at its receiver. So each sender's remote id is its receiver's
// local id, and the two directions do not collide.
void CommRtDolphinSegmentIds(int send, unsigned a, unsigned b, uint32_t* localId, uint32_t* remoteId)
{
    bool lower = a < b;
    uint32_t high = a * 65536 + b * 256, low = b * 65536 + a;          // a < b: own-first / a >= b
    uint32_t highR = b * 65536 + a * 256, lowR = a * 65536 + b;
    if (send) {
        *localId = lower ? high : low;
        *remoteId = lower ? highR : lowR;
    } else {
        *localId = lower ? low : high;
        *remoteId = lower ? lowR : highR;
    }
}

// Room for the payload and the 4-byte counter word behind it. 124 bytes plus the word fill one
// packet exactly; from 125 the word would cross the packet's end, so a second one is added. 128
// bytes need two, and 0 bytes still need one for the word.
uint32_t CommRtDolphinPackets(uint32_t total) { return total / 128 + 1 + (total % 128 >= 125 ? 1 : 0); }

int CommRtDolphinLibraryPath(const char* home, char* out, size_t n)
{
    // Without a home folder the bare file name is returned, and dlopen looks for it along the
    // system's usual library path.
    if (home == nullptr) return snprintf(out, n, "libsisci.so") < static_cast<int>(n) ? COMMRT_OK : COMMRT_E_INVALID;
    // A relative folder would depend on the working directory of the process, so it is refused.
    if (home[0] != '/') return COMMRT_E_INVALID;
    char real[PATH_MAX];
    // The links in the path are resolved first and the result is used from here on, so the folder
    // checked and the folder put into the library path are the same.
    if (realpath(home, real) == nullptr || !safeEntry(real, true)) return COMMRT_E_INVALID;
    size_t len = strlen(real);
    // The resolved path ends in a slash just when it is the root folder; this avoids a double
    // slash there.
    const char* sep = len > 0 && real[len - 1] == '/' ? "" : "/";
    int w = snprintf(out, n, "%s%slib/libsisci.so", real, sep);
    if (w < 0 || static_cast<size_t>(w) >= n || w > 4095) return COMMRT_E_INVALID;
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%s%slib", real, sep);
    // The home folder was checked above; here the lib folder and the library file itself have to
    // pass the same test of type, owner and write permission.
    return safeEntry(dir, true) && safeEntry(out, false) ? COMMRT_OK : COMMRT_E_INVALID;
}

// Null restores the default folder. The logs are opened while the settings are read, so a change
// made after that has no effect until the next start-up.
void CommRtDolphinSetLogDir(const char* dir) { snprintf(gLogDir, sizeof gLogDir, "%s", dir ? dir : "/home/simop"); }

}  // extern "C"

namespace {

// Loads the library (once per process) and resolves its entry points: 0 or 5.
int loadSisciLibrary()
{
    if (sisciLibHandle != nullptr) return 0;
    char path[PATH_MAX];
    // An unsafe SCIHOME is refused rather than loaded (and ignored in a privileged process).
    const char* home = secure_getenv("SCIHOME");
    // An empty SCIHOME is treated like an unset one, not as a bad folder.
    if (home != nullptr && home[0] == 0) home = nullptr;
    if (CommRtDolphinLibraryPath(home, path, sizeof path) != 0) {
        SD_ERROR("CommRtInitDolphin: error opening shared library - SCIHOME \"%s\" is not an absolute folder of ours or "
                 "root's, writable by nobody else, holding lib/libsisci.so",
                 home);
        return COMMRT_E_MEDIUM;
    }
    // RTLD_NOW makes an unresolved dependency of the library fail here, with a message, instead of
    // at some later call.
    sisciLibHandle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (sisciLibHandle == nullptr) {
        SD_ERROR("CommRtInitDolphin: error opening shared library - %s", dlerror());
        return COMMRT_E_MEDIUM;
    }
    // Treats api as an array of pointers, so slot i receives entry i of kEntries.
    void** slots = reinterpret_cast<void**>(&api);
    for (size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) {
        // Clears an older error, so that the text fetched after a failed lookup belongs to this
        // symbol.
        dlerror();
        slots[i] = dlsym(sisciLibHandle, kEntries[i].symbol);
        if (slots[i] == nullptr) {
            const char* e = dlerror();
            SD_ERROR("CommRtInitDolphin: couldn't resolve %s in SISCI library, %s", kEntries[i].shortName, e ? e : "null");
            // After dlclose the addresses resolved so far point to nothing. Clearing them together
            // with the handle lets a later start-up begin from scratch.
            memset(&api, 0, sizeof api);
            dlclose(sisciLibHandle);
            sisciLibHandle = nullptr;
            return COMMRT_E_MEDIUM;
        }
    }
    // The symbol is a variable in the library, so the slot holds its address and the value has to
    // be read through it.
    SCI_FLAG_ERROR_CHECK = *api.flagErrorCheck;
    SCI_INFINITE_TIMEOUT = *api.infiniteTimeout;
    return 0;
}

void openDebugLogs()
{
    SD_INFO(4, "DOLPHIN_DEBUG_SEND_RECEIVE is enabled.");
    SD_INFO(4, "The log files send_log.txt and recv_log.txt will be created in %s.", gLogDir);
    // Called while the settings are read, before any link exists. The logs are emptied when
    // opened, so they cover one start-up.
    fds = openLog("send_log.txt");
    fdr = openLog("recv_log.txt");
    if (fds == nullptr || fdr == nullptr) {
        SD_INFO(4, "Cannot open the log file for send/receive DEBUG; continue without ...");
        closeLogs();
        // Turning the setting off keeps the transfers from formatting lines for logs that are not
        // there.
        dolphinDebugSendReceive = 0;
        return;
    }
    fputs("Start a new load!!!!!!\n", fds);
    fputs("Start a new load!!!!!!\n", fdr);
}

void readDolphinSettings()
{
    dolphinDebugSendReceive = flagOn("DOLPHIN_DEBUG_SEND_RECEIVE");
    // Runs after the flag is set because openDebugLogs may clear it again when a log cannot be
    // opened.
    if (dolphinDebugSendReceive) openDebugLogs();
    enableErrorCheck = flagOn("ENABLE_ERROR_CHECK");
    if (enableErrorCheck) {
        SD_INFO(4, "ENABLE_ERROR_CHECK is enabled.");
        SD_INFO(4, "The mechanism is expensive in term of ressources; use with care!");
    }
    // Has to happen before findAdapters, which appends to these records.
    memset(&dolphinCards, 0, sizeof dolphinCards);
    dolphinVerboseInit = flagOn("DOLPHIN_VERBOSE_INIT");
    dolphinVerboseRecv = flagOn("DOLPHIN_VERBOSE_RECV");
    if (dolphinVerboseRecv) {
        SD_INFO(4, "DOLPHIN_VERBOSE_RECV is enabled.");
        SD_INFO(4, "Info about the latest %d packets received will be displayed during model reset!", kFrames);
        memset(valLog, 0, sizeof valLog);
        memset(lastPacket, 0, sizeof lastPacket);
        stopLogging = 0;
    }
    dolphinVerboseSend = flagOn("DOLPHIN_VERBOSE_SEND");
}

// The receive wait limit: six steps. The receive loop measures it in microseconds of the monotonic
// clock; the processor's rate is kept for the prints.
void setDolphinClock()
{
    dolphinCpuSpeedHz = GetCpuSpeedHz(nullptr);
    dolphinCpuSpeedMhz = dolphinCpuSpeedHz / 1000000;
    // The first positive one of the two step settings is used, both in seconds; if neither is
    // positive, the limit is based on 1 ms.
    double step = TavoCalculationStep > 0 ? TavoCalculationStep : subSysSampleTime;
    // A step of 0.001 s gives 6000 microseconds, one of 0.00005 s gives 300.
    timeLimitUs = (step > 0 ? step : 0.001) * 6 * 1e6;
}

int initializeSisci()
{
    // The library has to be initialized before any descriptor is opened. A version mismatch with
    // the driver gets its own text because its remedy lies in the installation, not in the links.
    sci_error_t err = SCI_ERR_OK;
    api.initialize(0, &err);
    if (err == SCI_ERR_OK) return 0;
    if (err == SCI_ERR_INCONSISTENT_VERSIONS)
        SD_ERROR("SCIInitialize failed - Version mismatch between SISCI user library and SISCI driver.");
    else
        SD_ERROR("SCIInitialize failed - Error code: 0x%x", err);
    return COMMRT_E_INVALID;
}

// All adapters, or the one DOLPHIN_USE_BOARD_NB names (a value that is no adapter number probes none).
int findAdapters()
{
    const char* board = getenv("DOLPHIN_USE_BOARD_NB");
    if (board == nullptr) return FindConnectedDolphinCards(-1);
    char* end = nullptr;
    long nb = strtol(board, &end, 10);
    // "2x", an empty value, a negative or a too large number all become kMaxAdapters, which
    // matches no adapter. The start-up then fails visibly instead of quietly using another board.
    if (end == board || *end != 0 || nb < 0 || nb >= kMaxAdapters) nb = kMaxAdapters;
    int r = FindConnectedDolphinCards(static_cast<int>(nb));
    SD_INFO(3, "CommRtInitDolphin: using adapter number %d, specified by env var DOLPHIN_USE_BOARD_NB", static_cast<int>(nb));
    return r;
}

int buildList(COMMRT_XFER_LIST* core, COMMRT_OPER_ENUM oper, COMMRT_DOLPHIN_XFER_LIST& out)
{
    out.numXfers = 0;
    // At least one element is requested, so that null means lack of memory and not an empty list.
    // The zeroed records matter: null handles tell the close what was never created, and counter
    // starts at 0.
    out.conns = static_cast<COMMRT_DOLPHIN_CONN*>(calloc(core->numXfers > 0 ? core->numXfers : 1, sizeof(COMMRT_DOLPHIN_CONN)));
    if (out.conns == nullptr) return COMMRT_E_NOMEM;
    for (int i = 0; i < core->numXfers; ++i) {
        COMMRT_DOLPHIN_CONN& c = out.conns[i];
        c.reqType = oper;
        c.tavoLocalNode = TavoLogicalNode;
        c.tavoRemoteNode = core->connList[i]->remoteLogicalNode;
        // Both the node and the data list come from the core's connection; the data list is
        // shared, not copied.
        c.pDBL = core->connList[i]->dataDescr;
    }
    // Set after all records are filled, so the list stays empty for everyone if the allocation
    // failed.
    out.numXfers = core->numXfers;
    return 0;
}

// This process's published record: one item per active link of each adapter, in record order.
// 0, or 12 without memory.
int buildExtraInfo(COMMRT_EXTRA_INFO** pExtraInfo)
{
    // The items are counted first because the record is one block: its head, the item count, then
    // the items back to back.
    uint32_t items = 0;
    for (uint32_t c = 0; c < dolphinCards.numCards; ++c) items += dolphinCards.cardLocal[c].numActiveLinks;
    size_t infoLen = COMMRT_DOLPHIN_EXTRA_INFO_HEAD + COMMRT_DOLPHIN_EXTRA_INFO_ITEM_SIZE * items;
    auto* info = static_cast<COMMRT_EXTRA_INFO*>(calloc(1, COMMRT_EXTRA_INFO_HEAD + infoLen));
    if (info == nullptr) return COMMRT_E_NOMEM;
    // The length covers what follows the common head, not the head itself; the walk over the
    // combined body uses it to reach the next record.
    info->nodeInfoLen = static_cast<uint16_t>(infoLen);
    info->logicalNode = TavoLogicalNode;
    // The count and the items are copied bytewise, since the byte area gives no promise of
    // alignment.
    memcpy(info->info, &items, sizeof items);
    uint8_t* at = info->info + COMMRT_DOLPHIN_EXTRA_INFO_HEAD;
    if (dolphinVerboseInit) SD_INFO(4, "CommRtInitDolphin: node %d, publishing %d items:", TavoLogicalNode, items);
    for (uint32_t c = 0; c < dolphinCards.numCards; ++c) {
        const COMMRT_DOLPHIN_CARD_LOCAL_INFO& card = dolphinCards.cardLocal[c];
        for (uint32_t k = 0; k < card.numActiveLinks; ++k) {
            COMMRT_DOLPHIN_EXTRA_INFO_ITEM item = {static_cast<int32_t>(card.localNodeId),
                                                   static_cast<int32_t>(card.localPhysNode),
                                                   static_cast<int32_t>(card.remoteCard[k].PhysNode)};
            memcpy(at, &item, sizeof item);
            at += sizeof item;
            if (dolphinVerboseInit)
                SD_INFO(4, "CommRtInitDolphin:  connection between local phys %d (tavo assigned %d) and remote phys %d",
                        item.localPhysNode, item.localLogicalNode, item.remotePhysNode);
        }
    }
    *pExtraInfo = info;
    return 0;
}

// The published records of the combined body, and their items read within each record only.
struct PublishedInfo {
    // Point into the combined body that DolphinExtraInitFunc received, so they are valid only as
    // long as that body is.
    const COMMRT_EXTRA_INFO* recs[COMMRT_MAX_NODES];
    int numRecs = 0;

    // The count in a record comes from another process. It is cut to what the record's own length
    // can hold: a record that claims 50 items but has room for 3 yields 3, and one too short for a
    // count yields 0.
    static uint32_t itemCount(const COMMRT_EXTRA_INFO* r)
    {
        if (r->nodeInfoLen < COMMRT_DOLPHIN_EXTRA_INFO_HEAD) return 0;
        uint32_t n;
        memcpy(&n, r->info, sizeof n);
        uint32_t fit = (r->nodeInfoLen - COMMRT_DOLPHIN_EXTRA_INFO_HEAD) / COMMRT_DOLPHIN_EXTRA_INFO_ITEM_SIZE;
        return n < fit ? n : fit;
    }
    // k must be below itemCount(r); nothing is checked here.
    static COMMRT_DOLPHIN_EXTRA_INFO_ITEM item(const COMMRT_EXTRA_INFO* r, uint32_t k)
    {
        COMMRT_DOLPHIN_EXTRA_INFO_ITEM it;
        memcpy(&it, r->info + COMMRT_DOLPHIN_EXTRA_INFO_HEAD + COMMRT_DOLPHIN_EXTRA_INFO_ITEM_SIZE * k, sizeof it);
        return it;
    }
};

void dumpPublishedInfo(const PublishedInfo& p)
{
    SD_INFO(4, "DolphinExtraInitFunc: dumping info from %d nodes:", p.numRecs);
    for (int i = 0; i < p.numRecs; ++i) {
        const COMMRT_EXTRA_INFO* r = p.recs[i];
        // An empty record belongs to a node that published nothing for this transport.
        if (r->nodeInfoLen == 0) continue;
        SD_INFO(4, "DolphinExtraInitFunc:   node %hu published:", r->logicalNode);
        for (uint32_t k = 0, n = PublishedInfo::itemCount(r); k < n; ++k) {
            COMMRT_DOLPHIN_EXTRA_INFO_ITEM it = PublishedInfo::item(r, k);
            SD_INFO(4, "DolphinExtraInitFunc:   link between localPhysNode %d (tavo assigned %d) and remotePhys %d",
                    it.localPhysNode, it.localLogicalNode, it.remotePhysNode);
        }
    }
}

// Our adapter that reaches SCI node `phys`, or null.
const COMMRT_DOLPHIN_CARD_LOCAL_INFO* cardReaching(uint32_t phys)
{
    // When several adapters reach the same node, the one filed first is returned.
    for (uint32_t c = 0; c < dolphinCards.numCards; ++c)
        for (uint32_t r = 0; r < dolphinCards.cardLocal[c].numActiveLinks; ++r)
            if (dolphinCards.cardLocal[c].remoteCard[r].PhysNode == phys) return &dolphinCards.cardLocal[c];
    return nullptr;
}

// The remote process's SCI node for a link, and the local adapter the link goes through. The first
// item the remote published that one of our adapters can answer wins (with several adapters the
// remote's first one may sit on another ring than ours); without such an item, its first item and
// our first adapter. False when the remote published none.
bool findRemotePhysNode(const PublishedInfo& p, COMMRT_DOLPHIN_CONN& c)
{
    // Stays true once an item of the remote node is seen, even if none of our adapters answers it;
    // that item is then the fallback.
    bool found = false;
    for (int i = 0; i < p.numRecs; ++i)
        for (uint32_t k = 0, n = PublishedInfo::itemCount(p.recs[i]); k < n; ++k) {
            COMMRT_DOLPHIN_EXTRA_INFO_ITEM it = PublishedInfo::item(p.recs[i], k);
            if (static_cast<uint32_t>(it.localLogicalNode) != c.tavoRemoteNode) continue;
            const COMMRT_DOLPHIN_CARD_LOCAL_INFO* card = cardReaching(static_cast<uint32_t>(it.localPhysNode));
            // An item counts as answered when both sides agree: our adapter saw the remote's node,
            // and the remote's item names that adapter. Say our second adapter is 68 and reaches
            // 72. The remote's item 12 to 16 only becomes the fallback; its next item, 72 to 68,
            // answers, and replaces it with node 72 through that adapter.
            bool answers = card != nullptr && static_cast<uint32_t>(it.remotePhysNode) == card->localPhysNode;
            if (!found || answers) {
                c.remoteNodeId = static_cast<uint32_t>(it.localPhysNode);
                // Record 0 exists whenever this runs, because the start-up ends earlier if no
                // adapter was found.
                c.localAdapterNo = answers ? card->localAdapterNb : dolphinCards.cardLocal[0].localAdapterNb;
                c.localNodeId = answers ? card->localPhysNode : dolphinCards.cardLocal[0].localPhysNode;
                found = true;
            }
            if (answers) return true;
        }
    return found;
}

// Steps 1 and 2 of a link list: the remote SCI node of each link, then its segment. 0 or 22.
int locateList(const PublishedInfo& p, COMMRT_DOLPHIN_XFER_LIST& l, bool send)
{
    if (dolphinVerboseInit)
        SD_INFO(4, send ? "Send %x lists %d connections" : "Recv %x lists %d connections",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(l.conns)), l.numXfers);
    for (int i = 0; i < l.numXfers; ++i) {
        COMMRT_DOLPHIN_CONN& c = l.conns[i];
        SD_INFO(3, send ? "S: search connection between local %d and remote %d." : "R: search connection between local %d and remote %d",
                c.tavoLocalNode, c.tavoRemoteNode);
        if (!findRemotePhysNode(p, c)) {
            if (send)
                SD_ERROR("DolphinExtraInitFunc: there is no physical connection between local node ID %d and remote %d",
                         c.tavoLocalNode, c.tavoRemoteNode);
            else
                SD_ERROR("DolphinExtraInitFunc: there is no physical connection between remote node ID %d and local %d",
                         c.tavoRemoteNode, c.tavoLocalNode);
            // Recorded here because the cause is known; after a failure in SetupSegments,
            // abandonStartup records an error if none is set.
            setDolphinInitError("DolphinExtraInitFunc");
            return COMMRT_E_INVALID;
        }
        SD_INFO(3, "DolphinExtraInitFunc:   identified remote physical ID %d for tavo assigned ID %d", c.remoteNodeId,
                c.tavoRemoteNode);
        if (dolphinVerboseInit)
            SD_INFO(4, "   found connection between node IDs %d and %d", c.localNodeId, c.remoteNodeId);
        // Must follow the search above, which sets localAdapterNo; the segment is prepared and
        // offered on that adapter.
        int rc = SetupSegments(&c);
        if (rc != 0) return rc;
        SD_INFO(3, send ? "Local and remote segments are ready for ->." : "Local and remote segments are ready for <-.");
    }
    return 0;
}

int prepareBuffers(COMMRT_DOLPHIN_XFER_LIST& l, bool send)
{
    for (int i = 0; i < l.numXfers; ++i) {
        if (dolphinVerboseInit)
            SD_INFO(4, send ? "Call InternalBufPrep for %d -> %d (%d)" : "Call InternalBufPrep for %d <- %d (%d)",
                    l.conns[i].tavoLocalNode, l.conns[i].tavoRemoteNode, l.conns[i].remoteNodeId);
        // Ends at the first failing link. The caller then abandons the whole start-up, so the
        // remaining links need no buffer.
        int rc = InternalBufPrepDolphin(&l.conns[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

// Every receive link waits for its sender's test word. False when one did not come: that link
// would carry nothing, so the start-up fails rather than the first step.
bool runStartupTests()
{
    bool tested = true;
    // The test stands before "&& tested" so that every link is tested and reported; the other way
    // round the first failure would skip the rest.
    for (int i = 0; i < pDolphinRecvs.numXfers; ++i) tested = startupTest(pDolphinRecvs.conns[i]) && tested;
    return tested;
}

// A failed start-up sequence names itself (unless an error is recorded) and takes down all it built.
int abandonStartup(int rc, bool announce)
{
    // An error recorded closer to its cause is kept, since a second one would hide it.
    if (TavoGetErrorStatus() == 0) setDolphinInitError("DolphinExtraInitFunc");
    if (announce) SD_ERROR("ExtraInit returns error %d (Disconnect all Dolphin connections)", rc);
    CommRtCloseDolphin();
    return rc;
}

}  // namespace

extern "C" {

int CommRtInitDolphin(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs, COMMRT_EXTRA_INFO** pExtraInfo,
                      COMMRT_EXTRA_INIT_FUNC* pExtraInitFunc)
{
    // A repeated call, or one without any link, succeeds without setting the two output arguments.
    if ((sends == nullptr && recvs == nullptr) || dolphinInitDone) return 0;
    // The order is fixed: the library supplies every later call, the settings clear the adapter
    // records, initialization must precede the adapter search, and the search supplies what
    // buildExtraInfo publishes.
    int r = loadSisciLibrary();
    if (r != 0) {
        setDolphinInitError("CommRtInitDolphin");
        return r;
    }
    readDolphinSettings();
    setDolphinClock();
    r = initializeSisci();
    if (r != 0) {
        setDolphinInitError("CommRtInitDolphin");
        return r;
    }
    r = findAdapters();
    if (r != 0) {
        SD_ERROR("CommRtInitDolphin: error initializing local dolphin adapters.");
        setDolphinInitError("CommRtInitDolphin");
        api.terminate();  // no link record holds the library: give its node back now
        return r;
    }
    // From here on CommRtCloseDolphin does its work; before this point it would return at once,
    // which is why the failed adapter search above ends the library itself.
    haveSends = sends != nullptr;
    haveRecvs = recvs != nullptr;
    if ((sends && buildList(sends, COMMRT_OPER_SEND, pDolphinSends) != 0) ||
        (recvs && buildList(recvs, COMMRT_OPER_RECV, pDolphinRecvs) != 0) || buildExtraInfo(pExtraInfo) != 0) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "CommRtInitDolphin");
        return COMMRT_E_NOMEM;
    }
    *pExtraInitFunc = DolphinExtraInitFunc;
    return 0;
}

// The second half of the start-up, run with the records of all processes combined. It finds each
// link's remote node, creates the segments, connects the send links and waits for the test words;
// any failure undoes everything.
int DolphinExtraInitFunc(const COMMRT_COMMON_EXTRA_INFO* common, size_t commonLen, unsigned* pExchangeDone)
{
    if (!haveSends && !haveRecvs) {
        SD_ERROR("Nothing to do here");
        return 0;
    }
    *pExchangeDone = 0;
    PublishedInfo published;
    // A body that cannot be walked counts as no records at all, so the first link then fails with
    // "no physical connection".
    if (CommRtWalkCommon(reinterpret_cast<const uint8_t*>(common), commonLen, published.recs, &published.numRecs) != 0)
        published.numRecs = 0;
    if (dolphinVerboseInit) dumpPublishedInfo(published);
    int rc = locateList(published, pDolphinSends, true);
    // The receive segments have to exist before the send links connect below. Two processes that
    // send to each other would otherwise each wait for a segment the other has not yet created.
    if (rc == 0) rc = locateList(published, pDolphinRecvs, false);
    if (rc == 0) rc = prepareBuffers(pDolphinSends, true);
    // The receive links follow after the sends have delivered their test words; the waiting for
    // incoming words comes last, so two processes do not wait for each other's word before sending
    // their own.
    if (rc == 0) rc = prepareBuffers(pDolphinRecvs, false);
    if (rc != 0) return abandonStartup(rc, true);
    // Each failed link has already printed its own message, so the general one is switched off.
    if (!runStartupTests()) return abandonStartup(5, false);
    dolphinInitDone = 1;
    return 0;
}

// The record belongs to this transport. It keeps its contents after a close and is cleared by the
// next start-up.
const COMMRT_DOLPHIN_CARDS* CommRtDolphinCards(void) { return &dolphinCards; }

// Reports events on a link's own segment. It changes no link state: the transfers notice a
// vanished peer by their own probes and error codes. States that can recover answer CONTINUE, a
// disconnected or lost connection answers CANCEL.
sci_callback_action_t localSegment_cb(void*, sci_local_segment_t, sci_segment_cb_reason_t reason, unsigned int nodeId,
                                      unsigned int, sci_error_t)
{
    switch (reason) {
    case SCI_CB_CONNECT:
        SD_INFO(3, "SCI_CB_CONNECT: Connection to nodeID %d is established.", nodeId);
        return SCI_CALLBACK_CONTINUE;
    case SCI_CB_DISCONNECT:
        SD_ERROR("SCI_CB_DISCONNECT: NodeID %d has been disconnected.", nodeId);
        return SCI_CALLBACK_CANCEL;
    case SCI_CB_NOT_OPERATIONAL:
        SD_ERROR("SCI_CB_NOT_OPERATIONAL: Connection to nodeID %d is not operational: Wait for the connection to recover.",
                 nodeId);
        return SCI_CALLBACK_CONTINUE;
    case SCI_CB_OPERATIONAL:
        SD_INFO(3, "SCI_CB_OPERATIONAL: Connection to nodeID %d is operational.", nodeId);
        return SCI_CALLBACK_CONTINUE;
    case SCI_CB_LOST:
        SD_ERROR("SCI_CB_LOST:Connection to nodeID %d is lost.", nodeId);
        return SCI_CALLBACK_CANCEL;
    }
    // Reached when the library gives a reason other than the five above.
    SD_ERROR("Should not happen. Trying to Recover.");
    return SCI_CALLBACK_CANCEL;
}

// The counterpart for the segment a send link is connected to, with the same split: CONTINUE while
// the connection may come back, CANCEL when it is gone.
sci_callback_action_t remoteSegment_cb(void*, sci_remote_segment_t, sci_segment_cb_reason_t reason, sci_error_t)
{
    switch (reason) {
    case SCI_CB_CONNECT:
        SD_INFO(3, "\nSCI_CB_CONNECT:The previous call to SCIConnectSegment() has succeded.");
        return SCI_CALLBACK_CONTINUE;
    case SCI_CB_DISCONNECT:
        SD_ERROR("SCI_CB_DISCONNECT:Segment removed on the other node disconnecting.....");
        return SCI_CALLBACK_CANCEL;
    case SCI_CB_NOT_OPERATIONAL:
        SD_ERROR("SCI_CB_NOT_OPERATIONAL:Wait for the connection to recover.");
        return SCI_CALLBACK_CONTINUE;
    case SCI_CB_OPERATIONAL:
        SD_INFO(3, "SCI_CB_OPERATIONAL:The connection is established (or re-established).");
        return SCI_CALLBACK_CONTINUE;
    case SCI_CB_LOST:
        SD_ERROR("SCI_CB_LOST:The connection is lost.\nThe segment is not usable any more.");
        return SCI_CALLBACK_CANCEL;
    }
    SD_ERROR("Severe error. How did this happen (reason %d)? Recover.", static_cast<int>(reason));
    return SCI_CALLBACK_CANCEL;
}

int CommRtRecvPrepDolphin(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc)
{
    return prepFind(pDolphinRecvs, node, connDescr, xferFunc, CommRtRecvDolphin, "CommRtRecvPrepDolphin");
}

int CommRtSendPrepDolphin(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc)
{
    return prepFind(pDolphinSends, node, connDescr, xferFunc, CommRtSendDolphin, "CommRtSendPrepDolphin");
}

// Hands out the staging buffer that start-up allocated; nothing is allocated here. The caller
// passes it back as memDescr with each transfer and must not free it, since the close does.
int CommRtBufPrepDolphin(void* connDescr, COMMRT_DATA_BLOCK_LIST*, COMMRT_OPER_ENUM, void**, void** memDescr)
{
    *memDescr = static_cast<COMMRT_DOLPHIN_CONN*>(connDescr)->memDescr;
    return 0;
}

int CommRtSendDolphin(void* connDescr, void*, void* memDescr)
{
    auto* c = static_cast<COMMRT_DOLPHIN_CONN*>(connDescr);
    // Goes 1, 2, ... 99, 1, leaving slot 0 out. The receiver counts in the same way, so each call
    // here must be matched by one receive call on the other side.
    if (++c->counter >= kFrames) c->counter = 1;
    size_t frameBytes = static_cast<size_t>(c->nbPkgs) * 128;
    // With 300 payload bytes a slot is 384 bytes, so counter 5 lies at offset 1920, both in the
    // staging buffer and in the remote segment.
    size_t offset = static_cast<size_t>(c->counter) * frameBytes;
    char* frame = static_cast<char*>(memDescr) + offset;
    uint32_t total = totalLen(*c);
    if (c->pDBL) CommRtGather(c->pDBL, frame);
    int32_t counter = c->counter;
    // The counter word directly follows the payload and tells the receiver that the frame has
    // arrived. It is copied bytewise because the payload length need not be a multiple of 4.
    memcpy(frame + total, &counter, 4);
    double start = enableErrorCheck ? nowUs() : 0;
    sci_error_t err = SCI_ERR_OK;
    int attempts = 0;
    // Repeats of a failed transfer are bounded, so a broken path cannot hold the step for ever.
    do {
        // Checked mode goes through the sequence kept since start-up; the other mode passes none.
        // Both send the whole slot, so payload and counter word travel in one copy.
        if (enableErrorCheck) api.memCpy(c->sequence, frame, c->remoteMap, offset, frameBytes, SCI_FLAG_ERROR_CHECK, &err);
        else api.memCpy(nullptr, frame, c->remoteMap, offset, frameBytes, 0, &err);
        ++attempts;
    } while (err == SCI_ERR_TRANSFER_FAILED && attempts < 1000);
    if (dolphinDebugSendReceive && fds) {
        fprintf(fds, "send                               packet no %d (%10.1f)\n", c->counter, stepCount());
        // The dump shows eight words, so it needs at least 32 payload bytes.
        if (total > 31) {
            const uint32_t* w = reinterpret_cast<const uint32_t*>(frame);
            fprintf(fds, "S(%p): %x %x %x %x %x %x %x %x\n", static_cast<void*>(frame), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        }
    }
    if (enableErrorCheck && attempts > 1)
        SD_ERROR("Ran %d times SCIMemCPY()at step %10.1f (for %4.6f us)", attempts, stepCount(), nowUs() - start);
    // Whatever error is left after the repeats ends up here; the links' common handler names the
    // node and supplies the return code.
    if (err != SCI_ERR_OK) {
        char what[80];
        snprintf(what, sizeof what, "a send failed after %d attempts (error 0x%x)", attempts, static_cast<unsigned>(err));
        return CommRtMediumBroken(c->tavoRemoteNode, what, "CommRtSendDolphin");
    }
    return COMMRT_OK;
}

int CommRtRecvDolphin(void* connDescr, void*, void* memDescr)
{
    auto* c = static_cast<COMMRT_DOLPHIN_CONN*>(connDescr);
    // Advanced even if this frame turns out to be lost, so the next call waits for the sender's
    // next slot and the two sides stay in step.
    if (++c->counter >= kFrames) c->counter = 1;
    size_t frameBytes = static_cast<size_t>(c->nbPkgs) * 128;
    size_t offset = static_cast<size_t>(c->counter) * frameBytes;
    uint32_t total = totalLen(*c);
    volatile uint8_t* seg = reinterpret_cast<volatile uint8_t*>(c->localMapAddr) + offset;
    char* frame = static_cast<char*>(memDescr) + offset;
    // The counter word behind the payload, at the same offset where the sender put it.
    uint32_t* word = const_cast<uint32_t*>(reinterpret_cast<volatile uint32_t*>(seg + total));
    int polls = 0;
    // The first probe is due after six steps, so a frame that arrives in normal time costs no
    // probe.
    double start = nowUs(), waited = 0, nextProbe = timeLimitUs;
    // The acquire load keeps the payload copy below from being done before the counter word was
    // seen.
    uint32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    // Waits for exactly this slot's number. A zero or any other value means that the frame has not
    // arrived yet.
    while (seen != static_cast<uint32_t>(c->counter)) {
        waited = nowUs() - start;
        bool stop = stopRaised();
        // Past six steps the sender's node is probed every 100 ms: a vanished sender ends the wait.
        // While running a frame is lost after six steps, never before 1 s (a loaded machine may hold
        // a sender that long); out of run (pause, single steps) a sender may rightly hold its frames.
        bool lost = TavoExecState == TAVO_STATE_RUN && waited >= timeLimitUs && waited >= 1e6;
        // Out of run the sender may hold its frames, but not beyond the links' bound.
        if (!stop && !lost && waited >= CommRtPeerBoundMs(0) * 1000.0)
            return CommRtPeerSilent(c->tavoRemoteNode, 0, static_cast<int64_t>(waited / 1000.0), "CommRtRecvDolphin");
        if (!stop && !lost && waited >= nextProbe) {
            // With a 1 ms step the first probe comes at about 6 ms and the next one 100 ms after
            // it.
            nextProbe = waited + 100000;
            sci_error_t probe = SCI_ERR_OK;
            api.probeNode(c->sd, c->localAdapterNo, c->remoteNodeId, 0, &probe);
            // A node that does not answer ends the wait in any state, running or not, without
            // waiting for the full second.
            lost = probe != SCI_ERR_OK;
        }
        if (stop || lost) {
            if (dolphinVerboseRecv) {
                // The frame that did not come is entered with value 0 and its wait, as the last
                // entry before the history is frozen.
                valLog[c->counter][0] = 0;
                valLog[c->counter][1] = polls;
                lastPacket[c->counter][0] = stepCount();
                lastPacket[c->counter][1] = waited;
                stopLogging = 1;
            }
            // A stop is an ordinary end, so it returns before the loss is logged or reported.
            if (stop) return COMMRT_E_STOPPED;
            if (dolphinDebugSendReceive && fdr)
                fprintf(fdr, "Lost packet %4d (read %d at step %10.1f). Waited for %6.6f us (loop %d)!\n\n", c->counter, seen,
                        stepCount(), waited, polls);
            SD_ERROR("Lost packet %4d (read %d at step %10.1f). Waited for %6.6f us (loop %d)", c->counter, seen, stepCount(),
                     waited, polls);
            // A silent or vanished sender: the links' time-out, by name.
            return CommRtPeerSilent(c->tavoRemoteNode, 0, static_cast<int64_t>(waited / 1000.0), "CommRtRecvDolphin");
        }
        ++polls;
        // A frame due in a moment is met awake; a longer wait leaves the processor to others.
        if (waited >= kRecvSpinUs) usleep(50);
        seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    }
    // Without this the number would still stand here when the slot comes round again 99 frames
    // later, and the old frame would be taken for the new one.
    __atomic_store_n(word, 0u, __ATOMIC_RELAXED);
    // Only the payload is copied; the counter word has done its work.
    memcpy(frame, const_cast<uint8_t*>(seg), total);
    // A frame given up for lost may still arrive: its counter word would be taken for the frame of
    // the next cycle. Every frame the sender wrote before this one has arrived, so clear the skipped ones.
    for (int f = c->prevRecv % (kFrames - 1) + 1; f != c->counter; f = f % (kFrames - 1) + 1) {
        // The loop runs from the slot after prevRecv up to, but not including, the current one.
        // With prevRecv 97 and counter 2 it clears 98, 99 and 1; with prevRecv 5 and counter 6 it
        // clears nothing.
        volatile uint8_t* skipped = reinterpret_cast<volatile uint8_t*>(c->localMapAddr) + static_cast<size_t>(f) * frameBytes;
        __atomic_store_n(const_cast<uint32_t*>(reinterpret_cast<volatile uint32_t*>(skipped + total)), 0u, __ATOMIC_RELAXED);
    }
    if (dolphinDebugSendReceive && fdr) {
        fprintf(fdr, "read                               packet no %d (loop %d times at step %8.1f)\n", c->counter, polls,
                stepCount());
        if (total > 31) {
            const uint32_t* w = reinterpret_cast<const uint32_t*>(frame);
            fprintf(fdr, "R(%p): %x %x %x %x %x %x %x %x\n", static_cast<void*>(frame), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        }
    }
    if (dolphinVerboseRecv && !stopLogging) {
        int32_t v = 0;
        // The history shows the third word of the payload, bytes 8 to 11, and 0 when the payload
        // is shorter than that.
        if (total >= 12) memcpy(&v, frame + 8, 4);
        valLog[c->counter][0] = v;
        valLog[c->counter][1] = polls;
        lastPacket[c->counter][0] = stepCount();
        lastPacket[c->counter][1] = waited;
    }
    // Spreads the payload to the model's variables from the staging copy, so the sender's next
    // write to the segment cannot disturb it.
    if (c->pDBL) CommRtScatter(c->pDBL, frame);
    // Set on success only. After a loss it keeps the older slot, from which the clearing loop of
    // the next received frame starts.
    c->prevRecv = c->counter;
    return 0;
}

void CommRtCloseDolphin(void)
{
    if (!haveSends && !haveRecvs) return;
    sci_error_t err = SCI_ERR_OK;
    bool stop = false;
    // Goes backwards through what start-up built: sequence, remote map, connection, then the
    // link's own map, segment and descriptor. The null checks let it also take down a link whose
    // start-up ended half way.
    for (int i = 0; i < pDolphinSends.numXfers && !stop; ++i) {
        COMMRT_DOLPHIN_CONN& c = pDolphinSends.conns[i];
        if (c.sequence) api.removeSequence(c.sequence, 0, &err);
        c.sequence = nullptr;
        if (c.remoteMap) {
            api.unmap(c.remoteMap, 0, &err);
            if (err != SCI_ERR_OK) {
                SD_ERROR("SCIUnmapSegment (remote) failed - Error code 0x%x\n", err);
                stop = true;
                break;
            }
        }
        if (c.remoteSegment) {
            api.disconnectSegment(c.remoteSegment, 0, &err);
            if (err != SCI_ERR_OK) SD_ERROR("SCIDisconnectSegment failed - Error code 0x%x", err);
        }
        // A send link's own segment goes with its descriptor.
        if (c.localMap) api.unmap(c.localMap, 0, &err);
        if (c.localSegment) api.removeSegment(c.localSegment, 0, &err);
        if (c.sd) api.close(c.sd, 0, &err);
        free(c.memDescr);
    }
    for (int i = 0; i < pDolphinRecvs.numXfers && !stop; ++i) {
        COMMRT_DOLPHIN_CONN& c = pDolphinRecvs.conns[i];
        if (c.localSegment) {
            // Withdrawn first, so that no sender can connect while the segment is being taken
            // down.
            api.setUnavailable(c.localSegment, c.localAdapterNo, 0, &err);
            if (err != SCI_ERR_OK) SD_ERROR("SCISetSegmentUnavailable failed - Error code 0x%x", err);
            if (err == SCI_ERR_OK && c.localMap) {
                api.unmap(c.localMap, 0, &err);
                if (err != SCI_ERR_OK) SD_ERROR("SCIUnmapSegment failed - Error code 0x%x\n", err);
            }
            // Each step depends on the one before: a segment that could not be withdrawn or
            // unmapped is not removed here. Without a map, the result of the withdrawal decides.
            if (err == SCI_ERR_OK) {
                api.removeSegment(c.localSegment, 0, &err);
                if (err != SCI_ERR_OK) SD_ERROR("SCIRemoveSegment failed - Error code 0x%x", err);
            }
        }
        if (c.sd) api.close(c.sd, 0, &err);
        free(c.memDescr);
    }
    // After this, the descriptors given out by the prepare calls point to freed memory, so no
    // transfer may follow the close.
    free(pDolphinSends.conns);
    free(pDolphinRecvs.conns);
    // The empty lists and cleared flags make a second close return at once.
    pDolphinSends = COMMRT_DOLPHIN_XFER_LIST{};
    pDolphinRecvs = COMMRT_DOLPHIN_XFER_LIST{};
    haveSends = haveRecvs = false;
    if (api.terminate) api.terminate();
    if (dolphinDebugSendReceive) closeLogs();
    if (dolphinVerboseRecv) {
        SD_INFO(4, "Latest 100 packets received:");
        // Starts at 1 because no frame uses slot 0. The entries come in slot order, so after a
        // wrap the newest one may stand in the middle.
        for (int f = 1; f < kFrames; ++f) {
            // After a lost frame the history explains a failure and is printed as errors, whatever
            // the print level; otherwise it is information.
            if (stopLogging)
                SD_ERROR("Recv packet %d: %x Step %10.1f Waited for %6.4f (loop %d times)", f, valLog[f][0], lastPacket[f][0],
                         lastPacket[f][1], valLog[f][1]);
            else
                SD_INFO(4, "Recv packet %d: %x Step %10.1f Waited for %6.4f (loop %d times)", f, valLog[f][0], lastPacket[f][0],
                        lastPacket[f][1], valLog[f][1]);
        }
    }
    // A new start-up may follow (tests): the library stays loaded.
    dolphinInitDone = 0;
}

}  // extern "C"

namespace {
// Fits CommRtInitDolphin to the signature the media table expects, which has one argument more
// that SCI does not use.
int initDolphin(COMMRT_XFER_LIST* s, COMMRT_XFER_LIST* r, uint16_t*, COMMRT_EXTRA_INFO** extra, COMMRT_EXTRA_INIT_FUNC* f)
{
    return CommRtInitDolphin(s, r, extra, f);
}
// Filled by position, so the order must follow the members of COMMRT_MEDIUM.
const COMMRT_MEDIUM kDolphin = {COMMRT_TYPE_SCI,       "SCI",                initDolphin,       CommRtRecvPrepDolphin,
                                CommRtSendPrepDolphin, CommRtBufPrepDolphin, CommRtCloseDolphin, nullptr};
}  // namespace

// The table is constant and lives as long as the process, so the caller may keep the pointer.
extern "C" const COMMRT_MEDIUM* CommRtDolphinMedium(void) { return &kDolphin; }
