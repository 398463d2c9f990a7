// File-writer groups: registration by the file-writer blocks, file names, and the opening and
// closing of a group's file around its frames.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoHostChannel.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"
#include "executive/acquisition/TavoAcqTrigger.h"
#include "executive/acquisition/TavoAcquisition.h"

namespace {

// Registers the groups whose samples go to a file, resolves their file names and posts the
// requests that open and close each file. Registration fills the group's records in LD, gets a
// one-frame block from CS_Register and leaves the file closed with toFile set.
// TavoAcq_OpenCloseFile compares toFile with fileState, posts a request on the current frame, then
// either serves the request list itself until the done flag comes or leaves the group in WAIT. A
// name change only stores a request in the parameter record. Registration has to come first, since
// opening skips a group that is not active.
const char kSource[] = "TavoAcquisition";
// Limits each of the two waits in openOrClose separately, so one waiting call on one group can
// last about twice this many milliseconds.
int gFileWaitMs = 30000;

// Group numbers are zero-based in the code and printed as g + 1, which is why the messages give
// TAVO_ACQ_GROUPS itself as the last valid number.
bool fileGroup(int g) { return g >= TAVO_ACQ_FIRST_FILE_GROUP && g < TAVO_ACQ_GROUPS; }

void badGroup(int g)
{
    TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TvWriteFile: bad acquisition group number %d (must be between %d et %d incl.).",
                   g + 1, TAVO_ACQ_FIRST_FILE_GROUP + 1, TAVO_ACQ_GROUPS);
}

// True only when ".." is a whole path component: "a/../b" and ".." match, "a..b" and "..x" do not.
bool hasParentStep(const char* p)
{
    // Stepping by two skips no match: a component starting at s + 1 would need a '/' at s, where
    // there is a dot.
    for (const char* s = p; (s = strstr(s, "..")) != nullptr; s += 2)
        if ((s == p || s[-1] == '/') && (s[2] == '/' || s[2] == '\0')) return true;
    return false;
}

// The monotonic clock keeps the deadlines right when the system date is changed. 2 s and 5,700,000
// ns give 2005.
uint64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Cuts src to cap - 1 characters and ends dst with a zero; a null src gives an empty string. cap
// must be at least 1, because cap - 1 would wrap at 0.
void copyName(char* dst, size_t cap, const char* src)
{
    size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}

// TavoAcq_FilePath has one failure code for every cause and prints nothing, so the message is
// printed here. On -1, out has not been written.
int pathOrError(int g, const char* name, char* out, size_t cap)
{
    if (TavoAcq_FilePath(name, out, cap) == 0) return 0;
    if (name != nullptr && strlen(name) <= TAVO_ACQ_PATH_MAX && !hasParentStep(name)) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TvWriteFile: the following file pathname is too long. Maxlength = %d.",
                       TAVO_ACQ_PATH_MAX);
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "%s", name);
    } else {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TvWriteFile: group %d, file path outside the model folder refused (%s).",
                       g + 1, name ? name : "");
    }
    return -1;
}

