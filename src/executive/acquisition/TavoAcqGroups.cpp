// Acquisition groups: records, registration, frame memory and the trigger-information blob.
#include "executive/acquisition/TavoAcqGroups.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoPrint.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "executive/blobs/TavoBlobs.h"

extern "C" {

// Keeps the records of all acquisition groups in LD and takes the host groups from registration to
// release. TavoAcqGroups_Init clears LD and reads the dynamic signal capacities, so it must
// precede any registration. TavoAcq_Register then builds a group's signal list, and
// TavoAcqGroups_MemInit completes the registrations and gives the active groups their shared
// frames. TavoAcqGroups_Synchronize exchanges group and trigger data with the other nodes, while
// AcqStatic_cb_fct publishes the trigger table to the host. TavoAcq_CloseAll frees the lists and
// buffers at the end.
AcqLocalData LD;
// Target of the dynamic slots that have no signal yet, so every entry of a registered list can be
// read through.
double TavoAcqDummmy;
// Borrowed from the group last registered with a signal list; TavoAcq_Close clears it when that
// list is freed.
double** TvVectPtrOutp;
Union_Status ACTIVE_ACQGR_MASK;
// These two start on StatusLocal and are aimed again by TavoAcqGroups_Init.
Union_Status* pStatusAcqSync = &StatusLocal;
Union_Status* ProbeStatus = &StatusLocal;
// The blob callback hands out the address of this table, which therefore has to stay in static
// storage.
TvTrigNodeRecord TvTrigNodeData[TAVO_ACQ_HOST_GROUPS];
TvTrigInfo TvTrigInfoData[TAVO_ACQ_HOST_GROUPS];

}  // extern "C"

namespace {

const char kSource[] = "TavoAcquisition";

// Reads a decimal integer ending at `end` (or the text's end): false when it is not one.
bool readInt(const char*& p, char end, long& out)
{
    char* stop = nullptr;
    // strtol sets errno only on failure, so an old value would look like an error of this call.
    errno = 0;
    long v = strtol(p, &stop, 10);
    // p does not move on failure, so the caller has to skip the bad field itself. Signs are
    // accepted, which leaves negative values for the caller to refuse.
    if (stop == p || errno != 0 || v < INT_MIN || v > INT_MAX || (*stop != end && *stop != '\0')) return false;
    out = v;
    // Steps over the separator but stays on the final zero: "3/200" read up to '/' gives 3 and
    // leaves p at "200".
    p = (*stop == end) ? stop + 1 : stop;
    return true;
}

// Takes the address of the pointer and nulls the pointer after freeing, so a second call does
// nothing. Passing the pointer itself would also compile, but would free the wrong thing.
void release(void* ptr)
{
    free(*static_cast<void**>(ptr));
    *static_cast<void**>(ptr) = nullptr;
}

}  // namespace

