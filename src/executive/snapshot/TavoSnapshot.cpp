// Snapshots: see TavoSnapshot.h.
#include "executive/snapshot/TavoSnapshot.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoExternal.h"
#include "executive/TavoHostChannel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoHostSend.h"
#include "executive/TavoInit.h"
#include "executive/TavoModelUtils.h"
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"
#include "executive/TavoText.h"
#include "executive/TavoModelLink.h"
#include "executive/acquisition/TavoAcquisition.h"

// The model is the generated partition's (TavoModelLink.h): a program without one has nothing to
// snapshot.

namespace {

// Saves the model's state as one image in a file and puts it back later. A host request is turned
// into a file name and a command; the command travels through a four-bit field of the status word,
// where the master partition waits for the others before it orders the next step. The real-time
// loop then lays the image in a buffer shared with the writer, or reads a file back, checks it and
// copies it into the model. The single snapshot record and statusSnapshot carry the progress
// between these calls. Blocks have to be registered before the initialisation, which sizes the
// buffers from them.
const char kSource[] = "TavoSnapshot";

// One registered block of memory. The name is a private copy freed with the node; the data stays
// the registrant's and is read by a take and written by a restore.
struct ChildStruct {
    void* data;
    int size;
    char* name;
    ChildStruct* next;
};

struct SnapshotStruct {
    // Changed through setFileName, which waits for a pending step-0 file first; a direct write
    // could rename a file the writer is about to open.
    char fileName[260];
    // Stems without number or suffix; the final name adds "_3.snap" for number 3, for example.
    char fileNameIcon[525];
    char fileNameInit[525];
    char filenameInitialRestore[525];
    char comment[TAVO_SNAP_COMMENT_MAX];
    // The number for the next file. It starts at 1 because "_0" is the step-0 file.
    uint32_t numSnapshotDone;
    ChildStruct* registeredSfunHead;
    ChildStruct* registeredSfunTail;
    CS_Connection conn;
    CS_REPLY lastCmd;
    // 0 between a host request and its first reply, 1 otherwise. Feedback uses it to tell an
    // answer from a message nobody asked for.
    int feedbackSent;
    int restoreParameterOnly;
    int overWrite;  // the step-0 snapshot replaces the file of an earlier run
    // The data area of frame 0. Null until an initialisation with snapshots enabled, which makes a
    // take do nothing.
    char* pData;
    // The fixed length of the model's snapshot files, computed once at initialisation; takes pad
    // to it and restores insist on it.
    uint32_t imageSize;
    size_t restoreLen;
    char* scratch; // the model data's or the work data's bytes while a restore checks its copies
    int waitMs = 30000;
    short command = 51; // the host command in progress, for the failure's reply
    // The take whose file is being written, said taken once the file is: its step, its time (us)
    // and whether it is the step-0 snapshot.
    double takeStep;
    // The time spent laying the image and queueing it, not the time the writer needs for the disk.
    int takeUs;
    int takeInitial;
    // The step-0 file is with the writer and nothing has waited for it yet.
    int initialPending;
} snapshot;

// The restore buffer: the file read back, the connection's size, allocated at initialisation.
char* snapshotData = nullptr;

// Byte counts, except states and zcs, which count 8-byte values. The flag tells whether the image
// holds one more 8-byte value per state.
struct Sizes {
    uint32_t rtp, blockIO, dwork, states, zcs, sizesRec, modelData, timing;
    bool disabled;
};

// An absent or negative size counts as 0, so the section is left out and no negative number
// reaches an unsigned sum.
int sizeOr0(const int* p) { return p != nullptr && *p > 0 ? *p : 0; }
int fnOr0(int (*f)(void)) { return f != nullptr ? f() : 0; }

// Asks the model anew at each call. A take, a check and a restore agree on the layout because they
// derive it from this same function.
Sizes modelSizes(void* m)
{
    Sizes s{};
    s.rtp = static_cast<uint32_t>(sizeOr0(TavoModel()->sizeRTP));
    s.blockIO = static_cast<uint32_t>(sizeOr0(TavoModel()->sizeBlockIO));
    s.dwork = static_cast<uint32_t>(sizeOr0(TavoModel()->sizeDwork));
    int n = TavoModel()->getNumContStates ? TavoModel()->getNumContStates(m) : 0;
    int z = TavoModel()->getNumNonSampledZCs ? TavoModel()->getNumNonSampledZCs(m) : 0;
    s.states = n > 0 ? static_cast<uint32_t>(n) : 0;
    s.zcs = z > 0 ? static_cast<uint32_t>(z) : 0;
    // Without continuous states the section would be empty, so the flag stays off and its pointer
    // is not used.
    s.disabled = TavoModel()->getContStateDisabled && TavoModel()->getContStateDisabled(m) != nullptr && s.states > 0;
    int sz = fnOr0(TavoModel()->getSizesSize), md = fnOr0(TavoModel()->getModelDataSize), tm = fnOr0(TavoModel()->getTimingSize);
    s.sizesRec = sz > 0 ? static_cast<uint32_t>(sz) : 0;
    s.modelData = md > 0 ? static_cast<uint32_t>(md) : 0;
    s.timing = tm > 0 ? static_cast<uint32_t>(tm) : 0;
    return s;
}

// The model-data section: parameters, block outputs, states, zero crossings, disabled flags, model data.
uint64_t modelDataSection(const Sizes& s)
{
    // Summed in 64 bits so that large sections cannot wrap. With 100 bytes of parameters, 40 of
    // outputs, 2 states, 1 crossing, disabled flags and 24 bytes of model data: 100 + 40 + 16 + 8
    // + 16 + 24 = 204.
    return static_cast<uint64_t>(s.rtp) + s.blockIO + 8ull * s.states + 8ull * s.zcs + (s.disabled ? 8ull * s.states : 0) +
           s.modelData;
}

const char* solverName(void* m)
{
    const char* n = TavoModel()->getSolverName ? TavoModel()->getSolverName(m) : nullptr;
    return n != nullptr ? n : "";
}

uint64_t userDataSize()
{
    uint64_t t = 0;
    // The 5 is the name's closing zero and the four-byte size. A block "ab" of 8 bytes takes 2 + 8
    // + 5 = 15.
    for (ChildStruct* c = snapshot.registeredSfunHead; c; c = c->next) t += strlen(c->name) + static_cast<uint64_t>(c->size) + 5;
    return t;
}

// Writes `n` bytes of `src` (zeros when it is absent) at *p.
void put(char*& p, const void* src, size_t n)
{
    if (n == 0) return;
    if (src) memcpy(p, src, n);
    else memset(p, 0, n);
    p += n;
}

void putInt(char*& p, uint32_t v)
{
    int32_t x = static_cast<int32_t>(v);
    // Copied bytewise because the position follows texts of free length and may not be aligned for
    // an int.
    memcpy(p, &x, 4);
    p += 4;
}

// A bounded reader over the restore buffer: every read is checked against the file's length.
struct Reader {
    const char* p;
    const char* end;
    bool ok = true;
    const char* take(size_t n)
    {
        // Compares the request with what is left instead of computing p + n, which could pass the
        // end of the buffer for a large count.
        if (!ok || static_cast<size_t>(end - p) < n) {
            ok = false;
            return nullptr;
        }
        const char* r = p;
        p += n;
        return r;
    }
    const char* text(size_t max)
    {
        // The search for the closing zero stops at the limit or at the end of the buffer,
        // whichever is nearer. A text without a zero in that range is a failure, so a returned
        // text is terminated and may be given to strcmp.
        size_t left = static_cast<size_t>(end - p) < max ? static_cast<size_t>(end - p) : max;
        const char* z = ok ? static_cast<const char*>(memchr(p, 0, left)) : nullptr;
        if (z == nullptr) {
            ok = false;
            return nullptr;
        }
        return take(static_cast<size_t>(z - p) + 1);
    }
    // On failure v keeps its old value; the checks preset it to -1 so that a missing field matches
    // no size.
    bool int32(int32_t& v)
    {
        const char* q = take(4);
        if (q) memcpy(&v, q, 4);
        return q != nullptr;
    }
};

// A short excerpt of outside text for a message: printable bytes kept, others escaped, cut with "...".
void excerptOf(const char* text, char* out, size_t size)
{
    size_t at = 0;
    const char* v = text;
    // Eight bytes are kept free: four for one escape, three for the dots and one for the zero.
    // With 48 bytes the loop last enters at 39, an escape brings it to 43, and the dots and zero
    // end within 47.
    for (; *v != '\0' && at + 8 < size; ++v) {
        unsigned char ch = static_cast<unsigned char>(*v);
        if (ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\') out[at++] = static_cast<char>(ch);
        else at += static_cast<size_t>(snprintf(out + at, size - at, "\\x%02x", ch));
    }
    snprintf(out + at, size - at, "%s", *v != '\0' ? "..." : "");
}

double stepCounter() { return memRT != nullptr ? memRT->nbCycle : 0.0; }

int reply(short command, short status, const char* text)
{
    return TavoSnapshot_Feedback(command, status, text);
}

// A name cut to the file record's 259 characters would name another file: it is refused (false)
// and the name held so far is kept.
void finishInitial();

bool setFileName(const char* name)
{
    // The writer reads the step-0 file's name from the record until it is done with it.
    finishInitial();
    if (strlen(name) > sizeof snapshot.fileName - 1) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Snapshot file name longer than %d characters (%.60s...): the snapshot is not taken.",
                       static_cast<int>(sizeof snapshot.fileName - 1), name);
        return false;
    }
    const size_t n = strlen(name) + 1;
    memcpy(snapshot.fileName, name, n);
    // The frame's header carries the name as well, for the writer.
    if (snapshot.conn.dnd_data[0] != nullptr) memcpy(snapshot.conn.dnd_data[0]->filename, name, n);
    return true;
}