// One file request of a group: the frame's type, a drained done flag and the posted request.
bool postFileRequest(AcqControl& C, int type)
{
    Client_Server* R = C.conn.mem;
    Frame* fr = &R->frame[C.frame];
    // Set before the request is appended, because the layer reads the type when it serves the
    // request.
    fr->type = type;
    CS_DATA* b = C.conn.dnd_data[C.frame];
    // Levels the two counts so that a post left from an earlier request is not taken for the end
    // of this one. It has to precede the append, after which the new post may come at any moment.
    __atomic_store_n(&b->flagDone.waitCount, __atomic_load_n(&b->flagDone.postCount, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
    R->currentFrame = C.frame;
    if (CS_AppendRequest(C.conn.pReqList, C.conn.id, fr->frame_id) != 0) {
        // Counted once however many steps it is tried again.
        if (!C.requestsPending) ++TavoAcqRefusedRequests;
        C.requestsPending = 1;
        return false;
    }
    C.requestsPending = 0;
    return true;
}

// Makes at most one transition per call: toFile set with a closed file opens it, toFile clear with
// an open one closes it. Switching files therefore takes two passes, a close and then an open.
// With wait at 0 the end of the transition is left to the WAIT step; otherwise it is completed or
// given up here.
void openOrClose(int g, int wait)
{
    AcqControl& C = LD.control[g];
    // Lets the loop over all groups pass by those that were not registered or have no frame block
    // yet.
    if (!C.active || C.conn.mem == nullptr || C.conn.dnd_data[C.frame] == nullptr) return;
    // Called before toFile and fileState are read, so that the choice below rests on the control
    // record as this call leaves it.
    if (wait && (C.state == TAVO_ACQ_WAIT || C.state == TAVO_ACQ_READY)) update_param(g);
    const bool open = C.toFile && C.fileState == TAVO_FILE_CLOSED;
    // A file marked BEHIND is still open and has to be closed like any other.
    const bool close = !C.toFile && (C.fileState == TAVO_FILE_OPEN || C.fileState == TAVO_FILE_BEHIND);
    // OPENING, CLOSING and STOPPED match neither case, so a transition under way is not requested
    // twice and a stopped file is not reopened from here.
    if (!open && !close) {
        C.nameChanged = 0;
        return;
    }
    Client_Server* R = C.conn.mem;
    CS_DATA* b = C.conn.dnd_data[C.frame];
    if (C.fileInFlight > 0) {
        // Packets posted before the close are written first (the layer reads the frame's kind
        // when it serves a request): served here when waiting, else the WAIT step comes back.
        if (!wait) return;
        // Fixed once before the loop, so packets that trickle in do not extend the wait.
        const uint64_t end = nowMs() + static_cast<uint64_t>(gFileWaitMs);
        while (C.fileInFlight > 0 && nowMs() < end) {
            TavoTargetRequest_Handle(-1, nullptr);
            while (C.fileInFlight > 0 && TvFlagTryConsume(&b->flagDone)) --C.fileInFlight;
            // Sleeps only while packets are outstanding; the last confirmation ends the loop at
            // once.
            if (C.fileInFlight > 0) usleep(1000);
        }
        // The packets stay in the layer's list ahead of the close and may still reach the file;
        // what the wait could not confirm is said, with the file it belongs to.
        if (C.fileInFlight > 0)
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource,
                           "Write to file, group %d: %d packet(s) of %d samples not confirmed written to %s within %d ms; "
                           "the file may lack them.",
                           g + 1, C.fileInFlight, C.samples, C.fileName, gFileWaitMs);
        // Cleared after a timeout too: postFileRequest is about to level the done flag, and a
        // count left here would make a later call wait again for packets already reported.
        C.fileInFlight = 0;
    }
    // Reports and clears the loss count at each transition, so samples dropped before it are not
    // carried into a later report.
    TavoAcq_ReportFileLoss(g);
    if (open) {
        C.fileState = TAVO_FILE_OPENING;
        C.writerLate = 0;
        // The count does not start at zero: a variable name of 5 characters starts it at 26.
        C.fileBytes = static_cast<int64_t>(strlen(C.varName)) + 21;
        C.fileInFlight = 0;
        C.filePacket = 0;
        // The data positions and counters restart before the open request is posted, so that the
        // new file does not continue from those of the previous one.
        R->pDataClient = R->pDataServer = 0;
        __atomic_store_n(&R->nbFrameToWrite, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&R->partialDataSize, 0, __ATOMIC_RELEASE);
        // Both names must be in the shared block before the request is posted. A name longer than
        // its field is cut.
        copyName(b->filename, sizeof b->filename, C.fileName);
        copyName(R->writeFileVarName, sizeof R->writeFileVarName, C.varName);
        // Registration sets toFile to 1, so 3 fixed signals and no dynamic ones give 4 rows, the
        // same nSig + 1 doubles per sample that the buffer was sized for.
        R->totalRow = C.nbFixed + C.nbDyn + C.toFile;
        TAVO_PRINT_LEVEL(DEB_RUN_LEVEL, TAVO_TRACE_INFO, "WriteFile Group %d: OPENING FILE", g + 1);
    } else {
        C.fileState = TAVO_FILE_CLOSING;
        TAVO_PRINT_LEVEL(DEB_RUN_LEVEL, TAVO_TRACE_INFO, "WriteFile Group %d: CLOSING FILE", g + 1);
    }
    // Type 1 opens the file and type 3 closes it.
    const bool posted = postFileRequest(C, open ? 1 : 3);
    C.nameChanged = 0;
    if (!wait) {
        // The WAIT step finishes the transition when the layer posts the flag. A request the list
        // refused never posts it: the file is left as it was and the WAIT step asks again, so a
        // file switch is never dropped (its new file would never open).
        C.state = TAVO_ACQ_WAIT;
        if (!posted) {
            // Goes back to a state from which the next call chooses the same request. A file that
            // was BEHIND returns as OPEN, which is closed in the same way.
            C.fileState = open ? TAVO_FILE_CLOSED : TAVO_FILE_OPEN;
            C.nameChanged = 1;
        }
        return;
    }
    // Served here until done, at most gFileWaitMs: a request that was lost never holds the loop.
    const uint64_t end = nowMs() + static_cast<uint64_t>(gFileWaitMs);
    bool done = false;
    // A refused request skips the loop, so a waiting call reports it at once instead of waiting
    // for a flag nobody will post.
    while (posted) {
        if (TvFlagTryConsume(&b->flagDone)) {
            done = true;
            break;
        }
        // Checked after the flag, so a request finished during the last sleep still counts as
        // done.
        if (nowMs() >= end) break;
        TavoTargetRequest_Handle(-1, nullptr);
        if (TvFlagTryConsume(&b->flagDone)) {
            done = true;
            break;
        }
        usleep(1000);
    }
    if (!done) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "WriteFile Group %d: the file request was not carried out (%s).", g + 1,
                       C.fileName);
        // Neither the open nor the close test accepts STOPPED, so this function posts nothing more
        // for the group until fileState is changed elsewhere.
        C.fileState = TAVO_FILE_STOPPED;
    } else if (open && CS_FileHandle(b) == 0) {
        // The done flag says only that the request was served; whether the file opened is read
        // from its handle.
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "FILE_ERROR detected fp=%lu, fileState=%d \n", 0ul, TAVO_FILE_OPENING);
        C.fileState = TAVO_FILE_STOPPED;
    } else {
        C.fileState = open ? TAVO_FILE_OPEN : TAVO_FILE_CLOSED;
        if (!open && g < TAVO_ACQ_HOST_GROUPS) LD.param[g].parameterChange = 1; // back to its frames
    }
    // Reached after a failure as well, so a stopped file does not hold the group in WAIT. The
    // group goes straight to READY only if the shared block has the number of frames this side
    // asked for, else it goes through SYNC.
    if (C.conn.nb_frames == R->nb_frames) {
        C.state = TAVO_ACQ_READY;
        C.stepCount = 0;
    } else {
        C.state = TAVO_ACQ_SYNC;
    }
    C.frameInit = 0;
}

}  // namespace