extern "C" {

// MaxDynamicSignals holds a pair count and then group/capacity pairs with zero-based groups:
// "2/0/100/3/50" announces 100 for group 0 and 50 for group 3. A bad value ends the reading with
// an error code; pairs already read stay applied, and initialised stays 0.
int TavoAcqGroups_Init(AcqParam** params)
{
    // Overwrites the pointers in LD without freeing them, so buffers from an earlier run must have
    // been released with TavoAcq_CloseAll.
    memset(&LD, 0, sizeof LD);
    memset(&ACTIVE_ACQGR_MASK, 0, sizeof ACTIVE_ACQGR_MASK);
    TvVectPtrOutp = nullptr;
    if (params != nullptr) *params = &LD.param[0];
    // With one subsystem both pointers use StatusLocal. With several, both nodes synchronise
    // through StatusAcqSync, but the master probes StatusRequest and the others StatusLocal.
    if (TavoMaster && nbSubSys != 1) {
        ProbeStatus = &StatusRequest;
        pStatusAcqSync = &StatusAcqSync;
    } else {
        ProbeStatus = &StatusLocal;
        pStatusAcqSync = (nbSubSys == 1) ? &StatusLocal : &StatusAcqSync;
    }
    const char* env = getenv("MaxDynamicSignals");
    if (env != nullptr && *env != '\0') {
        const char* p = env;
        long pairs = 0;
        if (!readInt(p, '/', pairs)) {
            TavoPrintDebug(TAVO_TRACE_INFO, kSource, "Error getting max dynamic signals. Malformed value \"%s\" !", env);
            return TAVO_ACQ_E_MALFORMED;
        }
        // Stops at whichever comes first, the announced number of pairs or the end of the text;
        // further pairs are ignored.
        for (long read = 0; read < pairs && *p != '\0'; ++read) {
            long g = 0, m = 0;
            if (!readInt(p, '/', g) || g < 0 || g >= TAVO_ACQ_HOST_GROUPS) {
                TavoPrintDebug(TAVO_TRACE_INFO, kSource,
                               "Error getting max dynamic signals. Acquisition group %d is invalid !", (int)g);
                return TAVO_ACQ_E_MALFORMED;
            }
            if (!readInt(p, '/', m) || m < 0) {
                TavoPrintDebug(TAVO_TRACE_INFO, kSource,
                               "Error getting max dynamic signals. Found negative value %d !", (int)m);
                return TAVO_ACQ_E_BAD_COUNT;
            }
            if (m > UINT16_MAX) {
                // The capacity is a 16-bit field: a larger one would be silently cut.
                TavoPrintDebug(TAVO_TRACE_INFO, kSource,
                               "Error getting max dynamic signals. Value %d is above %d !", (int)m, UINT16_MAX);
                return TAVO_ACQ_E_BAD_COUNT;
            }
            // The capacity of the monitoring group comes from TavoAcqGroups_MonitoringInit
            // instead.
            if (g == TAVO_ACQ_MONITORING_GROUP) continue;
            LD.param[g].maxDynSignals = static_cast<uint16_t>(m);
            int r = TavoAcq_AllocateDynIds(static_cast<int>(g));
            if (r != 0) return r;
        }
    }
    LD.initialised = 1;
    return 0;
}

// Allocates index and id lists in both the parameter and the control record, each with 8 bytes per
// dynamic signal: 100 signals give four lists of 800 bytes. After a failure, the lists already
// obtained stay in the records for TavoAcq_Close to free.
int TavoAcq_AllocateDynIds(int group)
{
    if (group < 0 || group >= TAVO_ACQ_HOST_GROUPS) return -1;
    AcqParam& P = LD.param[group];
    AcqControl& C = LD.control[group];
    size_t n = P.maxDynSignals;
    // A capacity of zero returns before the release, so lists from an earlier call are kept.
    if (n == 0) return 0;
    size_t bytes = 8 * n;
    // A second allocation (the monitoring group re-sized) replaces the lists, never leaks them.
    release(&P.listIdxDynSign);
    release(&C.dynIdx);
    release(&P.listIdsDynSign);
    release(&C.ids);
    P.listIdxDynSign = static_cast<uint32_t*>(malloc(bytes));
    C.dynIdx = static_cast<uint32_t*>(malloc(bytes));
    if (P.listIdxDynSign == nullptr || C.dynIdx == nullptr) {
        TAVO_PRINT_LEVEL(3, TAVO_TRACE_ERROR, "Error allocating %d bytes of memory for dynamic signals indices",
                         (int)bytes);
        return TAVO_ACQ_E_NO_MEMORY;
    }
    // Every index becomes 0xFFFFFFFF, which cannot be confused with a real position, as 0 could.
    // The ids below start at 0.
    memset(P.listIdxDynSign, 0xFF, bytes);
    memset(C.dynIdx, 0xFF, bytes);
    P.listIdsDynSign = static_cast<uint32_t*>(calloc(n, 8));
    C.ids = static_cast<uint32_t*>(calloc(n, 8));
    if (P.listIdsDynSign == nullptr || C.ids == nullptr) {
        TAVO_PRINT_LEVEL(3, TAVO_TRACE_ERROR, "Error allocating %d bytes of memory for dynamic signals Ids", (int)bytes);
        return TAVO_ACQ_E_NO_MEMORY;
    }
    return 0;
}

// maxDynSignals must be final before this call, because it fixes the length of the list and of the
// buffers. A null signals is accepted only with a count of 0, the form used for groups that have
// dynamic signals alone.
int TavoAcq_Register(const double* const* signals, int nbSignals, int group)
{
    if (group < 0 || group >= TAVO_ACQ_HOST_GROUPS || nbSignals < 0 || (signals == nullptr && nbSignals != 0)) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TAVO_ACQ: Invalid acquisition group %d or signal count %d.", group + 1,
                       nbSignals);
        return -1;
    }
    AcqControl& C = LD.control[group];
    AcqParam& P = LD.param[group];
    // One registration per group: a second (two SEND blocks with one group number) would leak the
    // first group's buffers and overflow the registration list.
    if (C.active) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TAVO_ACQ: Acquisition group %d is already registered.", group + 1);
        return -1;
    }
    // Fixed signals come first and dynamic slots follow: 3 fixed and 10 dynamic give 13 entries,
    // of which 3 to 12 start on the dummy.
    size_t slots = static_cast<size_t>(nbSignals) + P.maxDynSignals;
    C.nbFixed = nbSignals;
    // At least one entry is requested, since calloc may return null for zero entries and that
    // would be taken for a lack of memory.
    C.signals = static_cast<double**>(calloc(slots ? slots : 1, sizeof(double*)));
    if (C.signals == nullptr) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TAVO_ACQ: Not enough memory for acquisition signals (%ld bytes)",
                       (long)(4 * slots));
        return -1;
    }
    if (signals != nullptr) {
        for (int i = 0; i < nbSignals; ++i) C.signals[i] = const_cast<double*>(signals[i]);
    } else if (nbSignals == 0 && P.maxDynSignals != 0 && P.widthP == 0) {
        // A group with only dynamic capacity and no width yet starts with one dynamic signal.
        P.widthP = 1;
        C.nbDyn = 1;
    }
    for (size_t i = static_cast<size_t>(nbSignals); i < slots; ++i) C.signals[i] = &TavoAcqDummmy;
    C.sampleTime = subSysSampleTime;
    C.active = 1;
    C.state = TAVO_ACQ_READY;
    C.armed = 1;
    C.decimation = C.samples = C.samplesPerPacket = C.repeat = C.baseRepeat = C.statusDecimation = C.repetitive = 1;
    C.fileState = TAVO_FILE_CLOSED;
    P.skip = P.samples = P.samples_in_packet = 1;
    P.repeatFactor = P.syncDecimation = 1;
    P.repetitive = 1;
    P.trigger_button = 0;
    if (signals != nullptr) {
        if (TvVectPtrOutp != nullptr)
            TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "TAVO_ACQ: Acquisition signals mapping has been changed.");
        TvVectPtrOutp = C.signals;
    }
    // Only the id and frame count are set here. mem stays null until TavoAcqGroups_SetMemory
    // registers the block.
    memset(&C.conn, 0, sizeof C.conn);
    C.conn.id = group + CS_CLIENT_FIRST_GROUP;
    C.conn.nb_frames = 2;
    C.stepCount = 0;
    LD.registered[LD.registeredCount++] = group;
    TavoAcqSetBits(&StatusLocal, group, TAVO_ACQ_BIT_ACQUIRING);
    TavoAcqSetBits(&StatusRequest, group, TAVO_ACQ_BIT_ACQUIRING);
    TavoAcqSetBits(&StatusAcqSync, group, TAVO_ACQ_BIT_ACQUIRING);
    TavoAcqSetBits(&ACTIVE_ACQGR_MASK, group, TAVO_ACQ_BIT_ALL);
    // One sample of every slot plus one more double: 13 slots give 112 bytes.
    size_t bufBytes = 8 * slots + 8;
    C.parkBuffer = static_cast<double*>(calloc(1, bufBytes));
    C.spareBuffer = static_cast<double*>(calloc(1, bufBytes));
    if (C.parkBuffer == nullptr || C.spareBuffer == nullptr) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "ACQ: Not enough memory");
        return -1;
    }
    if (group == TAVO_ACQ_MONITORING_GROUP)
        TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO, "Successfully registered %d signals for monitoring", (int)P.maxDynSignals);
    else
        TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO,
                         "Successfully registered acq group %d for %ld fixed signals and %ld max dynamic signals",
                         group + 1, (long)C.nbFixed, (long)P.maxDynSignals);
    return 0;
}