// Lays frame 0 (the image, S bytes) and frame 1 (the replies) in the client's block.
int layOut(uint32_t S)
{
    // Rounds up to a multiple of 8 so that the second frame's header after the image is aligned:
    // 2065 becomes 2072.
    const uint32_t S8 = (S + 7u) & ~7u;
    // The number of requests the client may have queued; the reply frame gets one slot for each.
    const uint32_t Q = static_cast<uint32_t>(CS_CLIENT_MAX_QUEUE[CS_CLIENT_SNAPSHOT]);
    memset(&snapshot.conn, 0, sizeof snapshot.conn);
    snapshot.conn.id = CS_CLIENT_SNAPSHOT;
    snapshot.conn.nb_frames = 2;
    snapshot.conn.buffer_size = static_cast<size_t>(S8) + Q * TAVO_SNAP_REPLY_SLOT;
    int r = CS_Register(0, 0, &snapshot.conn, 1);
    if (r != 0) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TavoSnapshot_Alloc : error %d registering", r);
        return -1;
    }
    Client_Server* R = snapshot.conn.mem;
    // A second initialisation of the same size keeps the client's block: take it from the record.
    snapshot.conn.dnd_data[0] = R->frame[0].dnd_data;
    char* block = reinterpret_cast<char*>(R->frame[0].dnd_data);
    if (block == nullptr) return -1;
    CS_DATA* second = reinterpret_cast<CS_DATA*>(block + CS_DATA_HEADER_SIZE + S8);
    // The block holds frame 0's header, the padded image, frame 1's header and then the reply
    // slots. Just the header is cleared here.
    memset(second, 0, CS_DATA_HEADER_SIZE);
    R->frame[1].dnd_data = second;
    snapshot.conn.dnd_data[1] = second;
    // The shared table must know the second frame too, before the request threads pick up their
    // buffers below.
    snapshot.conn.mm->dnd_data[CS_CLIENT_SNAPSHOT][1] = second;
    for (int t = 0; t < 2; ++t) TavoTargetRequest_SetClientBuf(static_cast<TR_THREADS>(t), CS_CLIENT_SNAPSHOT);
    R->multi_buffer = 1;
    // The data pointer is read out of the old frame and put into the new one; the rest is reset.
    R->frame[0] = Frame{R->frame[0].dnd_data, 0, TR_FRAME_WHOLE_FILE, static_cast<int>(S), 0, static_cast<int>(S),
                        static_cast<int>(S), 0, 0, 0};
    R->frame[1] = Frame{second, 1, TR_FRAME_SEND, static_cast<int>(Q * TAVO_SNAP_REPLY_SLOT), 0, 0, 0, 0, 0, 0};
    R->frame[0].dnd_data->fileType = SYS_FILE_SNAP;
    // Frame 0 is the loop's until a take hands it over: its done flag starts consumed.
    R->frame[0].dnd_data->flagDone = TV_FLAG{0, 0};
    return 0;
}

// The checks of a restore, before anything is changed: 0, or the refusal printed.
int checkImage(void* m)
{
    Reader rd{snapshotData, snapshotData + snapshot.restoreLen};
    rd.text(TAVO_SNAP_COMMENT_MAX);
    // The step counter and the step size, 8 bytes each; they are not compared with the model.
    rd.take(16);
    const char* solver = rd.text(4096);
    // The reader's state is tested first because solver is null after a failed read.
    if (!rd.ok || strcmp(solver, solverName(m)) != 0) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "SNAPSHOT: Snapshot file is not compatible with this model (different solvers).");
        return -1;
    }
    const Sizes s = modelSizes(m);
    const char* sizes = rd.take(s.sizesRec);
    // Sizes come from non-negative ints, so a preset -1, seen as 0xFFFFFFFF, equals none of them.
    int32_t bio = -1, dw = -1, rtp = -1;
    rd.int32(bio);
    rd.int32(dw);
    rd.int32(rtp);
    bool same = rd.ok && (s.sizesRec == 0 || memcmp(sizes, TavoModel()->getSizesPtr(m), s.sizesRec) == 0) &&
                static_cast<uint32_t>(bio) == s.blockIO && static_cast<uint32_t>(dw) == s.dwork &&
                static_cast<uint32_t>(rtp) == s.rtp;
    // The rest of the image must be in the file, and each block's record must be the one registered.
    rd.take(modelDataSection(s) + s.timing + s.dwork);
    // Records are compared in registration order: the same blocks registered in another order are
    // refused. The size is compared before it is used as a length, and registered sizes are not
    // negative.
    for (ChildStruct* c = snapshot.registeredSfunHead; same && c; c = c->next) {
        const char* name = rd.text(4096);
        int32_t size = -1;
        rd.int32(size);
        if (!rd.ok || strcmp(name, c->name) != 0 || size != c->size || rd.take(static_cast<size_t>(size)) == nullptr) {
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "SNAPSHOT: the file's record for %s does not match its registration.", c->name);
            return -1;
        }
    }
    // Every file of the model is the image size: a file shorter or longer is not one of them,
    // whatever its records say.
    if (!same || !rd.ok || snapshot.restoreLen != snapshot.imageSize) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "SNAPSHOT: Snapshot file is not compatible with this model (different sizes).");
        return -1;
    }
    return 0;
}

