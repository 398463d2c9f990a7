// Host request dispatch, system commands and the system memory: see TavoHostDispatch.h.
#include "executive/TavoHostDispatch.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoHostChannel.h"
#include "executive/TavoPrint.h"
#include "executive/TavoShMem.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"

#define HD_ERROR(...) TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), __VA_ARGS__)
#define HD_WARNING(...) TavoPrintDebug(TAVO_TRACE_WARNING, TavoPrintFileColumn(__FILE__), __VA_ARGS__)
#define HD_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

extern "C" {
// ButtonCommand and TavoExecState are the loop's; calcStep, modelStopTime, modelPauseTime,
// TavoMaster and MODEL_NAME start-up's (TavoStartupState.cpp).
int speedFactor = 1;
}

namespace {

// The figure includes the 5 extra slots TavoSystemCtrl_ApplyPrintMax adds, so the largest value
// taken from TAVO_PRINT_MAX is 100000.
constexpr int kMaxPrintQueue = 100005; // keeps the system memory below 60 MB
TavoSoftTimerQuery gClockQuery = nullptr;
int gExtendedTimeouts = 0;
// Own copy of the name, cut at 4095 characters: TavoSysMem_Check and TavoSystemCtrl_Stop need it
// long after the caller's string was passed in.
char gSysMemName[4096];
// What the check compares the memory created here with (nothing when none is).
const Sys_Mem* gSysChecked = nullptr;
// The expected pid, slot count and size are kept outside the segment, so a stray write into the
// segment cannot change both sides of the comparison.
int32_t gSysCheckPid = 0;
int gSysCheckSlots = 0;
int gSysMemSize = 0;

// Two tables let clients register before start-up has finished. Dispatch reads this one, which is
// empty until TavoHostRequest_SetBuffers fills it; a request arriving earlier is consumed with
// TAVO_HOSTREQ_NO_HANDLER.
HostClientHandler gHandlers[TAVO_HOST_NB_CLIENTS];   // the dispatch table (handlerDataList)
HostClientHandler gRegistered[TAVO_HOST_NB_CLIENTS]; // what the clients registered
bool gBuffersSet = false;

const char* modelName() { return MODEL_NAME != nullptr && MODEL_NAME[0] != '\0' ? MODEL_NAME : "model"; }

// Notes the command and marks its feedback as not yet sent, without sending it. The status field
// is left alone, so the caller sets it beforehand.
void record(uint8_t code, uint16_t nbSubsys)
{
    gLastSysCmd.cmdCode = code;
    gLastSysCmd.nbSubsys = static_cast<int16_t>(nbSubsys);
    gSysFeedbackSent = 0;
}

// For commands answered at once: records, then sends.
void feedback(uint8_t code, uint16_t nbSubsys)
{
    record(code, nbSubsys);
    TavoSystemCtrl_Feedback(nullptr);
}

void refuse(uint8_t code, uint16_t nbSubsys, int32_t dataLen)
{
    HD_ERROR("System control command %d refused: %d bytes of data is too short", code, dataLen);
    // Must come before feedback(), which sends the record straight away.
    gLastSysCmd.status = TAVO_SYSCMD_STATUS_REFUSED;
    feedback(code, nbSubsys);
}

// Step size (command 8). Refuses 0, negative, non-finite and too large steps (TAVO_SYSCMD_STATUS_REFUSED).
void setStepSize(float requested, uint16_t nbSubsys)
{
    // Stored back as 1, because a factor of 0 would make every step 0 and have it refused below.
    if (speedFactor == 0) speedFactor = 1;
    HD_INFO(DEB_INIT_LEVEL, "SYS_CALC_STEP Command (%f)", static_cast<double>(static_cast<float>(speedFactor) * requested));
    double v = 0.0;
    bool valid = std::isfinite(requested) && requested > 0.0f;
    if (valid) {
        // Going through six decimals rounds the float to whole microseconds and drops its binary
        // noise: 0.001f is about 0.0010000000475 as a double, but "0.001000" reads back as 0.001.
        // A request of 4e-7 becomes 0 and is refused. A huge value is cut to 20 characters, yet
        // still reads far above the limit.
        char text[21];
        snprintf(text, sizeof text, "%.6f", static_cast<double>(requested));
        v = strtod(text, nullptr);
    }
    // The stored step already contains the factor: a request of 0.001 with speedFactor 4 gives
    // 0.004, and the limits are checked against that product.
    double step = v * speedFactor;
    if (!valid || !(step > 0.0) || step > TAVO_MAX_STEP_SECONDS) {
        HD_ERROR("Could not set the Step size to %.6f s", std::isfinite(requested) ? static_cast<double>(requested) : 0.0);
        HD_INFO(ALWAYS_LEVEL, "Step size must be above 0 and at most %.6f s", TAVO_MAX_STEP_SECONDS);
        gLastSysCmd.status = TAVO_SYSCMD_STATUS_REFUSED;
    } else if (gClockQuery != nullptr && gClockQuery()) {
        // Adding 0.5 rounds to the nearest microsecond, so a product a hair under 20 still counts
        // as 20 and is accepted; 0.000015 s gives 15 and is refused.
        long long t = static_cast<long long>(step * 1000000.0 + 0.5);
        if (t < TAVO_MIN_SOFT_TIMER_STEP_US) {
            HD_ERROR("Could not set the Step size to %.6f s", static_cast<double>(t) / 1000000.0);
            HD_INFO(ALWAYS_LEVEL, "Step size must be superior or equal to 20 us in Software synchronized mode");
            HD_INFO(ALWAYS_LEVEL, "Use Hardware synchronized mode , BOLT mode or adjust the Step size of the model\n");
            gLastSysCmd.status = TAVO_SYSCMD_STATUS_REFUSED;
        } else {
            calcStep = step;
        }
    } else {
        calcStep = step;
    }
    // Accepted or refused, the host gets its answer here; the status stays as TavoSystemCtrl_Recv
    // reset it unless a branch above refused the step.
    feedback(SYS_CALC_STEP, nbSubsys);
}

// A stale log of this model: exactly "<model>_DDD_HHMMSS.log" (the name this unit gives them), so
// another model whose name extends ours is never matched.
int staleLogDay(const char* file, const char* model)
{
    // Returns the day of the year in the name, or -1 when the name does not fit the pattern
    // exactly.
    size_t m = strlen(model);
    if (strncmp(file, model, m) != 0 || file[m] != '_') return -1;
    const char* p = file + m + 1;
    // A name that is too short fails here at its terminating NUL, which is no digit, so the later
    // indexes never read past the end of the string.
    for (int i = 0; i < 3; ++i)
        if (!isdigit(static_cast<unsigned char>(p[i]))) return -1;
    if (p[3] != '_') return -1;
    for (int i = 4; i < 10; ++i)
        if (!isdigit(static_cast<unsigned char>(p[i]))) return -1;
    if (strcmp(p + 10, ".log") != 0) return -1;
    // For example "model_045_101530.log" gives 45.
    return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

void removeStaleLogs(const char* model, int today)
{
    // Works in the current directory, where the relative log name made by TavoSystemCtrl_Init also
    // points.
    DIR* d = opendir(".");
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        int day = staleLogDay(e->d_name, model);
        // Logs from the neighbouring days stay: with today 45, days 44 to 46 are kept and 43 is
        // removed.
        if (day < 0 || day > 365 || std::abs(day - today) < 2) continue;
        struct stat st;
        // lstat does not follow links, so a link or directory that happens to carry a log's name
        // is left in place.
        if (lstat(e->d_name, &st) == 0 && S_ISREG(st.st_mode)) unlink(e->d_name);
    }
    closedir(d);
}

// The unit depends on the platform: time-stamp counter ticks on x86, nanoseconds of the monotonic
// clock elsewhere.
uint64_t cycleCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

} // namespace

