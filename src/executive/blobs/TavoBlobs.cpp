// Blobs: the callback registry, the client-5 request handler, the replies and the blob field of
// the status word.
#include "executive/blobs/TavoBlobs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSysReply.h"

#define BL_INFO(level, ...) TAVO_PRINT_LEVEL((level), TAVO_TRACE_INFO, __VA_ARGS__)
#define BL_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

namespace {

// One registration. The cell holds its own copy of the id, cut to 255 characters and a NUL, while
// pUsr is only handed back to the callback: TavoBlobs_Reset frees the cell and leaves pUsr alone.
struct BlobCBListCell {
    BlobId id;
    BlobFunc_CB func;
    BlobUsrPtr pUsr;
    BlobCBListCell* pNext;
};

BlobCBListCell* g_pHead = nullptr;
// A non-null mem marks a live registration. A failed registration, MemInit and Close zero the
// whole record so that the next set-up starts afresh.
CS_Connection gBlobConn;
// One reply record, sized at set-up for the largest reply (a full blob or the whole id list), so
// that no reply is built on the stack or allocated while the model runs.
char* gReply = nullptr;
size_t gReplySize = 0;

constexpr int kBlobBaseBufferSize = 66092;
// A status text starts here, so this is also the whole length of a reply without text.
constexpr int kReplyTextOffset = 40;
// Blob bytes and the id list start here: a 5-byte blob makes a reply of 43 + 5 = 48 bytes.
constexpr int kReplyBlobOffset = 43;

const char kNoCallback[] = "No function registered for this blob id.";
const char kNoBlob[] = "The registered callback function did not return any blob.";

BlobCBListCell* findCell(const char* id)
{
    for (BlobCBListCell* c = g_pHead; c != nullptr; c = c->pNext)
        if (strncmp(c->id, id, TAVO_BLOB_ID_SIZE) == 0) return c;
    return nullptr;
}

int cycleNow() { return static_cast<int>(TavoReadActualStep()); }

// Bytes the largest reply can need. Up to 256 ids the list takes no more than the 65536 bytes of a
// full blob, and the base size covers both; 257 ids take 65792 bytes, so the size grows to 65792 +
// 555 = 66347.
size_t connectionSize(unsigned ids)
{
    size_t listBytes = static_cast<size_t>(ids) * TAVO_BLOB_ID_SIZE;
    return listBytes > TAVO_BLOB_MAX_SIZE ? listBytes + 555 : kBlobBaseBufferSize;
}

// Registers the blob connection and its reply record when not done yet: 0, or the error.
int setUpConnection()
{
    // Each reply function calls this first, so the usual call ends here. Both are tested because a
    // reply needs the connection as well as the record.
    if (gBlobConn.mem != nullptr && gReply != nullptr) return 0;
    memset(&gBlobConn, 0, sizeof gBlobConn);
    gBlobConn.id = CS_CLIENT_BLOBS;
    gBlobConn.nb_frames = 1;
    // Sized from the count that TavoBlobs_MemInit fixed, not from the registry as it stands now.
    gBlobConn.buffer_size = connectionSize(static_cast<unsigned>(g_registeredIdCnt));
    int rc = CS_Register(0, 0, &gBlobConn, 1);
    if (rc != 0) {
        BL_ERROR("TavoBlobs_MemInit : error %d registering", rc);
        // Leaves mem null, so the next reply tries the registration again.
        memset(&gBlobConn, 0, sizeof gBlobConn);
        return rc;
    }
    Client_Server* R = gBlobConn.mem;
    R->multi_buffer = 0;
    R->frame[0].frame_id = 0;
    R->frame[0].type = 0;
    R->frame[0].actualDataSize = R->frame[0].maxDataSize;
    BL_INFO(DEB_INIT_LEVEL, "TavoBlobs_MemInit, frame %d, actualDataSize %d", 0, R->frame[0].actualDataSize);
    if (gReply == nullptr) {
        // As large as the buffer asked for the connection, so the one bound in startReply serves
        // for both.
        gReplySize = gBlobConn.buffer_size;
        gReply = static_cast<char*>(calloc(1, gReplySize));
        if (gReply == nullptr) {
            BL_ERROR("Error allocating %zu bytes for blobs", gReplySize);
            return TAVO_BLOB_E_NO_MEMORY;
        }
    }
    return 0;
}

// Wipes the shared record and fills the fields common to all blob replies; the caller adds its
// payload and calls post. A second call destroys the first reply, so only one can be in the
// making. Null means that totalLen does not fit. setUpConnection must have succeeded before.
CS_REPLY* startReply(int command, int status, int nbSubsys, size_t totalLen)
{
    if (totalLen > gReplySize) return nullptr;
    // Even a 40-byte reply clears the full CS_REPLY, so no field keeps a value from the reply
    // before it; msgLen, for one, is set only when there is a text.
    memset(gReply, 0, totalLen < sizeof(CS_REPLY) ? sizeof(CS_REPLY) : totalLen);
    CS_REPLY* r = reinterpret_cast<CS_REPLY*>(gReply);
    r->clientId = CS_CLIENT_BLOBS;
    r->bLastPacket = 1;
    r->cmdCode = static_cast<int16_t>(command);
    r->cmdInst = 0;
    r->status = static_cast<int16_t>(status);
    r->logicalId = static_cast<int16_t>(TavoLogicalNode);
    r->nbSubsys = static_cast<int16_t>(nbSubsys);
    r->totalLen = static_cast<int32_t>(totalLen);
    return r;
}

int post(CS_REPLY* r, int command)
{
    BL_INFO(DEB_INIT_LEVEL, "Sending feedback request for blobs (cmd %d)", command);
    return CS_RequestSendData(r, &gBlobConn);
}

// A status reply with an optional text; -1 when the connection cannot be set up.
int postStatus(int command, int nbSubsys, int status, const char* text)
{
    if (setUpConnection() != 0) {
        BL_ERROR("Blobs not initialized");
        return -1;
    }
    // The terminating NUL is sent and counted: a text of 40 characters gives msgLen 41 and
    // totalLen 81.
    size_t textLen = text != nullptr ? strlen(text) + 1 : 0;
    CS_REPLY* r = startReply(command, status, nbSubsys, kReplyTextOffset + textLen);
    if (r == nullptr) return -1;
    if (textLen != 0) {
        memcpy(gReply + kReplyTextOffset, text, textLen);
        r->msgLen = static_cast<int32_t>(textLen);
    }
    return post(r, command);
}

// The callback's own refusal (a push it would not take, a pull it could not give): the host hears
// it, with the callback's code as the status where it fits one.
int refusedByCallback(const BlobDataStruct* req, int result)
{
    // The status field of the reply has 16 bits. Code 12 goes out as 12, while -1 or 40000 becomes
    // TAVO_BLOB_E_REFUSED; the text keeps the callback's own number either way.
    const int status = result > 0 && result <= 32767 ? result : TAVO_BLOB_E_REFUSED;
    char text[200];
    snprintf(text, sizeof text, "The registered callback function refused the %s (code %d).",
             req->command == TAVO_BLOB_PUSH ? "blob" : "request", result);
    BL_ERROR("Blob %.64s: %s", req->id, text);
    TavoBlobs_Feedback(req->command, req->nbSubsys, status, text);
    return status;
}

// Runs the held request through its callback. Each way out passes through TavoBlobs_Feedback or
// TavoBlobs_ReplyToReqBlob, which set statusBlobs to TAVO_BLOB_REQ_DONE; a new path without that
// would leave the status exchange stuck at run.
int pushOrPull(BlobDataStruct* req)
{
    const int cmd = req->command;
    BL_INFO(DEB_INIT_LEVEL, "handling blob cmd %d at cycle %d (blob %s)", cmd, cycleNow(), req->id);
    // TavoBlobs_GetCallbackFromId writes nothing for an unknown id, so this null is what marks a
    // missing callback.
    BlobFunc_CB func = nullptr;
    BlobUsrPtr user = nullptr;
    TavoBlobs_GetCallbackFromId(req->id, &func, &user);
    if (func == nullptr) {
        BL_ERROR("Blob request reception: no callback registered for id %s", req->id);
        TavoBlobs_Feedback(cmd, req->nbSubsys, TAVO_BLOB_E_NOT_THERE, kNoCallback);
        return TAVO_BLOB_E_NOT_THERE;
    }
    if (cmd == TAVO_BLOB_PUSH) {
        // The callback gets pointers to local copies: it may change the pointer or the size
        // without altering the held request.
        BlobType data = req->data;
        BlobSize size = req->size;
        const int result = func(HOST_TO_SUBSYS_CB, &data, &size, user);
        if (result != 0) return refusedByCallback(req, result);
        TavoBlobs_Feedback(cmd, req->nbSubsys, 0, nullptr);
        return 0;
    }
    // Starting from null and 0, a callback that returns 0 but sets nothing is reported as giving
    // no blob.
    BlobType data = nullptr;
    BlobSize size = 0;
    const int result = func(SUBSYS_TO_HOST_CB, &data, &size, user);
    if (result != 0) return refusedByCallback(req, result);
    if (size > TAVO_BLOB_MAX_SIZE) {
        char text[128];
        snprintf(text, sizeof text, "Requested blob is too big (%u bytes). Maximum size is %d", size,
                 TAVO_BLOB_MAX_SIZE);
        TavoBlobs_Feedback(cmd, req->nbSubsys, TAVO_BLOB_E_TOO_BIG, text);
        return TAVO_BLOB_E_TOO_BIG;
    }
    if (data == nullptr || size == 0) {
        TavoBlobs_Feedback(cmd, req->nbSubsys, TAVO_BLOB_E_NOT_THERE, kNoBlob);
        return TAVO_BLOB_E_NOT_THERE;
    }
    // The bytes are copied into the reply record, so the callback's memory is not read after this
    // call.
    TavoBlobs_ReplyToReqBlob(data, size, req->nbSubsys);
    return 0;
}

} // namespace