// The model's copies of the model data and the work data read as many bytes as they need: a copy
// that would read past its section is refused before the restore changes anything. The work
// data's copy is tried on a scratch record; the model data's copy only writes into the model, so
// its bytes are kept and put back when it overran. 0, or -1 with the overrun printed.
int checkCopies(void* m, const Sizes& s, const char* modelData, const char* dwork)
{
    if (TavoModel()->copyDWork && TavoModel()->getDWork && s.dwork && snapshot.scratch) {
        // The scratch starts as a copy of the live work data, so the model's function works on a
        // filled record while the live one stays untouched.
        memcpy(snapshot.scratch, TavoModel()->getDWork(m), s.dwork);
        int used = TavoModel()->copyDWork(dwork, snapshot.scratch);
        if (used < 0 || used > static_cast<int>(s.dwork)) {
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, "ERROR: restored DWork data size is incorrect. Data may have been corrupted.");
            return -1;
        }
    }
    if (TavoModel()->copyModelData && s.modelData && TavoModel()->getModelDataPtr && snapshot.scratch) {
        void* live = TavoModel()->getModelDataPtr(m);
        // Without live model data there is nothing to try the copy on.
        if (live == nullptr) return 0;
        memcpy(snapshot.scratch, live, s.modelData);
        int used = TavoModel()->copyModelData(modelData, m);
        // Put back whatever the result: a copy that fits is run again by the restore itself, in
        // its turn after the other sections.
        memcpy(live, snapshot.scratch, s.modelData);
        if (used < 0 || used > static_cast<int>(s.modelData)) {
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, "ERROR: restored Model data size is incorrect. Data may have been corrupted.");
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

// Zero or a negative limit brings back the 30 seconds.
void TavoSnapshot_SetWaitLimit(int ms) { snapshot.waitMs = ms > 0 ? ms : 30000; }

// Points into the live record: the text changes with the next name that is set.
const char* TavoSnapshot_FileName(void) { return snapshot.fileName; }

// Adds a block of memory to the snapshot: 1, or -1 when snapshots are disabled, an argument is
// invalid or memory runs out. It must come before the initialisation; a block added later makes
// the image larger than its buffer and the take is then refused.
int TavoSnapshotRegister(void* data, int size, const char* name)
{
    ChildStruct* c = nullptr;
    if (snapshotEnabled == 1 && data != nullptr && size >= 0 && name != nullptr) {
        c = static_cast<ChildStruct*>(calloc(1, sizeof(ChildStruct)));
        if (c != nullptr) c->name = strdup(name);
    }
    if (c == nullptr || c->name == nullptr) {
        free(c);
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TavoSnapshotRegister: INVALID ELEMENT IN THE FILE");
        return -1;
    }
    // The address is kept, not the contents. The memory must stay valid until TavoSnapshot_Free,
    // as takes and restores go through it.
    c->data = data;
    c->size = size;
    // Added at the tail: the order of registration is the order of the records in the file.
    if (snapshot.registeredSfunTail) snapshot.registeredSfunTail->next = c;
    else snapshot.registeredSfunHead = c;
    snapshot.registeredSfunTail = c;
    return 1;
}

uint32_t TavoSnapshot_ImageSize(void* m)
{
    if (snapshotEnabled != 1) return 0;
    const Sizes s = modelSizes(m);
    // The comment at its largest and the two step values beside the sections (the check-sum
    // section's 13 bytes are the solver name's zero and the three size words).
    uint64_t S = 2064ull + TavoSnapshot_SizeOf_CheckSum(m, nullptr) + TavoSnapshot_SizeOf_ModelData(m, nullptr) +
                 TavoSnapshot_SizeOf_TimingData(m, nullptr) + s.dwork + TavoSnapshot_SizeOf_UserData(m, nullptr);
    return S > 0x7FFFFFFFull - 8 * 552 ? 0 : static_cast<uint32_t>(S);
}

int TavoSnapshot_Init_FileName(void*)
{
    char original[260] = "", sub[260] = "", name[525], folder[4096];
    FindOriginalModelName(MODEL_NAME ? MODEL_NAME : "", original, sizeof original);
    // A model without a subsystem name gets a stem that ends in "_".
    if (FindSubSysName(MODEL_NAME ? MODEL_NAME : "", TavoMaster, sub, sizeof sub) == nullptr) sub[0] = '\0';
    snprintf(name, sizeof name, "%s_%s", original, sub);
    if (getcwd(folder, sizeof folder) == nullptr) folder[0] = '\0';
    snprintf(snapshot.fileNameIcon, sizeof snapshot.fileNameIcon, "%.260s/%.260s", folder, name);
    // The precisions bound the longest result to 260 + 1 + 2 + 260 characters and a zero, 524 of
    // the 525 bytes. Names past 259 characters are refused later, in setFileName.
    snprintf(snapshot.fileNameInit, sizeof snapshot.fileNameInit, "%.260s/tv%.260s", folder, name);
    return 1;
}

// Returns 1, also with snapshots disabled, -1 when the client block cannot be laid, or the memory
// error. It may be called again: the buffers are replaced.
int TavoSnapshot_Init(void* m)
{
    snapshot.numSnapshotDone = 1;
    snapshot.restoreParameterOnly = 0;
    if (snapshotEnabled == 1) {
        const char* only = getenv("SNAPSHOT_PARAMETER_ONLY");
        if (only != nullptr && strcasecmp(only, "ON") == 0) {
            snapshot.restoreParameterOnly = 1;
            TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO, "Snapshot will restore parameters only.");
        }
        TavoSnapshot_Init_FileName(m);
        // Counts the blocks registered so far, and fixes the size of the shared frame laid just
        // below.
        snapshot.imageSize = TavoSnapshot_ImageSize(m);
    }
    snapshot.feedbackSent = 1;
    // Done with snapshots disabled as well: the refusals sent to the host go through frame 1.
    if (layOut(snapshot.imageSize) != 0) return -1;
    TavoHostRequest_RegisterHandler(TAVO_HOST_CLIENT_SNAPSHOT, TavoSnapshot_Recv, nullptr);
    if (snapshotEnabled != 1) return 1;
    snapshot.pData = snapshot.conn.dnd_data[0]->pData;
    free(snapshotData);
    free(snapshot.scratch);
    // Larger than the image by the reply slots, so a file somewhat too long is read whole and then
    // refused for its size.
    snapshotData = static_cast<char*>(malloc(snapshot.conn.buffer_size));
    {
        const Sizes s = modelSizes(m);
        // One buffer serves both trial copies, so it has the size of the larger. The extra byte
        // keeps the request above zero, for which malloc may return null without having failed.
        snapshot.scratch = static_cast<char*>(malloc(1u + (s.dwork > s.modelData ? s.dwork : s.modelData)));
    }
    if (snapshotData == nullptr || snapshot.scratch == nullptr) {
        char line[512];
        safesprintf(line, sizeof line, "", "TavoSnapshot, line:%d, memory allocation error\n", __LINE__);
        ssize_t w = write(STDOUT_FILENO, line, strlen(line));
        (void)w;
        return TAVO_SNAP_E_NO_MEMORY;
    }
    return 1;
}