// Registers the host groups that have dynamic capacity but were not registered by a block, then
// gives each active group its default trigger settings. A second call changes nothing for groups
// already handled.
int TavoAcq_FinishRegister(void)
{
    for (int g = 0; g < TAVO_ACQ_HOST_GROUPS; ++g)
        if (!LD.control[g].active && LD.control[g].nbFixed == 0 && LD.param[g].maxDynSignals != 0)
            TavoAcq_Register(nullptr, 0, g);
    for (int g = 0; g < TAVO_ACQ_HOST_GROUPS; ++g) {
        AcqControl& C = LD.control[g];
        // trigRegistered keeps a repeated call from resetting the trigger settings of a group.
        if (!C.active || C.trigRegistered) continue;
        C.trigRegistered = 1;
        C.trigConnected = 0;
        TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO, "Registering trigger for acq group %d : type is %d, offset is %d", g + 1, 3,
                         0);
        AcqParam& P = LD.param[g];
        // With a null trigSignal, AcqStatic_cb_fct does not mark the group as having a trigger
        // signal.
        P.trigSignal = nullptr;
        P.trigLevel = nullptr;
        P.trigOut = nullptr;
        P.trig_type = 3;
        P.trig_offset = 0;
        TavoAcqSetBits(&StatusLocal, g, TAVO_ACQ_BIT_TRIGGER);
        // With a single subsystem this pointer leads to StatusLocal as well, and the same bits are
        // simply set twice.
        TavoAcqSetBits(pStatusAcqSync, g, TAVO_ACQ_BIT_TRIGGER);
        TavoAcqSetBits(&ACTIVE_ACQGR_MASK, g, TAVO_ACQ_BIT_ALL);
    }
    // Tested first so that a repeated call does not register the callback again.
    if (!TavoBlobs_IdHasCallbackRegistered("STATIC_ACQ_INFO"))
        TavoBlobs_RegisterCallback("STATIC_ACQ_INFO", AcqStatic_cb_fct, TvTrigNodeData);
    return 0;
}