extern "C" {

BlobDataStruct* pTavoRecvBlobsData = nullptr;
int g_registeredIdCnt = 0;

// Appends at the tail, so the list keeps the order of registration, which is also the order in
// which the host receives the ids.
int TavoBlobs_RegisterCallback(const char* id, BlobFunc_CB cbfunc, BlobUsrPtr pUsr)
{
    if (id == nullptr) return TAVO_BLOB_E_REFUSED;
    BlobCBListCell* old = findCell(id);
    if (old != nullptr && old->func != nullptr) return TAVO_BLOB_E_REFUSED;
    BlobCBListCell* cell = static_cast<BlobCBListCell*>(calloc(1, sizeof(BlobCBListCell)));
    if (cell == nullptr) return TAVO_BLOB_E_NO_MEMORY;
    // calloc zeroed the cell, so the id keeps its closing NUL after at most 255 copied characters,
    // and pNext is already null to end the list.
    strncpy(cell->id, id, TAVO_BLOB_ID_SIZE - 1);
    cell->func = cbfunc;
    cell->pUsr = pUsr;
    BlobCBListCell** tail = &g_pHead;
    while (*tail != nullptr) tail = &(*tail)->pNext;
    *tail = cell;
    BL_INFO(DEB_ALL_LEVEL, "blobs: new callback function registered for blob id \"%s\"", cell->id);
    return 0;
}

unsigned TavoBlobs_GetRegisteredIdCount(void)
{
    unsigned n = 0;
    for (BlobCBListCell* c = g_pHead; c != nullptr; c = c->pNext) ++n;
    return n;
}

// All or nothing: too few slots leave the list untouched. An empty registry gives 0 as well, so 0
// alone does not tell an error.
unsigned TavoBlobs_GetRegisteredIdList(BlobId* list, unsigned size)
{
    unsigned n = TavoBlobs_GetRegisteredIdCount();
    if (list == nullptr || size < n) return 0;
    unsigned i = 0;
    for (BlobCBListCell* c = g_pHead; c != nullptr; c = c->pNext, ++i) memcpy(list[i], c->id, TAVO_BLOB_ID_SIZE);
    return n;
}

// A cell registered with a null function counts as having no callback.
uint8_t TavoBlobs_IdHasCallbackRegistered(const char* id)
{
    BlobCBListCell* c = id != nullptr ? findCell(id) : nullptr;
    return c != nullptr && c->func != nullptr ? 1 : 0;
}

// Null outputs are skipped. Neither output is written when the id is null or unknown, so callers
// must preset them.
void TavoBlobs_GetCallbackFromId(const char* id, BlobFunc_CB* callback, BlobUsrPtr* user)
{
    BlobCBListCell* c = id != nullptr ? findCell(id) : nullptr;
    if (c == nullptr) return;
    if (callback != nullptr) *callback = c->func;
    if (user != nullptr) *user = c->pUsr;
}

uint8_t TavoBlobs_IsCallbackRegistered(BlobFunc_CB callback)
{
    for (BlobCBListCell* c = g_pHead; c != nullptr; c = c->pNext)
        if (c->func == callback) return 1;
    return 0;
}

void TavoBlobs_Reset(void)
{
    while (g_pHead != nullptr) {
        BlobCBListCell* next = g_pHead->pNext;
        free(g_pHead);
        g_pHead = next;
    }
}

int TavoBlobs_Initialize(void)
{
    // A second call keeps the buffer with any request held in it.
    if (pTavoRecvBlobsData != nullptr) return 0;
    // Zeroed, so the command is 0 and TavoBlobs_Handle does nothing until a request is stored. The
    // size is 267 header bytes + 65536 data bytes + 1 closing NUL = 65804.
    pTavoRecvBlobsData = static_cast<BlobDataStruct*>(calloc(1, TAVO_BLOB_BUFFER_SIZE));
    if (pTavoRecvBlobsData == nullptr) {
        BL_ERROR("Error allocating %d bytes for blobs", TAVO_BLOB_BUFFER_SIZE);
        return TAVO_BLOB_E_NO_MEMORY;
    }
    TavoHostRequest_RegisterHandler(TAVO_HOST_CLIENT_BLOBS, TavoBlobs_Recv, nullptr);
    return 0;
}

// Call this after the callbacks are registered. It drops any earlier connection and reply record
// and builds both anew for the current count. A callback registered later can still be run, but
// the id list then fails because the counts differ.
int TavoBlobs_MemInit(void)
{
    g_registeredIdCnt = static_cast<int>(TavoBlobs_GetRegisteredIdCount());
    BL_INFO(DEB_RUN_LEVEL, "Number of registered blobs ids = %d", g_registeredIdCnt);
    // Must come before the memset, which wipes the mm needed here.
    if (gBlobConn.mem != nullptr) CS_FreeClient(gBlobConn.mm, CS_CLIENT_BLOBS);
    memset(&gBlobConn, 0, sizeof gBlobConn);
    free(gReply);
    gReply = nullptr;
    gReplySize = 0;
    return setUpConnection();
}

int TavoBlobs_Close(void)
{
    free(pTavoRecvBlobsData);
    // From here on TavoBlobs_Recv returns -1 and TavoBlobs_Handle returns 0, until the next
    // TavoBlobs_Initialize.
    pTavoRecvBlobsData = nullptr;
    free(gReply);
    gReply = nullptr;
    gReplySize = 0;
    memset(&gBlobConn, 0, sizeof gBlobConn);
    blobsCommand = 0;
    statusBlobs = TAVO_BLOB_REQ_NONE;
    TavoBlobs_Reset();
    return 0;
}

// Checks a push or pull and copies it into the buffer without running the callback; raising
// blobsCommand brings it into the status exchange. The command is at byte 0, the partitions at 2,
// the sync-only flag at 6, the id at 7, the size at 263 and the data at 267.
int TavoBlobs_Recv(void* handlerData, void* request, int32_t dataLen)
{
    (void)handlerData;
    if (request == nullptr) {
        BL_ERROR("Blob request reception: invalid data pointer");
        return -1;
    }
    if (pTavoRecvBlobsData == nullptr) {
        BL_ERROR("Blob request reception: not initialized yet.");
        return -1;
    }
    const char* in = static_cast<const char*>(request);
    if (dataLen < 2) {
        BL_ERROR("Blob request reception: request of %d bytes has no command", dataLen);
        return -1;
    }
    uint16_t cmd;
    // Copied rather than read through a cast pointer, since the request bytes may not be aligned.
    memcpy(&cmd, in, sizeof cmd);
    BL_INFO(DEB_INIT_LEVEL, "received blob cmd %d at cycle %d", cmd, cycleNow());
    if (cmd == TAVO_BLOB_ID_COUNT || cmd == TAVO_BLOB_ID_LIST) {
        // Only the command matters: answered at once, the held push or pull is left alone.
        return cmd == TAVO_BLOB_ID_COUNT ? TavoBlobs_ReplyToReqIdNum() : TavoBlobs_ReplyToReqIdValues();
    }
    // Other commands are ignored without a reply, and the held request stays.
    if (cmd != TAVO_BLOB_PUSH && cmd != TAVO_BLOB_PULL) return 0;
    // The header, then (push only) as many data bytes as the size field says: both bounded by
    // the buffer and by what the host actually sent.
    int32_t nbSubsys = 0;
    // Read ahead of the length check so that a refusal can carry the partition count; it stays 0
    // when fewer than 6 bytes came.
    if (dataLen >= 6) memcpy(&nbSubsys, in + 2, sizeof nbSubsys);
    // A push needs 267 bytes, a pull 263 because it may end after the id.
    if (dataLen < TAVO_BLOB_HEADER_SIZE - (cmd == TAVO_BLOB_PULL ? 4 : 0)) {
        BL_ERROR("Blob request reception: request of %d bytes is shorter than its header", dataLen);
        // Not TavoBlobs_Feedback, which would set statusBlobs to TAVO_BLOB_REQ_DONE and so end the
        // exchange of a request still held.
        postStatus(cmd, nbSubsys, TAVO_BLOB_E_REFUSED, "Blob request is shorter than its header.");
        return -1;
    }
    uint32_t size = 0;
    if (cmd == TAVO_BLOB_PUSH) {
        memcpy(&size, in + TAVO_BLOB_HEADER_SIZE - 4, sizeof size);
        // The length check above keeps dataLen - 267 at zero or more, so the cast cannot wrap. A
        // push of 277 bytes whose size field says 11 is refused, as only 10 data bytes came; bytes
        // beyond the stated size are ignored.
        if (size > TAVO_BLOB_MAX_SIZE || size > static_cast<uint32_t>(dataLen - TAVO_BLOB_HEADER_SIZE)) {
            char text[160];
            snprintf(text, sizeof text, "Blob of %u bytes refused: at most %d bytes, %d received.", size,
                     TAVO_BLOB_MAX_SIZE, dataLen - TAVO_BLOB_HEADER_SIZE);
            BL_ERROR("Blob request reception: %s", text);
            postStatus(cmd, nbSubsys, TAVO_BLOB_E_REFUSED, text);
            return -1;
        }
    }
    size_t copy = TAVO_BLOB_HEADER_SIZE - (cmd == TAVO_BLOB_PULL ? 4 : 0) + size;
    memset(pTavoRecvBlobsData, 0, TAVO_BLOB_HEADER_SIZE + 1);
    memcpy(pTavoRecvBlobsData, in, copy);
    // The host may fill all 256 bytes of the id; the look-up and the logs need a string.
    pTavoRecvBlobsData->id[TAVO_BLOB_ID_SIZE - 1] = '\0';
    pTavoRecvBlobsData->size = size;
    // At the largest size this is byte 267 + 65536 = 65803, the last one of the buffer.
    reinterpret_cast<char*>(pTavoRecvBlobsData)[TAVO_BLOB_HEADER_SIZE + size] = '\0';
    blobsCommand = 1;
    return 0;
}

int TavoBlobs_Handle(void)
{
    BlobDataStruct* req = pTavoRecvBlobsData;
    if (req == nullptr) return 0;
    const int cmd = req->command;
    // A master that only synchronises runs no callback and posts no reply, but marks itself done
    // so that the exchange can go on. On a slave the flag has no effect here.
    if ((cmd == TAVO_BLOB_PUSH || cmd == TAVO_BLOB_PULL) && TavoMaster && req->masterSyncOnly) {
        BL_INFO(DEB_INIT_LEVEL, "handling blob cmd %d at cycle %d (master sync only)", cmd, cycleNow());
        statusBlobs = TAVO_BLOB_REQ_DONE;
        return 0;
    }
    switch (cmd) {
    case TAVO_BLOB_PUSH:
    case TAVO_BLOB_PULL: return pushOrPull(req);
    case TAVO_BLOB_ID_COUNT: return TavoBlobs_ReplyToReqIdNum();
    case TAVO_BLOB_ID_LIST: return TavoBlobs_ReplyToReqIdValues();
    default: return 0;
    }
}

int TavoBlobs_Feedback(int command, int nbSubsys, int status, const char* text)
{
    // Set before posting, so the exchange ends even when the reply cannot be sent.
    statusBlobs = TAVO_BLOB_REQ_DONE;
    return postStatus(command, nbSubsys, status, text) == -1 ? TAVO_BLOB_E_NOT_THERE : 0;
}

int TavoBlobs_ReplyToReqIdNum(void)
{
    if (setUpConnection() != 0) {
        BL_ERROR("Blobs have not been initialized.");
        return 0;
    }
    // Carries one id slot that stays zero: 43 + 256 = 299 bytes.
    CS_REPLY* r = startReply(TAVO_BLOB_ID_COUNT, 0, 1, kReplyBlobOffset + TAVO_BLOB_ID_SIZE);
    r->u.blobsIdReply.numIds = static_cast<uint32_t>(g_registeredIdCnt);
    return post(r, TAVO_BLOB_ID_COUNT);
}

int TavoBlobs_ReplyToReqIdValues(void)
{
    if (setUpConnection() != 0) {
        BL_ERROR("Blobs not initialized");
        return 0;
    }
    unsigned n = static_cast<unsigned>(g_registeredIdCnt);
    size_t total = kReplyBlobOffset + static_cast<size_t>(n) * TAVO_BLOB_ID_SIZE;
    CS_REPLY* r = startReply(TAVO_BLOB_ID_LIST, 0, 1, total);
    // startReply must run first, since it wipes the record into which the ids are then copied. If
    // the registry grew from 2 to 3 ids since TavoBlobs_MemInit, the list call returns 0 instead
    // of 2 and nothing is sent.
    if (r == nullptr || TavoBlobs_GetRegisteredIdList(reinterpret_cast<BlobId*>(gReply + kReplyBlobOffset), n) != n) {
        BL_ERROR("Error trying to retrieve the list of registered ids");
        return 0;
    }
    r->u.blobsIdReply.numIds = n;
    return post(r, TAVO_BLOB_ID_LIST);
}

int TavoBlobs_ReplyToReqBlob(const void* data, uint32_t size, int nbSubsys)
{
    statusBlobs = TAVO_BLOB_REQ_DONE;
    if (setUpConnection() != 0) {
        BL_ERROR("Blobs not initialized");
        return TAVO_BLOB_E_NOT_THERE;
    }
    if (size > TAVO_BLOB_MAX_SIZE) return TAVO_BLOB_E_TOO_BIG;
    CS_REPLY* r = startReply(TAVO_BLOB_PULL, 0, nbSubsys, kReplyBlobOffset + static_cast<size_t>(size));
    if (r == nullptr) return TAVO_BLOB_E_TOO_BIG;
    r->u.blobsReply.blobSize = size;
    memcpy(gReply + kReplyBlobOffset, data, size);
    return post(r, TAVO_BLOB_PULL);
}

// The field goes from none to seen, run, done and back to none. The master moves to run when
// enough partitions have seen the request, and to none when enough are done; slaves follow its
// word. statusBlobs is the local side: it becomes run here, TavoBlobs_Handle makes it done, and
// the next call publishes that.
void TavoBlobs_UpdateStatus(Union_Status* own, const Union_Status* others, int nbOthers, int master)
{
    auto field = [](const Union_Status* s) { return TavoStatusField(s, TAVO_STATUS_BLOB_SHIFT, 3u); };
    auto setField = [own](unsigned v) { TavoStatusSetField(own, TAVO_STATUS_BLOB_SHIFT, 3u, v); };
    if (blobsCommand) {
        setField(TAVO_BLOB_REQ_SEEN);
        blobsCommand = 0;
    }
    if (master) {
        int count = 0;
        for (int i = 0; i < nbOthers; ++i) {
            unsigned f = field(&others[i]);
            // One count serves both waits, for slaves ready to start and for slaves that have
            // finished; a slave still at run is not counted.
            if (f == TAVO_BLOB_REQ_SEEN || f == TAVO_BLOB_REQ_DONE) ++count;
        }
        BlobDataStruct* req = pTavoRecvBlobsData;
        // A master that takes the blob counts itself: with nbSubsys 2 one slave is then enough,
        // while a sync-only master needs two.
        if (req == nullptr || !req->masterSyncOnly) ++count;
        int wanted = req != nullptr ? req->nbSubsys : 1;
        if (field(own) == TAVO_BLOB_REQ_SEEN) {
            statusBlobs = TAVO_BLOB_REQ_SEEN;
            if (count >= wanted) setField(TAVO_BLOB_REQ_RUN);
        } else if (field(own) == TAVO_BLOB_REQ_DONE && count >= wanted) {
            setField(TAVO_BLOB_REQ_NONE);
        }
    } else if (nbOthers > 0) {
        unsigned m = field(&others[0]);
        if (field(own) == TAVO_BLOB_REQ_SEEN && m == TAVO_BLOB_REQ_RUN) {
            statusBlobs = TAVO_BLOB_REQ_SEEN;
            setField(TAVO_BLOB_REQ_RUN);
        } else if (m == TAVO_BLOB_REQ_NONE && field(own) != TAVO_BLOB_REQ_SEEN) {
            // Not done from seen: a slave may have the request before the master, whose word still
            // says none, and would lose it.
            setField(TAVO_BLOB_REQ_NONE);
        }
    }
    // Comes after the branches so that a finished request overrides what they chose.
    if (statusBlobs == TAVO_BLOB_REQ_DONE) setField(TAVO_BLOB_REQ_DONE);
    // Run is entered only from seen. Once done is in the word, statusBlobs falls back to none, so
    // the same request is not run twice.
    if (field(own) == TAVO_BLOB_REQ_RUN && statusBlobs == TAVO_BLOB_REQ_SEEN) statusBlobs = TAVO_BLOB_REQ_RUN;
    else if (field(own) == TAVO_BLOB_REQ_DONE) statusBlobs = TAVO_BLOB_REQ_NONE;
}


} // extern "C"
