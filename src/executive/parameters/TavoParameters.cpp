// Parameters and signals from the host (hosts clients 1 and 4).
#include "executive/parameters/TavoParameters.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExternal.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoModelLink.h"
#include "executive/TavoPrint.h"
#include "executive/TavoStatusExchange.h"
#include "executive/TavoSysReply.h"

#define PA_INFO(level, ...) TAVO_PRINT_LEVEL((level), TAVO_TRACE_INFO, __VA_ARGS__)
#define PA_WARN(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, __VA_ARGS__)
#define PA_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

// The model and its services are the generated partition's (TavoModelLink.h): a program without a
// model (a tool, a benchmark) runs on the empty table, and the model-dependent requests then do
// nothing.

namespace {

constexpr int kParamReplyData = 47;
constexpr int kParamTextOffset = 55;
constexpr int kSignalsReplyData = 41;
static_assert(sizeof(void*) == 8, "a signal's address waits in its 8-byte value slot");

struct ParameterState {
    char* reply = nullptr;
    size_t replySize = 0;
    size_t recordSize = 0;
    int feedbackSent = 1;
    int refused = 0;
    int refusedOnArrival = 0;
    CS_Connection conn{};
};
ParameterState parameter;

CS_Connection signals{};
char* gSignalsReply = nullptr;
int gSignalsReplyValues = 0;

size_t recordCapacity() { return 12u * static_cast<size_t>(TavoNumParamsValues > 0 ? TavoNumParamsValues : 0); }

template <typename T> T readAt(const char* p, size_t off)
{
    T v;
    memcpy(&v, p + off, sizeof v);
    return v;
}

void prepareFrames(Client_Server* R, int id)
{
    R->id = id;
    R->multi_buffer = 0;
    for (int i = 0; i < R->nb_frames && i < 2; ++i) {
        R->frame[i].frame_id = i;
        R->frame[i].type = 0;
        R->frame[i].actualDataSize = R->frame[i].maxDataSize;
    }
}

CS_REPLY* paramReply() { return reinterpret_cast<CS_REPLY*>(parameter.reply); }

// Checks a set request against its data length and the receive record; the number of values its
// entries consume must not exceed the values it carries. 0, or the refusal's text.
const char* checkSetRequest(const char* in, int32_t dataLen, int32_t* pN, int32_t* pV)
{
    if (dataLen < TAVO_PARAM_HEADER_SIZE) return "Parameter request shorter than its header.";
    int32_t n = readAt<int32_t>(in, 6), v = readAt<int32_t>(in, 10);
    if (n < 0 || v < 0) return "Parameter request with a negative count.";
    // The master orders the change once that many partitions announced it: more than the grid has
    // would never be reached, and the change would wait unanswered.
    if (readAt<int32_t>(in, 2) > (nbSubSys > 1 ? nbSubSys : 1)) return "Parameter request for more partitions than the model has.";
    uint64_t arrays = 8ull * static_cast<uint64_t>(n) + 8ull * static_cast<uint64_t>(v);
    if (arrays > recordCapacity()) return "Parameter request larger than the parameter record.";
    if (TAVO_PARAM_HEADER_SIZE + arrays > static_cast<uint64_t>(dataLen))
        return "Parameter request shorter than its counts.";
    uint64_t used = 0;
    for (int32_t k = 0; k < n; ++k) {
        int32_t p = readAt<int32_t>(in, TAVO_PARAM_HEADER_SIZE + 4u * k);
        uint32_t c = readAt<uint32_t>(in, TAVO_PARAM_HEADER_SIZE + 4u * n + 4u * k);
        if (p < 0) return "Parameter request with a negative position.";
        used += c <= 1 ? 1u : c;
    }
    if (used > static_cast<uint64_t>(v)) return "Parameter request uses more values than it carries.";
    *pN = n;
    *pV = v;
    return nullptr;
}

// The position and the element count of entry k of the positions and counts at `d` (n entries):
// a count of 0 or 1 writes one value.
int32_t entryPosition(const char* d, int32_t k) { return readAt<int32_t>(d, 4u * k); }
uint32_t entryCount(const char* d, int32_t n, int32_t k)
{
    const uint32_t c = readAt<uint32_t>(d, 4u * n + 4u * k);
    return c <= 1 ? 1u : c;
}

// Checks every entry against the model's parameter structure: the index of the first entry that
// lies outside it (or, with no structure, 0), or -1 when all lie inside. `*pSize` gets its size.
int32_t entryOutsideModel(void* model, const char* d, int32_t n, int64_t* pSize)
{
    const bool hasModel = model != nullptr && TavoModel()->getDefaultParam != nullptr && TavoModel()->getNumBlockParams != nullptr &&
                          TavoModel()->getDefaultParam(model) != nullptr;
    *pSize = hasModel ? TavoModel()->getNumBlockParams(model) : 0;
    for (int32_t k = 0; k < n; ++k)
        if (!hasModel || entryPosition(d, k) < 0 || entryPosition(d, k) + static_cast<int64_t>(entryCount(d, n, k)) > *pSize)
            return k;
    return -1;
}

// The refusal's text for the entry `k` that lies outside the model's `size` parameter values; the
// entry is said in the partition's output.
const char* outsideRefusal(const char* d, int32_t n, int32_t k, int64_t size)
{
    PA_ERROR("Parameters: entry %d (position %d, %u elements) is outside the %lld parameter values", k,
             entryPosition(d, k), entryCount(d, n, k), static_cast<long long>(size));
    return "Parameter change refused: an entry lies outside the model's parameters.";
}

// Answers a set request at once (the master only: a slave's answer is the master's).
void answerSet(short status, const char* text)
{
    if (parameter.reply == nullptr) return;
    paramReply()->cmdCode = TAVO_PARAM_SET;
    parameter.feedbackSent = 0;
    TavoParameter_Feedback(TAVO_PARAM_SET, status, text);
}

unsigned paramField(const Union_Status* w) { return TavoStatusField(w, TAVO_STATUS_PARAM_SHIFT, 3u); }

// The parameter field of the word this partition sends (1 received, 2 ordered, 3 applied).
unsigned sentParamField() { return paramField(&StatusRequest); }

// Whether the change under way is still being carried out: ordered and not yet applied here, or
// applied here while the master has not ended it (a slave's master still shows it ordered or
// applied). A request taking its place then would be applied by some partitions and not others,
// and the change would never end. A slave that applied the change and whose master has ended it
// (0) or already holds the next one (1) takes the next one.
bool changeUnderWay()
{
    const unsigned own = sentParamField();
    if (own == TAVO_PARAM_CHANGE_APPLY) return true;
    if (own != TAVO_PARAM_CHANGE_APPLIED) return false;
    if (TavoMaster != 0) return true;
    const unsigned master = memRT != nullptr && memRT->ListNodeMaster[0] >= 1 && memRT->ListNodeMaster[1] < RT_NUM_NODES
                                ? paramField(&RecvStatus[memRT->ListNodeMaster[1]])
                                : unsigned{TAVO_PARAM_CHANGE_NONE};
    return master == TAVO_PARAM_CHANGE_APPLY || master == TAVO_PARAM_CHANGE_APPLIED;
}

} // namespace