// Releases the list and the private buffers, not the registrants' memory. With pData null, a later
// take does nothing until the next initialisation.
void TavoSnapshot_Free(void)
{
    for (ChildStruct* c = snapshot.registeredSfunHead; c;) {
        ChildStruct* next = c->next;
        free(c->name);
        free(c);
        c = next;
    }
    snapshot.registeredSfunHead = snapshot.registeredSfunTail = nullptr;
    free(snapshotData);
    snapshotData = nullptr;
    free(snapshot.scratch);
    snapshot.scratch = nullptr;
    snapshot.pData = nullptr;
    snapshot.imageSize = 0;
}

// Sends one reply to the host. Partitions other than the master return 0 without sending, so a
// command is answered by one partition.
int TavoSnapshot_Feedback(int command, int status, const char* text)
{
    if (!TavoMaster || snapshot.conn.mem == nullptr) return 0;
    char buffer[TAVO_SNAP_REPLY_SLOT];
    memset(buffer, 0, sizeof buffer);
    CS_REPLY* r = reinterpret_cast<CS_REPLY*>(buffer);
    // The header takes 40 bytes, so a text cut to 42 below the slot size still leaves room for its
    // zero, which the cleared buffer supplies.
    size_t len = text ? strnlen(text, sizeof buffer - 42) : 0;
    r->clientId = CS_CLIENT_SNAPSHOT;
    r->cmdCode = static_cast<int16_t>(command);
    // 0 marks the first reply to the request received last; later messages carry -1.
    r->cmdInst = snapshot.feedbackSent ? -1 : 0;
    r->status = static_cast<int16_t>(status);
    r->nbSubsys = 1;
    // The zero is counted: "abc" gives a message length of 4 and a total of 44. Without a text the
    // lengths are 0 and 40.
    r->msgLen = len ? static_cast<int32_t>(len + 1) : 0;
    r->totalLen = r->msgLen + 40;
    if (len) memcpy(buffer + 40, text, len);
    snapshot.feedbackSent = 1;
    // Selects the reply frame; a take selects frame 0 again before it queues its image.
    snapshot.conn.mem->currentFrame = 1;
    return CS_RequestSendData(r, &snapshot.conn);
}

// Checks a host request and records it. Nothing is taken or read here: the file name and the
// command are left for the loop, which finds them through the status word. Returns 0 when the
// request was dealt with, even if the answer is a refusal, and -1 when it is invalid.
int TavoSnapshot_Recv(void*, void* request, int32_t dataLen)
{
    snapshot.lastCmd.msgLen = 0;
    // From here the next reply counts as the answer to this request.
    snapshot.feedbackSent = 0;
    if (request == nullptr || dataLen < TAVO_SNAP_REQUEST_MIN) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Data pointer invalid");
        return -1;
    }
    const char* in = static_cast<const char*>(request);
    SnapshotStructData head;  // the fixed part; the comment is read in place, as long as it came
    // Copies the fixed part alone, which the length check above has proved present; what follows
    // it may be shorter than the structure.
    memcpy(&head, in, TAVO_SNAP_REQUEST_MIN);
    const uint16_t overwrite = head.overwrite, command = head.command, number = head.number;
    // 51 takes a snapshot, 52 restores one. Other codes are logged but get no reply.
    if (command != 51 && command != 52) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Snapshot: unknown command %u", command);
        return -1;
    }
    if (snapshotEnabled != 1) {
        if (command == 51) {
            reply(51, 19, "Snapshot not taken because snapshot is disabled.");
            TavoPrintDebug(TAVO_TRACE_WARNING, kSource, " [%.0f]: Snapshot not taken. Snapshot disabled", stepCounter());
        } else {
            reply(52, 19, "Snapshot not restored because snapshot is disabled.");
            TavoPrintDebug(TAVO_TRACE_WARNING, kSource, " [%.0f]: Snapshot not restored. Snapshot disabled", stepCounter());
        }
        return 0;
    }
    // The path field may fill its whole array without a closing zero, so it is copied into one
    // byte more.
    char asked[sizeof head.path + 1];
    memcpy(asked, head.path, sizeof head.path);
    asked[sizeof head.path] = '\0';
    // The host's path stays inside the model folder (absolute paths only below it, no "..").
    char path[261];
    if (TavoAcq_FilePath(asked, path, sizeof path) != 0) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Snapshot: path refused (outside the model folder or too long): %s", asked);
        reply(static_cast<short>(command), 22, "Snapshot path refused: it must lie inside the model folder.");
        return -1;
    }
    // A field other than zero means that some step is still under way; a new name now would change
    // the file that step works on.
    if (TavoStatusField(&StatusLocal, TAVO_STATUS_SNAP_SHIFT, 0xFu) != 0) {
        reply(static_cast<short>(command), 16, "A snapshot command is currently in progress. Try again later");
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, " [%.0f]: A snapshot command is currently in progress. Try again later",
                       stepCounter());
        return 0;
    }
    char name[520];
    if (command == 51) {
        uint32_t n = snapshot.numSnapshotDone;
        // Overwriting is limited to numbers already passed. With 5 as the next number, a request
        // for 3 gives "_3.snap" and one for 7 gives "_5.snap".
        if (overwrite && number < n) n = number;
        snprintf(name, sizeof name, "%s_%u.snap", path, n);
        size_t left = static_cast<size_t>(dataLen) - TAVO_SNAP_REQUEST_MIN;
        // The comment ends at its zero, at the last byte received or at the record's size,
        // whichever comes first, so it needs no terminator of its own.
        size_t cl = strnlen(in + TAVO_SNAP_REQUEST_MIN, left < TAVO_SNAP_COMMENT_MAX - 1 ? left : TAVO_SNAP_COMMENT_MAX - 1);
        memcpy(snapshot.comment, in + TAVO_SNAP_REQUEST_MIN, cl);
        snapshot.comment[cl] = '\0';
    } else {
        snprintf(name, sizeof name, "%s", path);
    }
    // Tested here so that the host gets an answer; past this point setFileName cannot refuse the
    // name for its length.
    if (strlen(name) > 259) {
        reply(static_cast<short>(command), 22, "Snapshot path refused: it must lie inside the model folder.");
        return -1;
    }
    // The name is set before the command is raised, because the steps that follow the command read
    // it.
    setFileName(name);
    snapshot.command = static_cast<short>(command);
    snapshotCommand = command == 51 ? TAVO_SNAP_FIELD_TAKE_ASKED : TAVO_SNAP_FIELD_RESTORE_ASKED;
    return 0;
}