// Copies four settings and no list pointers from rec; the lists are allocated for this record. It
// has to run before TavoAcq_FinishRegister, which registers the group only if its capacity is not
// zero.
int TavoAcqGroups_MonitoringInit(const AcqParam* rec)
{
    if (rec == nullptr) return -1;
    AcqParam& P = LD.param[TAVO_ACQ_MONITORING_GROUP];
    P.skip = rec->skip;
    P.widthP = rec->widthP;
    P.nbIds = rec->nbIds;
    P.maxDynSignals = rec->maxDynSignals;
    return TavoAcq_AllocateDynIds(TAVO_ACQ_MONITORING_GROUP);
}

// Sizes and registers the shared block for s samples per frame. The group is used as an index
// without a test, so callers must pass a valid, registered host group.
int TavoAcqGroups_SetMemory(int group, long s)
{
    AcqControl& C = LD.control[group];
    long long D = LD.param[group].maxDynSignals;
    // For 2 fixed signals, no dynamic ones and 100 samples, a frame takes 800 + 1600 + 4168 = 6568
    // bytes, and two frames take 13136.
    long long bytes = (8 * D + 8 * s + 8 * s * (C.nbFixed + D) + 4168) * C.conn.nb_frames;
    // The frames split the block with its extra bytes evenly: the block is sized so that every
    // frame's data block (done flag, doubles) starts on an 8-byte boundary.
    const long long unit = 8LL * (C.conn.nb_frames > 0 ? C.conn.nb_frames : 1);
    // The rounding is applied to the sum with CS_FRAME_EXTRA, which is then taken off again. With
    // two frames the unit is 16, so a sum of 100 becomes 112, or 56 bytes per frame.
    bytes = (bytes + CS_FRAME_EXTRA + unit - 1) / unit * unit - CS_FRAME_EXTRA;
    if (bytes > INT_MAX - CS_FRAME_EXTRA) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "AcqInit: Invalid acquisition memory size (%d) for group %d.", (int)s,
                       group + 1);
        return TAVO_ACQ_E_MEMORY_SIZE;
    }
    LD.headerSize = TAVO_ACQ_HEADER_SIZE;
    C.conn.buffer_size = static_cast<size_t>(bytes);
    int r = CS_Register(0, 0, &C.conn, 1);
    if (r != 0) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TavoAcq_MemInit : error %d registering", r);
        return r;
    }
    LD.param[group].newMemSize = static_cast<uint32_t>(s);
    C.memSize = static_cast<int>(s);
    Client_Server* R = C.conn.mem;
    for (int i = 0; i < C.conn.nb_frames; ++i) {
        // Each frame gets an equal share of the data, less its own header.
        R->frame[i].maxDataSize = R->total_data_size / R->nb_frames - TAVO_ACQ_HEADER_SIZE;
        R->frame[i].replyOffset = 4096;
        if (C.conn.dnd_data[i] != nullptr) {
            // Frames after the first start with one post outstanding, as if a request on them had
            // already been completed; frame 0 starts with none.
            C.conn.dnd_data[i]->flagDone.postCount = i > 0 ? 1 : 0;
            C.conn.dnd_data[i]->flagDone.waitCount = 0;
        }
    }
    R->id = C.conn.id;
    R->multi_buffer = 1;
    return 0;
}