extern "C" {

// Zero or a negative value restores the default of 30000. A wait already begun keeps its deadline.
void TavoAcq_SetFileWaitLimit(int ms) { gFileWaitMs = ms > 0 ? ms : 30000; }

// Builds the absolute path from text alone, so the file need not exist. With the working folder
// /m, "r/a.mat" becomes "/m/r/a.mat", "/m/a.mat" is kept and "/mx/a.mat" is refused. The folder is
// read at each call. out is written only on success, when 0 is returned.
int TavoAcq_FilePath(const char* name, char* out, size_t outSize)
{
    if (name == nullptr || out == nullptr || outSize == 0 || *name == '\0' || hasParentStep(name)) return -1;
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) return -1;
    size_t n = strlen(folder);
    // Without a trailing slash, name[n] is exactly where the separator must stand in an absolute
    // name. The root folder keeps its only slash.
    if (n > 1 && folder[n - 1] == '/') folder[--n] = '\0';
    char path[2 * PATH_MAX];
    if (name[0] == '/') {
        // An absolute path is taken only inside the model folder.
        bool inside = strcmp(folder, "/") == 0 || (strncmp(name, folder, n) == 0 && name[n] == '/');
        if (!inside) return -1;
        snprintf(path, sizeof path, "%s", name);
    } else {
        // The root folder contributes an empty prefix, otherwise the path would start with two
        // slashes.
        snprintf(path, sizeof path, "%s/%s", strcmp(folder, "/") == 0 ? "" : folder, name);
    }
    // The limits apply to the full path, not to the name given. An outSize of 10 takes 9
    // characters, since the end mark needs a place.
    if (strlen(path) > TAVO_ACQ_PATH_MAX || strlen(path) >= outSize) return -1;
    snprintf(out, outSize, "%s", path);
    return 0;
}