extern "C" {

void TavoSystemCtrl_SetClockQuery(TavoSoftTimerQuery query) { gClockQuery = query; }
void TavoSystemCtrl_SetExtendedTimeouts(int extended) { gExtendedTimeouts = extended; }

void TavoHostRequest_SetBuffers(void)
{
    // Client 0 is wired in here and refused by TavoHostRequest_RegisterHandler, so no client can
    // replace system control through registration.
    gHandlers[0] = HostClientHandler{0, TavoSystemCtrl_Recv, nullptr};
    // Unregistered clients are copied as empty records; their null handler is what
    // TavoHostRequest_Handle tests.
    for (int c = 1; c < TAVO_HOST_NB_CLIENTS; ++c) gHandlers[c] = gRegistered[c];
    gBuffersSet = true;
}

int TavoHostRequest_RegisterHandler(int clientId, TavoHostHandlerFn handler, void* data)
{
    if (clientId < 1 || clientId >= TAVO_HOST_NB_CLIENTS) return TAVO_HOSTREQ_INVALID;
    gRegistered[clientId] = HostClientHandler{clientId, handler, data};
    if (gBuffersSet) gHandlers[clientId] = gRegistered[clientId];
    return TAVO_HOSTREQ_OK;
}

void TavoHostRequest_ResetHandlers(void)
{
    memset(gHandlers, 0, sizeof gHandlers);
    memset(gRegistered, 0, sizeof gRegistered);
    // Back to the state before start-up: later registrations wait for TavoHostRequest_SetBuffers
    // again, and client 0 has no handler until then.
    gBuffersSet = false;
}

int TavoHostRequest_Handle(long availTime, long* pUsedTime)
{
    if (!TavoHostRequest_Exists()) return TAVO_HOSTREQ_NO_SIDE;
    int R = TAVO_HOSTREQ_OK;
    // The poll's result is returned only if a request is then taken and handled; with an empty
    // ring the caller gets TAVO_HOSTREQ_EMPTY whatever the poll said.
    if (TavoHostRequest_PolledFromMain()) R = TavoFromHost_Request(availTime, pUsedTime);
    HostReqIf* ring = &TvHostReqIf;
    if (ring->buf == nullptr) return TAVO_HOSTREQ_EMPTY;
    // The acquire loads pair with release stores, so the request's bytes are visible once its
    // pointer is seen.
    char* volatile* slot = __atomic_load_n(&ring->ppClient, __ATOMIC_ACQUIRE);
    char* req = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (req == nullptr) return TAVO_HOSTREQ_EMPTY;
    HostRequestHeader h;
    // Copied to a local because the request is a plain byte buffer with no promised alignment.
    memcpy(&h, req, sizeof h);
    int result = R;
    // The id comes from the host and indexes the table, so its range is checked before the lookup.
    if (h.clientId < 0 || h.clientId >= TAVO_HOST_NB_CLIENTS) {
        HD_ERROR("handleReq: received invalid client id %d.", h.clientId);
        result = TAVO_HOSTREQ_INVALID;
    } else if (gHandlers[h.clientId].handler == nullptr) {
        HD_ERROR("handleReq: client %d handler not initialized. Please report error.", h.clientId);
        result = TAVO_HOSTREQ_NO_HANDLER;
    } else {
        // What the handler replies belongs to the host that asked.
        TavoHostReply_SetSession(ring->session != nullptr ? ring->session[slot - ring->buf] : 0);
        // The handler sees the data after the header. Its failure is printed but does not change
        // the result, and the slot is still freed below.
        if (gHandlers[h.clientId].handler(gHandlers[h.clientId].data, req + TAVO_HOST_HEADER_SIZE, h.dataLen) != 0)
            HD_INFO(DEB_RUN_LEVEL, "handleReq: client %d : interpreting function failed.", h.clientId);
        // Cleared so that replies made outside a handler are not tied to this host's session.
        TavoHostReply_SetSession(0);
    }
    // Advance first, then free the slot: the receive side treats the request under the consumer
    // position as still in use.
    char* volatile* next = slot + 1;
    // Wraps at the end: with 8 slots, the position after index 7 is index 0.
    if (next >= ring->buf + ring->maxElems) next = ring->buf;
    __atomic_store_n(&ring->ppClient, next, __ATOMIC_RELEASE);
    // Null marks the slot as free. The release order keeps the handler's reads of the request
    // ahead of any reuse of it.
    __atomic_store_n(slot, static_cast<char*>(nullptr), __ATOMIC_RELEASE);
    return result;
}

int TavoSystemCtrl_Recv(void* handlerData, void* request, int32_t dataLen)
{
    (void)handlerData;
    const unsigned char* d = static_cast<const unsigned char*>(request);
    // Reset for each command, so an earlier refusal does not show up in this command's feedback.
    gLastSysCmd.status = TAVO_SYSCMD_STATUS_OK;
    if (d == nullptr || dataLen < TAVO_SYSCMD_MIN_LEN) {
        // The command code is byte 4 of the data; if not even 5 bytes came, the refusal is
        // reported for code 0.
        refuse(d != nullptr && dataLen > 4 ? d[4] : 0, 1, dataLen);
        return TAVO_HOSTREQ_INVALID;
    }
    SYSTEM_COMMAND cmd;
    // Fields a short request does not carry read as 0, and anything beyond the structure is cut
    // off. Commands that need their parameters still check their own minimum length.
    memset(&cmd, 0, sizeof cmd);
    memcpy(&cmd, d, static_cast<size_t>(dataLen < static_cast<int32_t>(sizeof cmd) ? dataLen : sizeof cmd));
    const uint8_t code = cmd.h.commandCode;
    const uint16_t nb = cmd.h.nbSubsys;
    switch (code) {
    case SYS_PAUSE:
        HD_INFO(DEB_INIT_LEVEL, "SYS_PAUSE Command");
        // Pause, execute and single step share a pattern: in the right state they raise
        // ButtonCommand and only record, leaving the feedback owed; in the wrong state they change
        // nothing and answer at once.
        if (TavoExecState == TAVO_STATE_RUN) {
            ButtonCommand = TAVO_BUTTON_PAUSE;
            record(code, nb);
        } else {
            HD_WARNING("PAUSE command ignored. Model is already paused.");
            feedback(code, nb);
        }
        break;
    case SYS_CALC_STEP:
        if (dataLen < TAVO_SYSCMD_CALC_STEP_MIN_LEN) {
            refuse(code, nb, dataLen);
            return TAVO_HOSTREQ_INVALID;
        }
        setStepSize(cmd.u.startParams.calcStep, nb);
        break;
    case SYS_EXECUTE:
        HD_INFO(DEB_INIT_LEVEL, "SYS_EXECUTE Command");
        if (dataLen < TAVO_SYSCMD_EXECUTE_MIN_LEN) {
            refuse(code, nb, dataLen);
            return TAVO_HOSTREQ_INVALID;
        }
        if (TavoExecState == TAVO_STATE_PAUSE) {
            HD_INFO(DEB_INIT_LEVEL, "Calculation step set to %f, stopTime = %f, pauseTime = %f", speedFactor * calcStep,
                    cmd.u.startParams.stopTime, cmd.u.startParams.pauseTime);
            // A time of 0 or less means "not given" and keeps the current value.
            if (cmd.u.startParams.stopTime > 0) modelStopTime = cmd.u.startParams.stopTime;
            if (cmd.u.startParams.pauseTime > 0) modelPauseTime = cmd.u.startParams.pauseTime;
            // Other partitions take over the times and record the command but raise no button.
            if (TavoMaster) ButtonCommand = TAVO_BUTTON_EXECUTE;
            record(code, nb);
        } else {
            HD_WARNING("CONTINUE command ignored. Model is not paused.");
            feedback(code, nb);
        }
        break;
    case SYS_SINGLE_STEP:
        HD_INFO(DEB_INIT_LEVEL, "SYS_SINGLE_STEP Command");
        if (TavoExecState == TAVO_STATE_PAUSE) {
            ButtonCommand = TAVO_BUTTON_SINGLE_STEP;
            record(code, nb);
        } else {
            HD_WARNING("SINGLE_STEP command ignored. Model is not paused.");
            feedback(code, nb);
        }
        break;
    case SYS_TRIM:
        HD_INFO(DEB_INIT_LEVEL, "SYS_TRIM Command");
        HD_ERROR("TRIM command ignored. Model has not been loaded for KALDO.");
        feedback(code, nb);
        break;
    case SYS_SET_TIME_VECTOR:
        HD_INFO(DEB_INIT_LEVEL, "SYS_SET_TIME_VECTOR Command");
        HD_ERROR("SET_TIME_VECTOR command ignored. Model has not been loaded for KALDO.");
        record(code, nb);
        break;
    case SYS_RESET:
        HD_INFO(DEB_INIT_LEVEL, "SYS_RESET Command");
        // Unlike the commands above, reset is accepted in any execution state.
        ButtonCommand = TAVO_BUTTON_RESET;
        record(code, nb);
        break;
    case SYS_DISCONNECT:
        // Only logged: no feedback is sent, and gLastSysCmd keeps the code of the command before.
        HD_INFO(DEB_ALL_LEVEL, "Received disconnect request from host.");
        break;
    case SYS_FEEDBACK_REQUEST:
        feedback(code, nb);
        break;
    case SYS_INFOS:
        HD_INFO(DEB_INIT_LEVEL, "SYS_INFOS Command");
        TavoSystemCtrl_SendModelInfos();
        break;
    case SYS_TIME_INFO:
        HD_INFO(DEB_INIT_LEVEL, "SYS_TIME_INFO Command");
        if (dataLen < TAVO_SYSCMD_TIME_INFO_MIN_LEN) {
            refuse(code, nb, dataLen);
            return TAVO_HOSTREQ_INVALID;
        }
        // Taken in any state, so the times can be moved while the model runs.
        if (cmd.u.timeInfo.stopTime > 0) modelStopTime = cmd.u.timeInfo.stopTime;
        if (cmd.u.timeInfo.pauseTime > 0) modelPauseTime = cmd.u.timeInfo.pauseTime;
        feedback(code, nb);
        break;
    default:
        HD_WARNING("Invalid system control command received: %d", code);
        feedback(code, nb);
        break;
    }
    return TAVO_HOSTREQ_OK;
}

void TavoSystemCtrl_ApplyPrintMax(void)
{
    const char* v = getenv("TAVO_PRINT_MAX");
    if (v == nullptr || *v == '\0') return;
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    // Trailing characters such as in "12x" are rejected. A number too large for long is returned
    // by strtol as LONG_MAX and is capped below.
    if (*end != '\0' || n < 0) {
        HD_ERROR("TAVO_PRINT_MAX: \"%s\" is not a number; ignored", v);
        return;
    }
    if (n > kMaxPrintQueue - 5) {
        HD_WARNING("TAVO_PRINT_MAX: %ld is above %d; %d used", n, kMaxPrintQueue - 5, kMaxPrintQueue - 5);
        n = kMaxPrintQueue - 5;
    }
    // The queue only grows: at a length of 1005, a value of 500 changes nothing, while 2000 makes
    // it 2005.
    if (n > CS_CLIENT_MAX_QUEUE[0] - 5) CS_CLIENT_MAX_QUEUE[0] = static_cast<int>(n) + 5;
}

int TavoSystemCtrl_Init(const char* name, void** segment, int* handle, int cpuSpeedMhz)
{
    // Set first, so every failing return below leaves the caller with the failure marker.
    if (segment) *segment = reinterpret_cast<void*>(-1);
    if (name == nullptr || segment == nullptr) return -1;
    // Has to run before the queue length is read, since that length fixes the size of the segment.
    TavoSystemCtrl_ApplyPrintMax();
    const int q = CS_CLIENT_MAX_QUEUE[0];
    const int size = TAVO_SYS_MEM_SIZE(q);
    snprintf(gSysMemName, sizeof gSysMemName, "%s", name);
    int fd = 0;
    void* mem = TavoShMemInit(name, size, &fd, 1);
    if (mem == TAVO_SHMEM_FAILED) return -1;
    Sys_Mem* m = static_cast<Sys_Mem*>(mem);
    time_t now = time(nullptr);
    m->id = 0;
    m->dataSourcePid = static_cast<int32_t>(getpid());
    m->pDataClient = 0;
    m->pDataServer = 0;
    m->totalSize = static_cast<uint32_t>(size);
    m->maxDataSize = static_cast<uint32_t>(q) * TAVO_SYS_SLOT_SIZE;
    m->bReady = 0;
    m->startTime = static_cast<int32_t>(now);
    m->refClkTime = cycleCounter();
    m->cpuSpeedMhz = cpuSpeedMhz;
    // One post per print slot and none consumed yet.
    m->dnd_data.flagDone.postCount = static_cast<uint32_t>(q);
    m->dnd_data.flagDone.waitCount = 0;
    m->dnd_data.fileType = SYS_FILE_LOG;
    tm lt;
    localtime_r(&now, &lt);
    // The day counts from 0 and is padded to three digits: 15 February at 10:15:30 gives
    // "model_045_101530.log". staleLogDay parses exactly this layout, so the two must change
    // together.
    snprintf(m->dnd_data.filename, sizeof m->dnd_data.filename, "%s_%.3d_%.2d%.2d%.2d%s", modelName(), lt.tm_yday,
             lt.tm_hour, lt.tm_min, lt.tm_sec, ".log");
    removeStaleLogs(modelName(), lt.tm_yday);
    const uint32_t check = TAVO_SYS_MEM_CHECK;
    memcpy(static_cast<char*>(mem) + size - 4, &check, 4);
    gSysMemSize = size;
    __atomic_store_n(&gSysChecked, static_cast<const Sys_Mem*>(m), __ATOMIC_RELEASE);
    gSysCheckPid = m->dataSourcePid;
    gSysCheckSlots = q;
    *segment = mem;
    if (handle) *handle = fd;
    // The ring is attached before prints are enabled, because a print posted earlier would have no
    // memory to go to.
    TavoSysReply_Attach(mem, q);
    TavoRegisterPrints();
    TavoSysReply_EnablePrints(1);
    HD_INFO(DEB_INIT_LEVEL, "DATA MEM: allocated %d bytes for system client", size);
    return 0;
}

int TavoSysMem_Check(char* why, int whySize)
{
    const Sys_Mem* m = __atomic_load_n(&gSysChecked, __ATOMIC_ACQUIRE);
    if (m == nullptr || gSysMemSize <= 0) return 0;
    // The words this process writes only at the start, each read once, whole, and judged as read
    // (whoever else maps the segment may write over them). The ring positions move under the host
    // threads all the time; every reader bounds them where it takes them.
    const uint32_t check = __atomic_load_n(reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(m) + gSysMemSize - 4),
                                           __ATOMIC_RELAXED);
    const auto id = __atomic_load_n(&m->id, __ATOMIC_RELAXED);
    const auto sourcePid = __atomic_load_n(&m->dataSourcePid, __ATOMIC_RELAXED);
    const auto totalSize = __atomic_load_n(&m->totalSize, __ATOMIC_RELAXED);
    const auto maxDataSize = __atomic_load_n(&m->maxDataSize, __ATOMIC_RELAXED);
    const char* word = nullptr;
    long at = 0;
    long long value = 0;
    // Only the first mismatch is reported, beginning with the check word at the very end of the
    // segment.
    if (check != TAVO_SYS_MEM_CHECK) {
        word = "check word", at = gSysMemSize - 4, value = check;
    } else if (id != 0) {
        word = "id", at = offsetof(Sys_Mem, id), value = id;
    } else if (sourcePid != gSysCheckPid) {
        word = "process id", at = offsetof(Sys_Mem, dataSourcePid), value = sourcePid;
    } else if (totalSize != static_cast<uint32_t>(gSysMemSize)) {
        word = "size", at = offsetof(Sys_Mem, totalSize), value = totalSize;
    } else if (maxDataSize != static_cast<uint32_t>(gSysCheckSlots) * TAVO_SYS_SLOT_SIZE) {
        word = "data size", at = offsetof(Sys_Mem, maxDataSize), value = maxDataSize;
    }
    if (word == nullptr) return 0;
    // The text is optional and is cut to whySize; the return value alone tells the caller of the
    // damage.
    if (why != nullptr && whySize > 0)
        snprintf(why, static_cast<size_t>(whySize), "the system memory /dev/shm/%s is damaged: its %s (byte %ld) reads %lld",
                 gSysMemName, word, at, value);
    return 1;
}