// AcquisitionMemory lists group,size pairs with zero-based groups: "0,1000,2,500" asks 1000
// samples for group 0 and 500 for group 2. Bad pairs are reported and skipped. The result is 0 in
// every case, so an error from TavoAcqGroups_SetMemory shows only in its message.
int TavoAcqGroups_MemInit(double* monitoringValues)
{
    // Must come first, because only active groups are given memory below and this call activates
    // those with dynamic signals alone.
    TavoAcq_FinishRegister();
    LD.monValues = monitoringValues;
    const char* env = getenv("AcquisitionMemory");
    if (env == nullptr || *env == '\0') return 0;
    const char* p = env;
    while (*p != '\0') {
        long g = 0, s = 0;
        bool read = readInt(p, ',', g);
        if (!read || g < 0 || g >= TAVO_ACQ_HOST_GROUPS) {
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "AcqInit: Invalid acquisition group %d.", (int)g + 1);
            // Skip the rest of the pair: the group field when it was not a number, then the size.
            for (int field = read ? 1 : 2; field > 0 && *p != '\0'; --field) {
                const char* comma = strchr(p, ',');
                p = comma ? comma + 1 : p + strlen(p);
            }
            continue;
        }
        bool sizeOk = true;
        if (*p == ',' || *p == '\0') {
            // An empty size counts as 0 samples and is accepted, unlike a written 0.
            s = 0;
            if (*p == ',') ++p;
        } else if (bool number = readInt(p, ',', s); !number || s < 1) {
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "AcqInit: Invalid acquisition memory size (%d) for group %d.",
                           (int)s, (int)g + 1);
            sizeOk = false;
            // readInt moves p only when it succeeds, so text that is not a number is skipped here;
            // otherwise the loop would read it again as a group.
            if (!number) {
                const char* comma = strchr(p, ',');
                p = comma ? comma + 1 : p + strlen(p);
            }
        }
        // A pair for a group that is not registered is passed over without a message.
        if (sizeOk && LD.control[g].active) TavoAcqGroups_SetMemory(static_cast<int>(g), s);
    }
    return 0;
}

// Frees the lists and buffers of any group, host or file, and may be called again because release
// nulls each pointer. The shared frame block and the active flag are left as they are.
int TavoAcq_Close(int group)
{
    if (group < 0 || group >= TAVO_ACQ_GROUPS) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Cannot unregister acquisition group %d. Invalid group number.",
                       group + 1);
        return -1;
    }
    AcqControl& C = LD.control[group];
    // A file group holds its signal list too.
    if (C.signals != nullptr && TvVectPtrOutp == C.signals) TvVectPtrOutp = nullptr;
    // Has to follow the comparison above: once C.signals is null the match would fail, and
    // TvVectPtrOutp would keep the freed address.
    release(&C.signals);
    // Only host groups can own these lists, since TavoAcq_AllocateDynIds refuses higher numbers.
    if (group < TAVO_ACQ_HOST_GROUPS) {
        AcqParam& P = LD.param[group];
        release(&C.dynIdx);
        release(&P.listIdxDynSign);
        release(&C.ids);
        release(&P.listIdsDynSign);
    }
    release(&C.parkBuffer);
    release(&C.spareBuffer);
    return 0;
}

void TavoAcq_CloseAll(void)
{
    // Every group, not only the active ones: a group disabled during the run, or whose
    // registration failed half-way, still holds its buffers (Close frees what is there).
    for (int g = 0; g < TAVO_ACQ_GROUPS; ++g) TavoAcq_Close(g);
}

// Null selects SendCommrtExtraInfo. A replacement must return 0 on success and hand over a block
// that can be released with free.
static TavoAcqExchangeFn gExchange = nullptr;

void TavoAcq_SetExchange(TavoAcqExchangeFn fn) { gExchange = fn; }