extern "C" {

ParamStructDataLocal* pTavoRecvParameterData = nullptr;
TavoSignalsGroupEntry TavoSignalsGroupTable[TAVO_SIGNALS_GROUP_ENTRIES];
int TavoSignalsGroupCount = 0;
TavoRecvSimulinkStruct TavoRecvSimulinkData;

int TavoParameter_Init(void)
{
    parameter.feedbackSent = 1;
    parameter.refused = parameter.refusedOnArrival = 0;
    PA_INFO(DEB_INIT_LEVEL, "Parameters Init: subsystem has %lu values (%d), %lu pages.\n",
            static_cast<unsigned long>(TavoNumParamsValues), 0, static_cast<unsigned long>(TavoNumParamsPages));
    TavoParameter_Close();
    parameter.replySize = static_cast<size_t>(TavoNumParamsValues > 0 ? TavoNumParamsValues : 0) * 16 + 567;
    parameter.reply = static_cast<char*>(calloc(1, parameter.replySize));
    if (parameter.reply == nullptr) {
        PA_ERROR("TavoParameter_Init : error allocating %d bytes of memory for send parameter.",
                 static_cast<int>(parameter.replySize));
        return TAVO_PARAM_E_NO_MEMORY;
    }
    parameter.recordSize = recordCapacity() + offsetof(ParamStructDataLocal, data);
    pTavoRecvParameterData = static_cast<ParamStructDataLocal*>(calloc(1, parameter.recordSize));
    if (pTavoRecvParameterData == nullptr) {
        PA_ERROR("TavoParameter_Init : error allocating %d bytes of memory for recv parameter",
                 static_cast<int>(parameter.recordSize));
        TavoParameter_Close();
        return TAVO_PARAM_E_NO_MEMORY;
    }
    pTavoRecvParameterData->partitions = TAVO_PARAM_NONE_HELD;
    memset(&parameter.conn, 0, sizeof parameter.conn);
    parameter.conn.id = CS_CLIENT_PARAMS;
    parameter.conn.nb_frames = 1;
    parameter.conn.buffer_size = parameter.replySize * static_cast<size_t>(CS_CLIENT_MAX_QUEUE[CS_CLIENT_PARAMS]);
    int rc = CS_Register(0, 0, &parameter.conn, 1);
    if (rc != 0) {
        PA_ERROR("TavoParameter_Init : error %d registering", rc);
        memset(&parameter.conn, 0, sizeof parameter.conn);
        return rc;
    }
    prepareFrames(parameter.conn.mem, CS_CLIENT_PARAMS);
    TavoHostRequest_RegisterHandler(TAVO_HOST_CLIENT_PARAMS, TavoParameter_Recv, pTavoRecvParameterData);
    return 0;
}

int TavoParameter_Recv(void* record, void* request, int32_t dataLen)
{
    ParamStructDataLocal* rec = static_cast<ParamStructDataLocal*>(record);
    if (request == nullptr || rec == nullptr || dataLen < 2) {
        PA_ERROR("Please report parameter recv error 1");
        return -1;
    }
    const char* in = static_cast<const char*>(request);
    uint16_t code = readAt<uint16_t>(in, 0);
    if (code == TAVO_PARAM_GET) {
        if (dataLen < 18) {
            PA_ERROR("Parameters: read request of %d bytes is too short", dataLen);
            return -1;
        }
        return TavoReturnParams_Values(readAt<uint32_t>(in, 2), readAt<uint32_t>(in, 14));
    }
    if (code != TAVO_PARAM_SET) {
        PA_ERROR("Parameters: received invalid code %d", code);
        return -1;
    }
    int32_t n = 0, v = 0;
    const char* refusal = checkSetRequest(in, dataLen, &n, &v);
    bool outside = false;
    if (refusal == nullptr && n > 0) {
        // Every partition checks its entries against its parameters before it announces the change:
        // the change is ordered only once every partition has announced it, so one that would
        // refuse it at its apply, after others applied theirs, never exists.
        int64_t size = 0;
        const int32_t k = entryOutsideModel(pRtModel, in + TAVO_PARAM_HEADER_SIZE, n, &size);
        if (k >= 0) refusal = outsideRefusal(in + TAVO_PARAM_HEADER_SIZE, n, k, size);
        outside = k >= 0;
    }
    const bool underWay = changeUnderWay();
    if (refusal == nullptr && underWay)
        refusal = "Parameter change refused: the previous change is still being applied; send it again once that one is answered.";
    if (refusal != nullptr) {
        PA_ERROR("Parameters: %s", refusal);
        if (outside && !underWay) {
            // The change this request belongs to is refused on every partition: the part held
            // here of an earlier, unordered change is dropped with it (the host's later request
            // stands in its place), and the status merge tells the other partitions.
            if ((parameterCommand != 0 || sentParamField() == TAVO_PARAM_CHANGE_RECEIVED) && rec->entries > 0)
                answerSet(TAVO_PARAM_E_REFUSED, "Parameter change replaced by a later request before it was applied.");
            rec->entries = rec->values = 0;
            rec->partitions = TAVO_PARAM_NONE_HELD;
            parameterCommand = 0;
            parameter.refusedOnArrival = 1;
            // The master's answer is this one: the end of the change it shows gives no second.
            if (TavoMaster != 0) parameter.refused = 1;
        }
        answerSet(TAVO_PARAM_E_REFUSED, refusal);
        return -1;
    }
    if (n == 0) {
        // Nothing to change: the held change (if any) stays, and the host has its answer.
        answerSet(0, "No parameter to update: the request has no entries.");
        return 0;
    }
    // A change announced but not yet ordered is replaced: no partition has applied it, and the
    // host hears that it was not.
    if ((parameterCommand != 0 || sentParamField() == TAVO_PARAM_CHANGE_RECEIVED) && rec->entries > 0)
        answerSet(TAVO_PARAM_E_REFUSED, "Parameter change replaced by a later request before it was applied.");
    rec->code = code;
    // A request naming no partition is this partition's alone.
    rec->partitions = readAt<int32_t>(in, 2) > 1 ? readAt<int32_t>(in, 2) : 1;
    rec->entries = n;
    rec->values = v;
    rec->page = readAt<int32_t>(in, 14);
    rec->pPositions = reinterpret_cast<int32_t*>(rec->data);
    rec->pCounts = reinterpret_cast<uint32_t*>(rec->data + 4u * n);
    rec->pValues = reinterpret_cast<double*>(rec->data + 8u * n);
    memcpy(rec->data, in + TAVO_PARAM_HEADER_SIZE, 8u * n + 8u * v);
    parameterCommand = 1;
    parameter.refused = 0;
    parameter.refusedOnArrival = 0;
    if (parameter.reply != nullptr) paramReply()->cmdCode = TAVO_PARAM_SET;
    parameter.feedbackSent = 0;
    return 0;
}

int TavoParameter_Update(void* model)
{
    ParamStructDataLocal* rec = pTavoRecvParameterData;
    // Applied only once written: the base rate of a multitasking model applies the change, and the
    // communication thread then announces it and may end it (and clear the record).
    struct Applied {
        ~Applied() { __atomic_store_n(&statusParam, TAVO_PARAM_CHANGE_APPLIED, __ATOMIC_RELEASE); }
    } applied;
    if (rec == nullptr) return TAVO_PARAM_CHANGE_APPLIED;
    const int32_t n = rec->entries;
    const char* d = rec->data;
    // All entries are checked before any is written: a change is applied whole or not at all.
    int64_t size = 0;
    const int32_t bad = entryOutsideModel(model, d, n, &size);
    if (bad >= 0) {
        TavoParameter_Feedback(paramReply() ? paramReply()->cmdCode : static_cast<short>(TAVO_PARAM_SET),
                               TAVO_PARAM_E_REFUSED, outsideRefusal(d, n, bad, size));
        parameter.refused = 1;
        return TAVO_PARAM_E_REFUSED;
    }
    double* P = n > 0 ? static_cast<double*>(TavoModel()->getDefaultParam(model)) : nullptr;
    size_t next = 8u * n;
    for (int32_t k = 0; k < n; ++k) {
        memcpy(&P[entryPosition(d, k)], d + next, 8u * entryCount(d, n, k));
        next += 8u * entryCount(d, n, k);
    }
    PA_INFO(ALWAYS_LEVEL, " [%.0f]: %d parameter(s) updated.", TavoReadActualStep(), n);
    return TAVO_PARAM_CHANGE_APPLIED;
}

int TavoParameter_TakeRefusal(void)
{
    // The change has ended here (the end cleared the record): until the next request this partition
    // holds none, and the announcements of others alone order nothing.
    if (pTavoRecvParameterData != nullptr && pTavoRecvParameterData->entries == 0)
        pTavoRecvParameterData->partitions = TAVO_PARAM_NONE_HELD;
    const int r = parameter.refused;
    parameter.refused = 0;
    return r;
}

int TavoParameter_RefusedOnArrival(void) { return parameter.refusedOnArrival; }

void TavoParameter_Abandon(void)
{
    ParamStructDataLocal* rec = pTavoRecvParameterData;
    if (rec != nullptr) {
        rec->entries = rec->values = 0;
        rec->partitions = TAVO_PARAM_NONE_HELD;
    }
    parameterCommand = 0;
    parameter.refusedOnArrival = 0;
}

int TavoParameters_Update(void* callback, void* model)
{
    if (callback == nullptr || model == nullptr || TavoModel()->getT == nullptr || TavoModel()->updateRealTimeParameters == nullptr ||
        TavoModel()->getFixedStepSize == nullptr)
        return 0;
    uint64_t t = static_cast<uint64_t>(TavoModel()->getT(model) * 1e6);
    uint64_t d = static_cast<uint64_t>(TavoModel()->getFixedStepSize(model) * 1e6);
    uint64_t next = t + d;
    return TavoModel()->updateRealTimeParameters(callback, &next);
}

int TavoParameter_Feedback(short cmdCode, short status, const char* text)
{
    if (!TavoMaster || parameter.reply == nullptr) return 0;
    CS_REPLY* r = paramReply();
    r->clientId = CS_CLIENT_PARAMS;
    r->cmdCode = cmdCode;
    r->status = status;
    size_t len = text != nullptr ? strlen(text) : 0;
    size_t room = parameter.replySize - kParamTextOffset - 2;
    if (len > room) len = room;
    r->msgLen = text != nullptr ? static_cast<int32_t>(len + 1) : 0;
    r->totalLen = r->msgLen + kParamTextOffset;
    r->nbSubsys = 1;
    r->bLastPacket = 1;
    if (text != nullptr) memcpy(parameter.reply + kParamTextOffset, text, len);
    parameter.reply[kParamTextOffset + len] = 0;
    parameter.reply[r->totalLen] = 0;
    if (parameter.feedbackSent == 0) {
        parameter.feedbackSent = 1;
        r->cmdInst = 0;
        PA_INFO(DEB_INIT_LEVEL, "Sending feedback request for parameters (cmd %d)", cmdCode);
    }
    if (parameter.conn.mem != nullptr) parameter.conn.mem->currentFrame = 0;
    return CS_RequestSendData(r, &parameter.conn);
}

int TavoReturnParams_Values(unsigned partitions, unsigned page)
{
    if (parameter.reply == nullptr) return CS_E_NO_FRAME;
    CS_REPLY* r = paramReply();
    memset(parameter.reply, 0, kParamReplyData);
    r->cmdCode = TAVO_PARAM_GET;
    r->cmdInst = 0;
    r->status = 0;
    r->clientId = CS_CLIENT_PARAMS;
    r->bLastPacket = 1;
    r->logicalId = static_cast<int16_t>(TavoLogicalNode);
    r->nbSubsys = static_cast<int16_t>(partitions);
    const unsigned pages = static_cast<unsigned>(TavoNumParamsPages);
    unsigned values = static_cast<unsigned>(TavoNumParamsValues), first = 0;
    if (pages < 2) {
        PA_INFO(DEB_INIT_LEVEL, "Retrieve param: sending all params (%lu values)", static_cast<unsigned long>(values));
    } else if (page < pages - 1) {  // not page + 1, which wraps for a page of 0xFFFFFFFF
        first = page * values;
        PA_INFO(DEB_INIT_LEVEL, "Retrieve param: sending page %lu / %lu, %lu values", page + 1ul,
                static_cast<unsigned long>(pages), static_cast<unsigned long>(values));
    } else {
        first = (pages - 1) * values;
        // A count that is a whole number of pages leaves no remainder: its last page is a full one.
        if (TavoNumParamsLastPageValues > 0) values = static_cast<unsigned>(TavoNumParamsLastPageValues);
        PA_INFO(DEB_INIT_LEVEL, "Retrieve param: sending last page (%lu/%lu), %lu values",
                static_cast<unsigned long>(pages), static_cast<unsigned long>(pages), static_cast<unsigned long>(values));
    }
    if (values > static_cast<unsigned>(TavoNumParamsValues)) values = static_cast<unsigned>(TavoNumParamsValues);
    r->u.parameterReply.numValues = static_cast<uint16_t>(values);
    r->u.parameterReply.numPages = static_cast<uint16_t>(pages);
    r->u.parameterReply.totalValues = TavoModel()->getTotalNumParameters != nullptr ? TavoModel()->getTotalNumParameters() : 0;
    if (TavoModel()->copyParametersWithIdAndIndex != nullptr)
        TavoModel()->copyParametersWithIdAndIndex(parameter.reply + kParamReplyData, values, first);
    else
        memset(parameter.reply + kParamReplyData, 0, 16u * values);
    r->msgLen = 0;
    r->totalLen = static_cast<int32_t>(16u * values + kParamReplyData);
    PA_INFO(DEB_INIT_LEVEL, "Sending feedback request for parameters (cmd %d)", TAVO_PARAM_GET);
    if (parameter.conn.mem != nullptr) parameter.conn.mem->currentFrame = 0;
    return CS_RequestSendData(r, &parameter.conn);
}

void TavoParameter_Close(void)
{
    free(parameter.reply);
    parameter.reply = nullptr;
    free(pTavoRecvParameterData);
    pTavoRecvParameterData = nullptr;
}

void TavoParameter_Free(void)
{
    TavoParameter_Close();
    free(gSignalsReply);
    gSignalsReply = nullptr;
    memset(&parameter.conn, 0, sizeof parameter.conn);
    memset(&signals, 0, sizeof signals);
}

// ---- Signals ----

int TavoSignals_RegisterGroup(const double* const* sigs, int numSignals, int groupIndex)
{
    if (TavoSignalsGroupCount >= TAVO_SIGNALS_GROUP_ENTRIES || numSignals < 0) return -1;
    TavoSignalsGroupEntry& e = TavoSignalsGroupTable[TavoSignalsGroupCount++];
    e.isInit = 1;
    e.nbSignals = static_cast<uint32_t>(numSignals);
    e.pSignals = sigs;
    e.groupId = groupIndex;
    return 0;
}

int TavoSignals_Register(int sizeBytes)
{
    if (sizeBytes < 0) {
        PA_ERROR("TavoSignals_Register: error, received %d as number of bytes of data.", sizeBytes);
        return -1;
    }
    return 0;
}

int TavoSignals_Alloc(void)
{
    free(gSignalsReply);
    gSignalsReplyValues = g_signalsMaxValuesCnt > 0 ? g_signalsMaxValuesCnt : 0;
    const size_t replySize = 8u * static_cast<size_t>(gSignalsReplyValues) + 561;
    gSignalsReply = static_cast<char*>(calloc(1, replySize));
    if (gSignalsReply == nullptr) return TAVO_SIGNALS_E_NO_MEMORY;
    memset(&signals, 0, sizeof signals);
    signals.id = CS_CLIENT_SIGNALS;
    signals.nb_frames = 1;
    signals.buffer_size = replySize * static_cast<size_t>(CS_CLIENT_MAX_QUEUE[CS_CLIENT_SIGNALS]);
    int rc = CS_Register(0, 0, &signals, 1);
    if (rc != 0) {
        PA_ERROR("TavoSignals_Alloc : error %d registering", rc);
        memset(&signals, 0, sizeof signals);
        return rc;
    }
    prepareFrames(signals.mem, CS_CLIENT_SIGNALS);
    PA_INFO(DEB_INIT_LEVEL, "ReturnSignalsInit, id %d, maxNbSignals %d, buf size %d", signals.id,
            g_signalsMaxValuesCnt / 8, static_cast<int>(signals.buffer_size));
    PA_INFO(DEB_INIT_LEVEL, "ReturnSignalsInit, frame %d, actualDataSize %d", 0, signals.mem->frame[0].actualDataSize);
    TavoHostRequest_RegisterHandler(TAVO_HOST_CLIENT_SIGNALS, TavoReturnSignals_Recv, &TavoRecvSimulinkData);
    return 0;
}

namespace {

constexpr int kSignalsTextOffset = 49;  // behind the signals reply record

void fillSignalsReply(CS_REPLY* r, int code, int16_t status)
{
    r->clientId = CS_CLIENT_SIGNALS;
    r->bLastPacket = 1;
    r->cmdCode = static_cast<int16_t>(code);
    r->cmdInst = 0;
    r->status = status;
    r->logicalId = static_cast<int16_t>(TavoLogicalNode);
    r->nbSubsys = 1;
    r->msgLen = 0;
}

int postSignals(int code, int count)
{
    CS_REPLY* r = reinterpret_cast<CS_REPLY*>(gSignalsReply);
    fillSignalsReply(r, code, 0);
    r->u.signalsReply.numSignals = static_cast<uint16_t>(count);
    r->totalLen = code == TAVO_SIGNALS_READ_COUNT || count == 0 ? kSignalsTextOffset : 8 * count + kSignalsReplyData;
    PA_INFO(DEB_RUN_LEVEL, "Sending feedback request for signals (cmd %d)", code);
    return CS_RequestSendData(r, &signals);
}

// Refuses a signal request: the reason in the partition's output and, for a read (the host waits
// for its reply), a reply of status 22 that carries no value and the reason. -1.
__attribute__((format(printf, 2, 3))) int refuseSignals(int code, const char* fmt, ...)
{
    char text[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    PA_ERROR("Signals: %s", text);
    if (code == TAVO_SIGNALS_WRITE || code < TAVO_SIGNALS_WRITE || code > TAVO_SIGNALS_READ_MODEL || gSignalsReply == nullptr)
        return -1;
    CS_REPLY* r = reinterpret_cast<CS_REPLY*>(gSignalsReply);
    fillSignalsReply(r, code, TAVO_SIGNALS_E_REFUSED);
    r->u.signalsReply.numSignals = 0;
    const size_t len = strlen(text);
    memcpy(gSignalsReply + kSignalsTextOffset, text, len + 1);
    r->msgLen = static_cast<int32_t>(len + 1);
    r->totalLen = kSignalsTextOffset + r->msgLen;
    CS_RequestSendData(r, &signals);
    return -1;
}

char* replyValue(int i) { return gSignalsReply + kSignalsReplyData + 8u * i; }

bool blockReady(const TavoRecvSimulinkStruct* b) { return b->enabled != 0 && b->buffer != nullptr && b->width > 0; }

// The value of signal `s` (1-based) of the acquisition group with index `g`, or NULL.
const double* groupSignal(int32_t s, int32_t g)
{
    for (int e = 0; e < TavoSignalsGroupCount; ++e) {
        const TavoSignalsGroupEntry& t = TavoSignalsGroupTable[e];
        if (t.groupId == g && t.isInit && t.pSignals != nullptr && s >= 1 && static_cast<uint32_t>(s) <= t.nbSignals &&
            t.pSignals[s - 1] != nullptr)
            return t.pSignals[s - 1];
    }
    return nullptr;
}

} // namespace

int TavoReturnSignals_Recv(void* table, void* request, int32_t dataLen)
{
    TavoRecvSimulinkStruct* block = table != nullptr ? static_cast<TavoRecvSimulinkStruct*>(table) : &TavoRecvSimulinkData;
    if (request == nullptr || dataLen < 2) return refuseSignals(0, "request of %d bytes refused", dataLen);
    const char* in = static_cast<const char*>(request);
    const uint16_t code = readAt<uint16_t>(in, 0);
    if (code < TAVO_SIGNALS_WRITE || code > TAVO_SIGNALS_READ_MODEL) return refuseSignals(code, "received invalid code %d", code);
    if (gSignalsReply == nullptr && code != TAVO_SIGNALS_WRITE) return refuseSignals(code, "not initialized");
    int n = 0;
    if (code == TAVO_SIGNALS_WRITE || code == TAVO_SIGNALS_READ_GROUPS || code == TAVO_SIGNALS_READ_MODEL) {
        const int entrySize = code == TAVO_SIGNALS_WRITE ? 16 : 8;
        if (dataLen < 8) return refuseSignals(code, "request %d of %d bytes has no entry count", code, dataLen);
        n = readAt<uint16_t>(in, 4);
        if (8 + static_cast<int64_t>(n) * entrySize > dataLen)
            return refuseSignals(code, "request %d holds %d entries in %d bytes", code, n, dataLen);
        if (code != TAVO_SIGNALS_WRITE && n > gSignalsReplyValues)
            return refuseSignals(code, "request %d asks for %d values, at most %d", code, n, gSignalsReplyValues);
    }
    switch (code) {
    case TAVO_SIGNALS_WRITE: {
        if (!blockReady(block)) return refuseSignals(code, "RECV_Param icon parameters invalid");
        if (readAt<uint16_t>(in, 6) != static_cast<uint16_t>(n * 16 + 4)) return refuseSignals(code, "RECV_Param DATA FORMAT ERROR");
        // One line per request, however many of its entries miss: a request must not flood the
        // prints (the host's print ring drops prints beyond its room).
        int ignored = 0, firstPos = 0;
        double firstValue = 0.0;
        for (int k = 0; k < n; ++k) {
            int32_t pos = readAt<int32_t>(in, 8u + 16u * k + 4);
            double v = readAt<double>(in, 8u + 16u * k + 8);
            if (pos >= 0 && pos < block->width) {
                block->buffer[pos] = v;
            } else if (ignored++ == 0) {
                firstPos = pos;
                firstValue = v;
            }
        }
        if (ignored == 1)
            PA_WARN("Ignoring received signal (%lf) at position %d. Does not exist.", firstValue, firstPos);
        else if (ignored > 1)
            PA_WARN("Ignoring %d received signals at positions that do not exist (the first: %lf at position %d).", ignored,
                    firstValue, firstPos);
        PA_INFO(DEB_RUN_LEVEL, "Done updating %d signals.", n);
        return 0;
    }
    case TAVO_SIGNALS_READ_BLOCK: {
        int count = blockReady(block) ? block->width : 0;
        if (count > gSignalsReplyValues) count = gSignalsReplyValues;
        PA_INFO(DEB_RUN_LEVEL, "ReturnSignalsReq, %d signals", count);
        if (count > 0) memcpy(replyValue(0), block->buffer, 8u * count);
        return postSignals(code, count);
    }
    case TAVO_SIGNALS_READ_COUNT: {
        int count = blockReady(block) ? block->width : 0;
        PA_INFO(DEB_RUN_LEVEL, "ReturnNumSignalsReq, %d signals", count);
        return postSignals(code, count);
    }
    case TAVO_SIGNALS_READ_GROUPS:
    default: { // model signals
        PA_INFO(DEB_RUN_LEVEL, "ReturnSignalsReq %d, %d signals, acquisition group count %d", code, n, TavoSignalsGroupCount);
        // Every signal is looked up before any value is written (the addresses wait in the value
        // slots): a signal that does not exist refuses the request, never answers as a value.
        int missing = 0, first = 0;
        for (int k = 0; k < n; ++k) {
            const uint32_t a = readAt<uint32_t>(in, 8u + 8u * k), b = readAt<uint32_t>(in, 8u + 8u * k + 4);
            const void* p = code == TAVO_SIGNALS_READ_GROUPS ? groupSignal(static_cast<int32_t>(a), static_cast<int32_t>(b))
                            : TavoModel()->getSignalAddress != nullptr ? TavoModel()->getSignalAddress(a, b)
                                                             : nullptr;
            memcpy(replyValue(k), &p, sizeof p);
            if (p == nullptr && missing++ == 0) first = k;
        }
        if (missing > 0) {
            const int32_t a = readAt<int32_t>(in, 8u + 8u * first), b = readAt<int32_t>(in, 8u + 8u * first + 4);
            if (code == TAVO_SIGNALS_READ_GROUPS)
                return refuseSignals(code, "signal %d of acquisition group %d does not exist (%d of the %d signals asked for do not)",
                                     a, b, missing, n);
            return refuseSignals(code, "signal %u element %u does not exist (%d of the %d signals asked for do not)",
                                 static_cast<uint32_t>(a), static_cast<uint32_t>(b), missing, n);
        }
        for (int k = 0; k < n; ++k) {
            const double* p;
            memcpy(&p, replyValue(k), sizeof p);
            memcpy(replyValue(k), p, 8);
        }
        return postSignals(code, n);
    }
    }
}

} // extern "C"