// Lays the image in frame 0 and queues it for the writer, then returns without waiting for the
// disk; the end is seen by TavoSnapshot_IsDone or the wait. When no take is asked, the current
// progress is returned unchanged.
int TavoSnapshot_Take(void* m, int take, int initial)
{
    if (take != 1) return statusSnapshot;
    if (snapshotEnabled != 1 || snapshot.pData == nullptr) return statusSnapshot;
    // The image buffer is the step-0 file's until the writer is done with it.
    finishInitial();
    if (initial) {
        char name[600];
        snprintf(name, sizeof name, "%s_0.snap", snapshot.fileNameInit);
        if (!setFileName(name)) {
            statusSnapshot = TAVO_SNAP_FAILED;
            return statusSnapshot;
        }
    }
    // Started after the wait for an earlier file, so that wait is not part of the reported
    // duration.
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const Sizes s = modelSizes(m);
    const uint64_t need = TavoSnapshot_ImageSize(m);
    // The model or the list of blocks has grown since the initialisation. The test comes before
    // the first byte is written, since the sections below are not bounded one by one.
    if (need > snapshot.imageSize) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Internal error: snapshot image of %lu bytes, buffer of %u bytes",
                       static_cast<unsigned long>(need), snapshot.imageSize);
        statusSnapshot = TAVO_SNAP_FAILED;
        return statusSnapshot;
    }
    char* p = snapshot.pData;
    size_t cl = strnlen(snapshot.comment, TAVO_SNAP_COMMENT_MAX - 1);
    // The comment takes just its own length and a zero here, while the image size counts it at its
    // largest; the difference becomes filler at the end.
    put(p, snapshot.comment, cl);
    *p++ = '\0';
    double steps = stepCounter(), h = memRT != nullptr ? memRT->calcStep : calcStep;
    put(p, &steps, 8);
    put(p, &h, 8);
    // The order of the sections is the file format: checkImage and TavoSnapshot_Restore walk it in
    // the same order and must change with it.
    p += TavoSnapshot_Take_CheckSum(m, p);
    p += TavoSnapshot_Take_ModelData(m, p);
    p += TavoSnapshot_Take_TimingData(m, p);
    put(p, TavoModel()->getDWork ? TavoModel()->getDWork(m) : nullptr, s.dwork);
    p += TavoSnapshot_Take_UserData(m, p);
    // Every file of the model is S bytes: the rest of the frame is zero filler.
    memset(p, 0, snapshot.imageSize - static_cast<size_t>(p - snapshot.pData));
    Client_Server* R = snapshot.conn.mem;
    R->frame[0].type = TR_FRAME_WHOLE_FILE;
    R->frame[0].actualDataSize = static_cast<int>(snapshot.imageSize);
    R->currentFrame = 0;
    TV_FLAG* done = &snapshot.conn.dnd_data[0]->flagDone;
    // Marks earlier posts as consumed, so that the flag can speak for this file alone. Done before
    // the request is queued: afterwards it could swallow the writer's post for this image.
    __atomic_store_n(&done->waitCount, __atomic_load_n(&done->postCount, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
    if (CS_AppendRequest(snapshot.conn.pReqList, CS_CLIENT_SNAPSHOT, 0) != 0) {
        // The writer never gets the image: the take fails rather than wait for a file that never comes.
        char line[512];
        safesprintf(line, sizeof line, "TavoRtSnapshot", "%s", "*** Please report request buffer FULL\n");
        ssize_t w = write(STDOUT_FILENO, line, strlen(line));
        (void)w;
        statusSnapshot = TAVO_SNAP_FAILED;
        return statusSnapshot;
    }
    // Counts each image handed to the writer, the step-0 one and overwritten ones included; after
    // a step-0 take the next number is 2.
    ++snapshot.numSnapshotDone;
    statusSnapshot = TAVO_SNAP_WRITING;
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    snapshot.takeUs = static_cast<int>((t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000L);
    snapshot.takeStep = stepCounter();
    snapshot.takeInitial = initial;
    return statusSnapshot;
}

// Said once the file is written, not when its writing is only asked for.
static void sayTaken()
{
    const char* base = strrchr(snapshot.fileName, '/');
    base = base ? base + 1 : snapshot.fileName;
    if (snapshot.takeInitial) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, "Snapshot taken (%s).", base);
        TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO, "Estimated time to take a snapshot = %d us.", snapshot.takeUs);
    } else {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, " [%.0f]: Snapshot taken (%s), duration = %d us.", snapshot.takeStep,
                         base, snapshot.takeUs);
    }
}

// The writer posts the done flag whether or not the file was written whole: a snapshot the disk
// refused is not taken (its taker is answered with the error).
static bool snapshotFileLost()
{
    if (!TavoHostFile_TakeLost(CS_CLIENT_SNAPSHOT)) return false;
    TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Snapshot %s could not be written: the snapshot is not taken.", snapshot.fileName);
    return true;
}

// Polls without blocking. The flag is consumed, so one finished file is reported once; later calls
// return the progress as it stands.
int TavoSnapshot_IsDone(void)
{
    if (snapshot.conn.dnd_data[0] == nullptr) return 0;
    if (TvFlagTryConsume(&snapshot.conn.dnd_data[0]->flagDone)) {
        const bool lost = snapshotFileLost();
        if (snapshot.initialPending) {
            // The step-0 file is no take of the host's: nothing goes into the status word.
            snapshot.initialPending = 0;
            if (!lost) sayTaken();
            statusSnapshot = TAVO_SNAP_IDLE;
            return statusSnapshot;
        }
        // A failure is passed on as progress, which puts it into the status word and so into the
        // host's answer.
        statusSnapshot = lost ? TAVO_SNAP_FAILED : TAVO_SNAP_TAKEN;
        if (statusSnapshot == TAVO_SNAP_TAKEN) sayTaken();
    }
    return statusSnapshot;
}

// Blocks until the file is finished or the limit has passed: 0, or the error for a file not
// written. It leaves statusSnapshot to its caller, and returns at once unless that says a file is
// being written.
int TavoSnapshot_WaitIsDone(void)
{
    if (snapshot.conn.dnd_data[0] == nullptr || statusSnapshot != TAVO_SNAP_WRITING) return 0;
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // The loop is alive while it waits for the step-0 file: the watchdog is told so.
        if (memRT != nullptr) memRT->watchdog.WatchDogFlag = 1;
        // Read before the flag is tested. If the writer finishes between the test and the sleep,
        // the count has already moved on and the wait does not miss it.
        const uint32_t seen = TavoHostSend_FinishedCount();
        // Host requests are served during the wait, so TavoSnapshot_Recv may run from inside this
        // loop.
        TavoTargetRequest_Handle(-1, nullptr);
        if (TvFlagTryConsume(&snapshot.conn.dnd_data[0]->flagDone)) {
            if (snapshotFileLost()) return TAVO_SNAP_E_NOT_WRITTEN;
            sayTaken();
            return 0;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        long ms = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (ms >= snapshot.waitMs) {
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Snapshot %s was not written in time.", snapshot.fileName);
            return TAVO_SNAP_E_NOT_WRITTEN;
        }
        // The writer posts the done flag as it finishes the request: sleep until a request
        // finishes (in slices, so that the watchdog keeps hearing from the loop).
        const long left = snapshot.waitMs - ms;
        // At most 100 ms at a time, and no longer than the time left: with 40 ms to go it sleeps
        // 40.
        TavoHostSend_WaitFinished(seen, static_cast<int>(left < 100 ? left : 100));
    }
}

}  // extern "C"

namespace {

// Waits for a step-0 file still being written; without one it returns at once. Callers that reuse
// the image buffer or the file name come through here first.
void finishInitial()
{
    if (!snapshot.initialPending) return;
    // Cleared first: the wait serves host requests, whose names come back here. A request may
    // have moved the progress on meanwhile (a take or a restore asked): it is kept.
    snapshot.initialPending = 0;
    const int progress = statusSnapshot;
    // The wait does nothing unless the progress says writing, which a restore request may have
    // replaced.
    statusSnapshot = TAVO_SNAP_WRITING;
    TavoSnapshot_WaitIsDone();
    statusSnapshot = progress == TAVO_SNAP_WRITING ? TAVO_SNAP_IDLE : progress;
}

}  // namespace