// Returns the address of the group's live fileState, or null on failure. The signal addresses are
// stored, not the values, so the signals must outlive the group's use.
int32_t* TavoAcq_WriteFileRegister(int nSig, const double* const* signals, double sampleTime, const char*,
                                   const char* fileName, const char* varName, int g, int decimation, int samples,
                                   int bufferSize, uint32_t maxFileSize)
{
    const char* shown = fileName ? fileName : "";
    if (!fileGroup(g)) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource,
                       "TvWriteFile (filename=%s): bad acquisition group number %d (must be between %d et %d incl.)", shown,
                       g + 1, TAVO_ACQ_FIRST_FILE_GROUP + 1, TAVO_ACQ_GROUPS);
        return nullptr;
    }
    AcqControl& C = LD.control[g];
    AcqParam& P = LD.param[g];
    if (C.active) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource,
                       "TvWriteFile (filename=%s) error. Possible cause: more than one TvWriteFile icon found for group %d.",
                       shown, g + 1);
        return nullptr;
    }
    // Bounds nSig so that 8 * (nSig + 1) * samples fits an int: with 1000 samples at most 268434
    // signals pass. samples is tested first, which keeps the division from dividing by zero.
    if (nSig < 1 || signals == nullptr || samples < 1 || nSig > (INT_MAX / 8) / samples - 1) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TvWriteFile group %d: invalid signal count (%d) or samples (%d).", g + 1,
                       nSig, samples);
        return nullptr;
    }
    if (fileName == nullptr || *fileName == '\0') {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TvWriteFile: invalid filename in TvWriteFile icon for group %d ,Filename = %s",
                       g + 1, shown);
        return nullptr;
    }
    char path[TAVO_ACQ_PATH_MAX + 1];
    // Nothing has been written to either record up to here, so a refused registration leaves the
    // group as it was.
    if (pathOrError(g, fileName, path, sizeof path) != 0) return nullptr;
    C.signals = static_cast<double**>(calloc(static_cast<size_t>(nSig), sizeof(double*)));
    if (C.signals == nullptr) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "ACQ TvWriteFile: Not enough memory");
        return nullptr;
    }
    for (int i = 0; i < nSig; ++i) C.signals[i] = const_cast<double*>(signals[i]);
    C.sampleTime = sampleTime;
    C.nbFixed = nSig;
    C.armed = C.repetitive = 1;
    C.decimation = decimation > 1 ? decimation : 1;
    C.toFile = 1;
    P.repetitive = 1;
    P.skip = C.decimation;
    P.writeEnabled = 1;
    P.trigger_button = 2;
    // The control record holds the name openOrClose uses; the parameter record holds the one that
    // TavoAcq_WriteFileChangeName can replace.
    copyName(C.fileName, sizeof C.fileName, path);
    copyName(P.writeFileName, sizeof P.writeFileName, path);
    copyName(C.varName, sizeof C.varName, varName);
    copyName(P.writeFileVarName, sizeof P.writeFileVarName, varName);
    const long V = nSig + 1;
    // The lower bound keeps the subtraction in the next test from going negative.
    long D = bufferSize > TAVO_ACQ_HEADER_FIXED ? bufferSize : TAVO_ACQ_HEADER_FIXED;
    // A buffer that is too small is enlarged with a warning, not refused. For 2 signals V is 3, so
    // 100 samples need 2400 bytes beyond the fixed header.
    if ((D - TAVO_ACQ_HEADER_FIXED) / (8 * V) < samples) {
        D = 8 * V * samples + TAVO_ACQ_HEADER_FIXED;
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "TvWriteFile group %d: the specified buffer size (%d bytes) is not large enough",
                       g + 1, bufferSize);
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "for %d sample(s) of %d signal(s). The buffer size has been set to %d.",
                       samples, nSig, static_cast<int>(D));
    }
    // Keeps the buffer_size computed below, with CS_FRAME_EXTRA added, within an int.
    if (D > INT_MAX - CS_FRAME_EXTRA - TAVO_ACQ_HEADER_SIZE - 11) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TvWriteFile: error %d registering.", -8);
        return nullptr;
    }
    C.samples = C.samplesPerPacket = samples;
    P.samples = P.samples_in_packet = samples;
    C.repeat = C.baseRepeat = C.statusDecimation = 1;
    P.repeatFactor = P.syncDecimation = 1;
    C.rearmDelay = P.rearm_delay = 0;
    C.enabled = 1;
    // mem and the frame pointers must be null until CS_Register succeeds, because openOrClose
    // tests them.
    memset(&C.conn, 0, sizeof C.conn);
    C.conn.id = g + CS_CLIENT_FIRST_GROUP;
    C.conn.buffer_size = static_cast<size_t>(TAVO_ACQ_HEADER_SIZE + D + 11);
    C.conn.nb_frames = 1;
    LD.headerSize = TAVO_ACQ_HEADER_SIZE;
    C.frame = 0;
    int r = CS_Register(0, 0, &C.conn, 1);
    if (r != 0) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TvWriteFile: error %d registering.", r);
        return nullptr;
    }
    Client_Server* R = C.conn.mem;
    R->id = C.conn.id;
    R->multi_buffer = 0;
    R->frame[0].frame_id = 0;
    R->frame[0].maxDataSize = R->total_data_size - TAVO_ACQ_HEADER_SIZE;
    R->frame[0].replyOffset = 4096;
    C.maxFileBytes = maxFileSize; // 0: no limit
    // WAIT, a closed file and toFile at 1 together make the next openOrClose call request the
    // opening.
    C.state = TAVO_ACQ_WAIT;
    C.active = 1;
    C.fileState = TAVO_FILE_CLOSED;
    // TavoAcqGroups_Synchronize walks this list to announce the groups of this node.
    if (LD.registeredCount < TAVO_ACQ_GROUPS) LD.registered[LD.registeredCount++] = g;
    TavoAcqSetBits(&ACTIVE_ACQGR_MASK, g, TAVO_ACQ_BIT_ALL);
    TavoAcqSetBits(&StatusLocal, g, TAVO_ACQ_BIT_ACQUIRING);
    TavoAcqSetBits(&StatusRequest, g, TAVO_ACQ_BIT_ACQUIRING);
    TavoAcqSetBits(&StatusAcqSync, g, TAVO_ACQ_BIT_ACQUIRING);
    // Both buffers hold one sample of V doubles and are freed by TavoAcq_Close.
    C.parkBuffer = static_cast<double*>(calloc(static_cast<size_t>(V), sizeof(double)));
    C.spareBuffer = static_cast<double*>(calloc(static_cast<size_t>(V), sizeof(double)));
    if (C.parkBuffer == nullptr || C.spareBuffer == nullptr) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "ACQ TvWriteFile: Not enough memory");
        C.active = 0;
        return nullptr;
    }
    return &C.fileState;
}