// Sends one record describing this node's groups and applies the records gathered from the nodes.
// A record has a 6-byte head, with length and node in its first 4 bytes, then 8 bytes per group:
// registered, trigger connected, and the trigger offset at byte 4.
int TavoAcqGroups_Synchronize(void)
{
    if (nbSubSys == 1 || TavoAutoRunMode != 0) return 0;
    const size_t head = 6, size = head + TAVO_ACQ_SYNC_INFO_SIZE;
    uint8_t* own = static_cast<uint8_t*>(calloc(1, size));
    if (own == nullptr) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "TavoAcq_Init");
        return -1;
    }
    uint16_t len = TAVO_ACQ_SYNC_INFO_SIZE, node = TavoLogicalNode;
    memcpy(own, &len, 2);
    memcpy(own + 2, &node, 2);
    for (uint16_t i = 0; i < LD.registeredCount; ++i) {
        int g = LD.registered[i];
        // Entries are placed by group number, not by order of registration: group 2 starts at byte
        // 6 + 16 = 22.
        uint8_t* e = own + head + 8 * g;
        e[0] = 1;
        e[1] = static_cast<uint8_t>(LD.control[g].trigConnected != 0);
        // The offset is sent only with a connected trigger; receivers ignore it otherwise.
        int32_t off = e[1] ? LD.param[g].trig_offset : 0;
        memcpy(e + 4, &off, 4);
    }
    void* all = nullptr;
    int r = (gExchange ? gExchange : SendCommrtExtraInfo)(0, own, &all);
    free(own);
    if (r != 0 || all == nullptr) {
        free(all);
        return TAVO_ACQ_SYNC_E_EXCHANGE;
    }
    const uint8_t* p = static_cast<const uint8_t*>(all);
    uint16_t numNodes;
    // Read with memcpy because fields in this packed block need not be aligned.
    memcpy(&numNodes, p, 2);
    p += 2;
    int rc = 0;
    if (numNodes > RT_NUM_NODES) rc = -2;
    // Check every record before applying any, so a malformed answer changes nothing.
    const uint8_t* q = p;
    for (unsigned n = 0; rc == 0 && n < numNodes; ++n) {
        uint16_t infoLen;
        memcpy(&infoLen, q, 2);
        // A longer record is accepted and its extra bytes are stepped over, while a shorter one
        // could not hold an entry for every group.
        if (infoLen < TAVO_ACQ_SYNC_INFO_SIZE) rc = -2;
        q += head + infoLen;
    }
    if (rc != 0) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Acquisition groups cannot be synchronised: the answer gathered from the other partitions is malformed");
        free(all);
        return rc;
    }
    for (unsigned n = 0; n < numNodes; ++n) {
        uint16_t infoLen, from;
        memcpy(&infoLen, p, 2);
        memcpy(&from, p + 2, 2);
        const uint8_t* info = p + head;
        for (int g = 0; g < TAVO_ACQ_GROUPS; ++g) {
            const uint8_t* e = info + 8 * g;
            // Groups that this node has not registered are ignored even if others announce them.
            if (!e[0] || !LD.control[g].active) continue;
            // This node's own record must not mark its groups as shared.
            if (from != TavoLogicalNode) LD.control[g].shared = 1;
            // Takes over the offset from the node where the trigger is connected. If several
            // records claim it, the last one read stays.
            if (e[1]) memcpy(&LD.param[g].trig_offset, e + 4, 4);
        }
        p += head + infoLen;
    }
    free(all);
    return 0;
}

// Rebuilds the tables on every call, whatever its type, but hands out the address and size only
// for a transfer to the host with both outputs given.
int AcqStatic_cb_fct(TV_BLOB_CB_TYPE type, BlobType* data, BlobSize* size, BlobUsrPtr)
{
    for (int g = 0; g < TAVO_ACQ_HOST_GROUPS; ++g) {
        // Written for inactive groups too, so the table has one entry for each host group and its
        // index equals the group number.
        TvTrigNodeData[g] = TvTrigNodeRecord{0, TavoLogicalNode, static_cast<uint16_t>(g), 0};
        if (!LD.control[g].active) continue;
        const AcqParam& P = LD.param[g];
        if (P.trigSignal != nullptr) {
            TvTrigNodeData[g].hasTrigSignal = 1;
            TvTrigInfoData[g].trigSignal = P.trigSignal;
            TvTrigInfoData[g].trigLevel = P.trigLevel;
            TvTrigInfoData[g].trigOut = P.trigOut;
            TvTrigInfoData[g].trig_type = P.trig_type;
        }
        // Copied even without a trigger signal, since TavoAcqGroups_Synchronize may have set it
        // from another node.
        TvTrigInfoData[g].trig_offset = P.trig_offset;
    }
    if (type == SUBSYS_TO_HOST_CB && data != nullptr && size != nullptr) {
        *data = TvTrigNodeData;
        *size = TAVO_ACQ_TRIG_INFO_SIZE;
    }
    return 0;
}

}  // extern "C"