extern "C" {

// Starts the step-0 snapshot and returns while the writer works. A caller that needs the file
// complete follows it with TavoSnapshot_FinishInitial.
void TavoSnapshot_StartInitial(void* m)
{
    finishInitial();
    snprintf(snapshot.comment, sizeof snapshot.comment, "%s", "Snapshot taken by Quarn at step 0");
    snapshot.overWrite = 1;
    if (snapshot.conn.dnd_data[0] != nullptr) snapshot.conn.dnd_data[0]->fileType = SYS_FILE_SNAP;
    TavoSnapshot_Take(m, 1, 1);
    // A failed start goes back to idle, so that it is not reported as the failure of a host
    // command.
    if (statusSnapshot == TAVO_SNAP_WRITING) snapshot.initialPending = 1;
    else statusSnapshot = TAVO_SNAP_IDLE;
}

void TavoSnapshot_FinishInitial(void) { finishInitial(); }

// The blocking form: returns when the file is finished or the wait limit has passed.
void TavoSnapshot_TakeInitial(void* m)
{
    TavoSnapshot_StartInitial(m);
    finishInitial();
}

const char* TavoSnapshot_InitialRestoreName(void) { return snapshot.filenameInitialRestore; }

// Reads the wish for a restore at start-up from the environment: 1 when one is asked, 0 when none
// is, -1 when the name is too long. As with a host request, it just sets the name and the command.
int TavoSnapshot_AskInitialRestore(void)
{
    const char* stem = getenv("SNAPSHOT_INIT_RESTORE_FILE");
    snapshot.filenameInitialRestore[0] = '\0';
    if (stem == nullptr) return 0;
    const char* sub = pTvShMemSS != nullptr ? pTvShMemSS->subModelName : "";
    char name[1200];
    // Each partition has its own file: the stem "run" and the name "ss_b" give "run_ss_b_0.snap".
    // The precision bounds the read of the shared name to its array.
    int n = snprintf(name, sizeof name, "%s_%.*s_0.snap", stem, static_cast<int>(sizeof pTvShMemSS->subModelName), sub);
    if (strlen(stem) >= sizeof snapshot.filenameInitialRestore || n < 0 || n > 259) {
        char shown[48];
        excerptOf(stem, shown, sizeof shown);
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "SNAPSHOT_INIT_RESTORE_FILE (%s) is too long: no initial restore.", shown);
        return -1;
    }
    snprintf(snapshot.filenameInitialRestore, sizeof snapshot.filenameInitialRestore, "%s", stem);
    TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO, "Snapshot initial file (%s) will be restored.", snapshot.filenameInitialRestore);
    // An empty or one-character stem asks for no restore.
    if (strlen(snapshot.filenameInitialRestore) <= 1) return 0;
    setFileName(name);
    snapshot.command = 52;
    snapshotCommand = TAVO_SNAP_FIELD_RESTORE_ASKED;
    // No host waits for an answer, so the replies of this restore are marked as unasked.
    snapshot.feedbackSent = 1;
    return 1;
}

// Reads the whole file into the restore buffer and checks it, without changing the model.
// TavoSnapshot_Restore relies on that buffer and on the checks, so a ready result has to come
// first.
int TavoSnapshot_RestorePrep(void* m)
{
    // The file read may be the step-0 one: whole first.
    finishInitial();
    if (snapshotData == nullptr) {
        statusSnapshot = TAVO_SNAP_FAILED;
        return statusSnapshot;
    }
    // Not blocking in the open: the loop reads the file between two steps, and a name that leads
    // to a pipe nobody writes would hold it for ever. Only a regular file is a snapshot.
    int fd = open(snapshot.fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "SNAPSHOT: Cannot open snapshot file.  FILENAME = %s", snapshot.fileName);
        statusSnapshot = TAVO_SNAP_FAILED;
        return statusSnapshot;
    }
    struct stat st {};
    long length = fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
    if (length >= 0 && !S_ISREG(st.st_mode)) {
        close(fd);
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "SNAPSHOT: %s is not a regular file: not restored.", snapshot.fileName);
        statusSnapshot = TAVO_SNAP_FAILED;
        return statusSnapshot;
    }
    // Bounds the read by the buffer, not by the length the file system reports, which can change
    // while the file is read.
    size_t cap = snapshot.conn.buffer_size;
    ssize_t got = 0;
    while (length >= 0 && static_cast<size_t>(got) < cap) {
        ssize_t r = read(fd, snapshotData + got, cap - static_cast<size_t>(got));
        // The end of the file and an error both stop the loop; the comparison with the expected
        // length tells a complete read from a short one.
        if (r <= 0) break;
        got += r;
    }
    close(fd);
    // Also catches a file larger than the buffer, of which fewer bytes than its length were read.
    if (length < 0 || got != length) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "SNAPSHOT: Cannot read snapshot file.");
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "FILENAME = %s. read returns %d instead of expected value %d", snapshot.fileName,
                       static_cast<int>(got), static_cast<int>(length));
        statusSnapshot = TAVO_SNAP_FAILED;
        return statusSnapshot;
    }
    snapshot.restoreLen = static_cast<size_t>(got);
    statusSnapshot = checkImage(m) == 0 ? TAVO_SNAP_RESTORE_READY : TAVO_SNAP_FAILED;
    return statusSnapshot;
}

// Copies the sections into the model in file order and returns the bytes passed over; with
// parameters only, that is the size of the parameters.
uint32_t TavoSnapshot_Restore_ModelData(void* m, const char* section)
{
    const Sizes s = modelSizes(m);
    const char* p = section;
    // Moves on whether or not the model has a place for the section: a skipped copy must not shift
    // the ones after it.
    auto next = [&p](uint64_t n) {
        const char* q = p;
        p += n;
        return q;
    };
    if (TavoModel()->getDefaultParam && s.rtp) memcpy(TavoModel()->getDefaultParam(m), next(s.rtp), s.rtp);
    else next(s.rtp);
    if (snapshot.restoreParameterOnly) return s.rtp;
    const char* q = next(s.blockIO);
    if (s.blockIO && TavoModel()->getBlockIO) memcpy(TavoModel()->getBlockIO(m), q, s.blockIO);
    q = next(8ull * s.states);
    if (s.states && TavoModel()->getContStates && TavoModel()->getContStates(m)) memcpy(TavoModel()->getContStates(m), q, 8ull * s.states);
    q = next(8ull * s.zcs);
    if (s.zcs && TavoModel()->getZcSignalValues && TavoModel()->getZcSignalValues(m))
        memcpy(TavoModel()->getZcSignalValues(m), q, 8ull * s.zcs);
    if (s.disabled) memcpy(TavoModel()->getContStateDisabled(m), next(8ull * s.states), 8ull * s.states);
    // checkCopies ran the copy over these bytes: it does not read past its section.
    q = next(s.modelData);
    if (s.modelData && TavoModel()->copyModelData) TavoModel()->copyModelData(q, m);
    return static_cast<uint32_t>(modelDataSection(s));
}

uint32_t TavoSnapshot_SizeOf_CheckSum(void* m, const char*)
{
    // A solver name of 4 characters and a sizes record of 32 bytes give 4 + 32 + 13 = 49.
    return static_cast<uint32_t>(strlen(solverName(m)) + modelSizes(m).sizesRec + 13u);
}

uint32_t TavoSnapshot_SizeOf_ModelData(void* m, const char*) { return static_cast<uint32_t>(modelDataSection(modelSizes(m))); }

uint32_t TavoSnapshot_SizeOf_TimingData(void* m, const char*) { return modelSizes(m).timing; }

uint32_t TavoSnapshot_SizeOf_UserData(void*, const char*) { return static_cast<uint32_t>(userDataSize()); }