int TavoSystemCtrl_Stop(void** segment, int* handle)
{
    if (segment == nullptr) return 0;
    void* mem = *segment;
    // Accepts both null and the failure marker of TavoSystemCtrl_Init, so stopping after a failed
    // start or a second time only stores null.
    if (mem != nullptr && mem != reinterpret_cast<void*>(-1)) {
        // Order matters: prints stop, the ring is detached and the check loses its pointer before
        // the memory is unmapped; otherwise a post or a check could touch unmapped memory.
        TavoSysReply_EnablePrints(0);
        if (mem == sysMem) TavoSysReply_Attach(nullptr, 0); // no post runs past this point
        if (mem == gSysChecked) __atomic_store_n(&gSysChecked, static_cast<const Sys_Mem*>(nullptr), __ATOMIC_RELEASE);
        TavoCloseMemoryEx(gSysMemName, mem, gSysMemSize, 1);
        // A descriptor of 0 counts as "none"; zeroing it after the close keeps a second call from
        // closing it again.
        if (handle && *handle != 0) {
            close(*handle);
            *handle = 0;
        }
    }
    *segment = nullptr;
    return 0;
}

TV_FLAG* TavoWaitForRequestDone(TV_FLAG* flag)
{
    if (flag == nullptr) return nullptr;
    const int limitMs = gExtendedTimeouts ? 300000 : 30000;
    // Counts rounds of 1 ms sleep rather than clock time, so the real limit is somewhat longer
    // when serving requests takes time.
    for (int waited = 0; TvFlagPending(flag) == 0; ++waited) {
        if (waited >= limitMs) {
            HD_ERROR("TavoWaitForRequestDone: request not done after %d s", limitMs / 1000);
            return nullptr;
        }
        // The waiting thread serves requests itself; a request that is due on this very thread
        // would otherwise never be finished and never post the flag.
        TavoTargetRequest_Handle(-1, nullptr);
        usleep(1000);
    }
    // Takes the post away, so the next wait on this flag does not end on the old one.
    TvFlagConsume(flag);
    return flag;
}

int TavoKaldoTargetRequest_Handle(void) { return TavoTargetRequest_Handle(-1, nullptr); }

} // extern "C"