// Only records the request; the file in use is not touched here. A null fileName is a request of
// its own, while an empty one is refused.
int TavoAcq_WriteFileChangeName(int g, const char* fileName, const char* varName)
{
    if (!fileGroup(g)) {
        badGroup(g);
        return -1;
    }
    AcqParam& P = LD.param[g];
    if (fileName == nullptr) {
        // The stored names stay as they were with this request.
        P.fileRequest = 2;
        return 0;
    }
    if (*fileName == '\0') {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "TvWriteFile: invalid filename in TvWriteFile icon for group %d, Filename = %s",
                       g + 1, fileName);
        return -1;
    }
    char path[TAVO_ACQ_PATH_MAX + 1];
    if (pathOrError(g, fileName, path, sizeof path) != 0) return -1;
    copyName(P.writeFileName, sizeof P.writeFileName, path);
    copyName(P.writeFileVarName, sizeof P.writeFileVarName, varName);
    // Raised last, once both names are in place.
    P.fileRequest = 1;
    return 0;
}

// Gives the same address that registration returned, without checking that the group is
// registered.
int32_t* TavoAcq_WriteFileStatus(int g)
{
    if (!fileGroup(g)) {
        badGroup(g);
        return nullptr;
    }
    return &LD.control[g].fileState;
}

// Reads and clears in one go: after 120 lost samples the first call prints and returns 120, the
// next returns 0 silently.
uint64_t TavoAcq_ReportFileLoss(int g)
{
    if (g < 0 || g >= TAVO_ACQ_GROUPS) return 0;
    AcqControl& C = LD.control[g];
    const uint64_t lost = C.fileLostSamples;
    if (lost == 0) return 0;
    C.fileLostSamples = 0;
    TavoPrintDebug(TAVO_TRACE_ERROR, kSource,
                   "Write to file, group %d: %llu sample(s) lost: no packet was free for them (the writer of %s behind); "
                   "the file lacks them.",
                   g + 1, static_cast<unsigned long long>(lost), C.fileName);
    return lost;
}

// Group -1 means all groups, taken one after another, so with wait set their waits can add up. The
// result is 0 even when a file fails; fileState and the messages tell.
int TavoAcq_OpenCloseFile(int group, int wait)
{
    if (group >= TAVO_ACQ_GROUPS || group < -1) return 0;
    if (group >= 0) {
        openOrClose(group, wait);
        return 0;
    }
    for (int g = 0; g < TAVO_ACQ_GROUPS; ++g) openOrClose(g, wait);
    return 0;
}

}  // extern "C"