// Writes what a restore compares with the model. The three sizes follow in the order outputs, work
// data, parameters, which checkImage reads back.
uint32_t TavoSnapshot_Take_CheckSum(void* m, char* out)
{
    const Sizes s = modelSizes(m);
    char* p = out;
    const char* solver = solverName(m);
    put(p, solver, strlen(solver) + 1);
    put(p, s.sizesRec ? TavoModel()->getSizesPtr(m) : nullptr, s.sizesRec);
    putInt(p, s.blockIO);
    putInt(p, s.dwork);
    putInt(p, s.rtp);
    return static_cast<uint32_t>(p - out);
}

// A section whose getter is absent is written as zeros of the same length, so the bytes written
// agree with modelDataSection.
uint32_t TavoSnapshot_Take_ModelData(void* m, char* out)
{
    const Sizes s = modelSizes(m);
    char* p = out;
    put(p, TavoModel()->getDefaultParam ? TavoModel()->getDefaultParam(m) : nullptr, s.rtp);
    put(p, TavoModel()->getBlockIO ? TavoModel()->getBlockIO(m) : nullptr, s.blockIO);
    put(p, TavoModel()->getContStates ? TavoModel()->getContStates(m) : nullptr, 8ull * s.states);
    put(p, TavoModel()->getZcSignalValues ? TavoModel()->getZcSignalValues(m) : nullptr, 8ull * s.zcs);
    if (s.disabled) put(p, TavoModel()->getContStateDisabled(m), 8ull * s.states);
    put(p, s.modelData ? TavoModel()->getModelDataPtr(m) : nullptr, s.modelData);
    return static_cast<uint32_t>(p - out);
}

uint32_t TavoSnapshot_Take_TimingData(void* m, char* out)
{
    const Sizes s = modelSizes(m);
    char* p = out;
    put(p, s.timing ? TavoModel()->getTimingPtr(m) : nullptr, s.timing);
    return s.timing;
}

// Each record is the name with its zero, the size and then the block's bytes as they are at this
// moment.
uint32_t TavoSnapshot_Take_UserData(void*, char* out)
{
    char* p = out;
    for (ChildStruct* c = snapshot.registeredSfunHead; c; c = c->next) {
        put(p, c->name, strlen(c->name) + 1);
        putInt(p, static_cast<uint32_t>(c->size));
        put(p, c->data, static_cast<size_t>(c->size));
    }
    return static_cast<uint32_t>(p - out);
}

uint32_t TavoSnapshot_Restore_TimingData(void* m, const char* timing)
{
    const Sizes s = modelSizes(m);
    if (TavoModel()->copyTimingData && s.timing) TavoModel()->copyTimingData(timing, m);
    return s.timing;
}

uint32_t TavoSnapshot_Restore_UserData(void*, const char* user)
{
    // Within the restore buffer when the records come from it (the preparation checked each one
    // against its registration); a record that does not fit its registration is skipped.
    const bool inBuffer = snapshotData != nullptr && user >= snapshotData && user <= snapshotData + snapshot.restoreLen;
    // For records outside the restore buffer the end is taken from the registered sizes, since no
    // file length bounds them.
    Reader rd{user, inBuffer ? snapshotData + snapshot.restoreLen : user + userDataSize()};
    for (ChildStruct* c = snapshot.registeredSfunHead; c; c = c->next) {
        rd.text(4096);
        int32_t size = 0;
        rd.int32(size);
        // A negative size reads nothing and then fails the comparison below, as registered sizes
        // start at 0.
        const char* q = rd.take(size > 0 ? static_cast<size_t>(size) : 0);
        if (q && size == c->size) memcpy(c->data, q, static_cast<size_t>(size));
    }
    // 0 tells that a record ran past the end; otherwise it is the length read.
    return rd.ok ? static_cast<uint32_t>(rd.p - user) : 0;
}

// Reads from the file into the live work data, the direction that checkCopies tried on the scratch
// record.
uint32_t TavoSnapshot_Restore_DWorkData(void* m, const char* dwork)
{
    const Sizes s = modelSizes(m);
    if (TavoModel()->copyDWork && TavoModel()->getDWork && s.dwork) TavoModel()->copyDWork(dwork, TavoModel()->getDWork(m));
    return s.dwork;
}

// Puts the checked image into the model. It needs a successful TavoSnapshot_RestorePrep, whose
// buffer and length it uses.
int TavoSnapshot_Restore(void* m)
{
    if (snapshotData == nullptr || snapshot.restoreLen == 0) {
        statusSnapshot = TAVO_SNAP_FAILED;
        return statusSnapshot;
    }
    // RestorePrep checked every field against the file's length and the model.
    const Sizes s = modelSizes(m);
    Reader rd{snapshotData, snapshotData + snapshot.restoreLen};
    const char* comment = rd.text(TAVO_SNAP_COMMENT_MAX);
    snprintf(snapshot.comment, sizeof snapshot.comment, "%s", comment ? comment : "");
    const char* steps = rd.take(16);
    if (steps != nullptr && memRT != nullptr) {
        double v[2];
        memcpy(v, steps, 16);
        memRT->nbCycle = v[0];
        memRT->calcStep = v[1];
    }
    rd.text(4096);
    // The sizes record and the three four-byte sizes after it; the preparation has compared them
    // already.
    rd.take(s.sizesRec + 12);
    const char* section = rd.p;
    const char* timing = section + modelDataSection(s);
    const char* dwork = timing + s.timing;
    // The model data is the last piece of its section, so it starts s.modelData bytes before the
    // timing data. With parameters only, neither copy will run and neither is tried.
    if (!rd.ok || (!snapshot.restoreParameterOnly && checkCopies(m, s, timing - s.modelData, dwork) != 0)) {
        statusSnapshot = TAVO_SNAP_FAILED;
        return statusSnapshot;
    }
    TavoSnapshot_Restore_ModelData(m, section);
    // The timing, work and block data of the file are left unread in this mode.
    if (snapshot.restoreParameterOnly) {
        statusSnapshot = TAVO_SNAP_RESTORED;
        return statusSnapshot;
    }
    TavoSnapshot_Restore_TimingData(m, timing);
    TavoSnapshot_Restore_DWorkData(m, dwork);
    TavoSnapshot_Restore_UserData(m, dwork + s.dwork);
    statusSnapshot = TAVO_SNAP_RESTORED;
    return statusSnapshot;
}

// Brings the partitions' fields together. The master counts requests and completions and sets the
// next order when all partitions agree; the others copy the order of the entry they follow. The
// list is read from index 1, and entries outside the table are skipped.
void TavoSnapshot_MergeStatus(Union_Status* target, const Union_Status* table, const unsigned* list, unsigned count)
{
    auto field = [](const Union_Status* s) { return TavoStatusField(s, TAVO_STATUS_SNAP_SHIFT, 0xFu); };
    auto setField = [target](unsigned v) { TavoStatusSetField(target, TAVO_STATUS_SNAP_SHIFT, 0xFu, v); };
    // The command enters the field once and is cleared, so a later call does not start it again.
    if (snapshotCommand) {
        setField(static_cast<unsigned>(snapshotCommand));
        snapshotCommand = TAVO_SNAP_FIELD_NONE;
    }
    if (TavoMaster != 0) {
        int requests = 0, completions = 0;
        unsigned last = 0;
        bool failed = false;
        // Handles the field of one partition. Its own failure is settled on the spot, another's is
        // noted and settled after the scan, so that the fields still to be read cannot undo it.
        auto see = [&](unsigned f, bool own) {
            if (f == TAVO_SNAP_FIELD_ASK_TAKE) setField(TAVO_SNAP_FIELD_TAKE);
            else if (f == TAVO_SNAP_FIELD_ASK_NUMBERED) setField(TAVO_SNAP_FIELD_TAKE_NUMBERED);
            else if (f == TAVO_SNAP_FIELD_ASK_INITIAL) setField(TAVO_SNAP_FIELD_TAKE_INITIAL);
            if (f == TAVO_SNAP_FIELD_TAKE_ASKED || f == TAVO_SNAP_FIELD_RESTORE_READY) ++requests;
            if (f == TAVO_SNAP_FIELD_TAKEN || f == TAVO_SNAP_FIELD_RESTORED) ++completions;
            if (f == TAVO_SNAP_FIELD_FAILED) {
                if (own) {
                    setField(TAVO_SNAP_FIELD_NONE);
                    statusSnapshot = TAVO_SNAP_IDLE;
                    reply(snapshot.command, 1, "An error occurs while taking or restoring a snapshot.");
                } else {
                    failed = true;
                }
            }
            if (f != 0) last = f;
        };
        for (unsigned i = 1; table != nullptr && i <= count; ++i)
            if (list[i] < RT_NUM_NODES) see(field(&table[list[i]]), false);
        // The own field is read last: it decides the last step seen, and it includes an order set
        // during the scan.
        see(field(target), true);
        // Counts as one partition when the number is not set, so a single program completes its
        // own commands.
        const int all = nbSubSys > 0 ? nbSubSys : 1;
        if (failed) {
            setField(TAVO_SNAP_FIELD_NONE);
            statusSnapshot = TAVO_SNAP_IDLE;
            reply(snapshot.command, 1, "An error occurs while taking or restoring a snapshot.");
        } else if (last == TAVO_SNAP_FIELD_TAKEN && completions == all) {
            setField(TAVO_SNAP_FIELD_NONE);
            statusSnapshot = TAVO_SNAP_IDLE;
            reply(51, 0, "Snapshot successfully taken.");
        } else if (last == TAVO_SNAP_FIELD_RESTORED && completions == all) {
            setField(TAVO_SNAP_FIELD_NONE);
            statusSnapshot = TAVO_SNAP_IDLE;
            reply(52, 0, "Snapshot successfully restored.");
        } else if (last == TAVO_SNAP_FIELD_RESTORE_READY && requests == all) {
            setField(TAVO_SNAP_FIELD_RESTORE);
        } else if (last == TAVO_SNAP_FIELD_TAKE_ASKED && requests == all) {
            setField(TAVO_SNAP_FIELD_TAKE);
        }
    } else if (table != nullptr && count >= 1 && list[1] < RT_NUM_NODES) {
        unsigned m = field(&table[list[1]]), own = field(target);
        // Once the followed entry is empty, a finished, failed or ready step is cleared here too.
        // Requests and orders still under way are kept.
        if (m == TAVO_SNAP_FIELD_NONE) {
            if (own == TAVO_SNAP_FIELD_TAKEN || own == TAVO_SNAP_FIELD_RESTORED || own == TAVO_SNAP_FIELD_FAILED ||
                own == TAVO_SNAP_FIELD_RESTORE_READY || own == TAVO_SNAP_FIELD_NONE) {
                setField(TAVO_SNAP_FIELD_NONE);
                statusSnapshot = TAVO_SNAP_IDLE;
            }
        } else if (m == TAVO_SNAP_FIELD_TAKE || m == TAVO_SNAP_FIELD_TAKE_NUMBERED || m == TAVO_SNAP_FIELD_TAKE_INITIAL ||
                   m == TAVO_SNAP_FIELD_RESTORE) {
            setField(m);
        }
    }
}

// Translates between the loop's progress and the status field, in both directions: results go out
// first, then the field's order sets the next step for the loop.
void TavoSnapshot_Progress(Union_Status* target)
{
    auto field = [target]() { return TavoStatusField(target, TAVO_STATUS_SNAP_SHIFT, 0xFu); };
    // The local status is kept equal to the target, because TavoSnapshot_Recv looks there to see
    // whether a command is running.
    auto setField = [target](unsigned v) {
        TavoStatusSetField(target, TAVO_STATUS_SNAP_SHIFT, 0xFu, v);
        if (target != &StatusLocal) TavoStatusSetField(&StatusLocal, TAVO_STATUS_SNAP_SHIFT, 0xFu, v);
    };
    // Taken, restored and failed are written into the field as they are.
    static_assert(int(TAVO_SNAP_TAKEN) == int(TAVO_SNAP_FIELD_TAKEN) &&
                      int(TAVO_SNAP_RESTORED) == int(TAVO_SNAP_FIELD_RESTORED) &&
                      int(TAVO_SNAP_FAILED) == int(TAVO_SNAP_FIELD_FAILED),
                  "progress and field share these values");
    if (statusSnapshot == TAVO_SNAP_TAKEN || statusSnapshot == TAVO_SNAP_RESTORED || statusSnapshot == TAVO_SNAP_FAILED) {
        setField(static_cast<unsigned>(statusSnapshot));
    } else if (statusSnapshot == TAVO_SNAP_RESTORE_READY) {
        setField(TAVO_SNAP_FIELD_RESTORE_READY);
        // Back to idle after reporting, so that the order to restore, when it comes, can set the
        // next step.
        statusSnapshot = TAVO_SNAP_IDLE;
    }
    const bool paused = TavoStatusCode(&StatusLocal) == TAVO_STATUS_CODE_PAUSE;
    switch (field()) {
    case TAVO_SNAP_FIELD_TAKE:
        // The field keeps its order while the file is being written; without this test the take
        // would start again at each call.
        if (statusSnapshot != TAVO_SNAP_WRITING) statusSnapshot = TAVO_SNAP_TAKE;
        break;
    case TAVO_SNAP_FIELD_TAKE_NUMBERED:
    case TAVO_SNAP_FIELD_TAKE_INITIAL: {
        char name[600];
        if (field() == TAVO_SNAP_FIELD_TAKE_NUMBERED)
            snprintf(name, sizeof name, "%s_%u.snap", snapshot.fileNameIcon, snapshot.numSnapshotDone);
        else snprintf(name, sizeof name, "%s_0.snap", snapshot.fileNameIcon);
        // A name that is too long turns into a failure, which the next call puts into the field.
        statusSnapshot = setFileName(name) ? TAVO_SNAP_TAKE : TAVO_SNAP_FAILED;
        break;
    }
    case TAVO_SNAP_FIELD_RESTORE:
    case TAVO_SNAP_FIELD_RESTORE_ASKED:
        // A restore is carried out in pause alone. In another state the request is dropped and the
        // field cleared.
        if (paused) {
            // The field's restore steps are the progress of the same value.
            static_assert(int(TAVO_SNAP_RESTORE) == int(TAVO_SNAP_FIELD_RESTORE) &&
                              int(TAVO_SNAP_RESTORE_CHECK) == int(TAVO_SNAP_FIELD_RESTORE_ASKED),
                          "restore steps share their values");
            // A result not yet reported must not be overwritten by the order that led to it.
            if (statusSnapshot != TAVO_SNAP_RESTORE_READY && statusSnapshot != TAVO_SNAP_RESTORED &&
                statusSnapshot != TAVO_SNAP_FAILED)
                statusSnapshot = static_cast<int>(field());
        } else {
            setField(TAVO_SNAP_FIELD_NONE);
            statusSnapshot = TAVO_SNAP_IDLE;
        }
        break;
    default: break;
    }
}

}  // extern "C"
