// The sticky error status, the error texts and the dump file: see TavoErrorStatus.h.
#include "executive/TavoErrorStatus.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSysReply.h"

int TavoErrorStatus = 0;
const char* TavoSourceError = nullptr;
char TavoErrorMsg[TAVO_ERROR_MSG_SIZE] = "";
double tmpStep = -1.0;
double* TavoActualStep = &tmpStep;

// The model name is start-up's (TavoStartupState.cpp), the system print memory the host
// channel's (TavoSysReply.cpp).

// Codes 37 and 50 have no meaning of their own; they get a neutral text so that a report never
// shows an empty reason. Constant so that its rows are checked against the codes' names below.
constexpr char ErrorString[TAVO_ERROR_STRING_COUNT][TAVO_ERROR_STRING_SIZE] = {
    "Must not be used ",
    "Shared-memory error ",
    "Invalid parameters or configuration ",
    "Cannot initialize I/O card ",
    "Port width does not match definition ",
    "Problem with real-time simulation mode settings ",
    "Cannot associate logical node with a physical node ",
    "Cannot establish contact with Master node ",
    "Cannot establish contact with Slave nodes ",
    "Cannot create name for attachment ",
    "FireWire initialization error ",
    "VME card communication error ",
    "Error receiving a packet ",
    "Error sending a packet ",
    "Invalid physical node ",
    "Output vector has changed ",
    "Acquisition group number error ",
    "Error receiving a packet ",
    "Cannot register ExecuteIO event ",
    "Cannot register WaitForTimer event ",
    "Overruns detected ",
    "Invalid filename ",
    "Error sending a message ",
    "Memory allocation error ",
    "Cannot register function",
    "Invalid name ",
    "BEGIN_THREAD error ",
    "Cannot establish contact with controller ",
    "Error sending data over IP ",
    "Error receiving data over IP ",
    "Invalid group or acq mem size ",
    "Real-time communications timeout ",
    "OHCI initialization error ",
    "Timeout expired ",
    "Cannot find/invalid structure of *.io and *.states files  ",
    "This mode is not supported ",
    "Resource unavailable; please try again ",
    "Unspecified error ",
    "Invalid time while running maneuver in Kaldo ",
    "Error initializing Non-Realtime Mode ",
    "The NRT Server is no longer active. ",
    "Error waiting for semaphore. ",
    "Error in model configuration. ",
    "Error during execution of an IO block. ",
    "Corvane commrt initialization error. ",
    "Infiniband commrt initialization error. ",
    "Block set error status. ",
    "MPI commrt initialization error. ",
    "Dolphin commrt initialization error. ",
    "SNAPSHOT initialization error. ",
    "Unspecified error ",
    "",
};

namespace {

// Every named code has its text and the row after the last code is the table's empty end: a code
// added to one without the other fails here.
constexpr bool everyCodeHasText()
{
    for (int code = TAVO_ERROR_CODE_MIN; code < TAVO_ERR_CODE_COUNT; ++code) {
        if (ErrorString[code][0] == '\0') return false;
    }
    return ErrorString[TAVO_ERR_CODE_COUNT][0] == '\0';
}
static_assert(TAVO_ERR_CODE_COUNT == TAVO_ERROR_CODE_MAX + 1, "the named codes end at TAVO_ERROR_CODE_MAX");
static_assert(TAVO_ERR_CODE_COUNT + 1 == TAVO_ERROR_STRING_COUNT, "the table holds one row per code, 0 and an end");
static_assert(everyCodeHasText(), "a named code without its text, or a text without its name");

}  // namespace

namespace {

// The parts of the system memory the dump reads (its full layout belongs to the host channel).
constexpr size_t kSysPDataServer = 12;
constexpr size_t kSysNbRequestPost = 16;
constexpr size_t kSysNbRequestWait = 20;
constexpr size_t kSysTotalSize = 32;
constexpr size_t kSysMaxDataSize = 36;
constexpr size_t kSysDataArea = 160368;
constexpr size_t kSlotSize = 562;
constexpr size_t kSlotCmdCode = 9;
constexpr size_t kSlotMsgLen = 27;
constexpr size_t kSlotText = 50;
constexpr int32_t kSysPrintCode = 5;
constexpr int32_t kSlotMaxText = kSlotSize - kSlotText - 1;

uint32_t* field32(void* base, size_t offset)
{
    return reinterpret_cast<uint32_t*>(static_cast<char*>(base) + offset);
}

template <typename T>
T readAt(const char* p)
{
    T value;
    memcpy(&value, p, sizeof value);
    return value;
}

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void setStatus(int errorCode, const char* source, const char* message)
{
    int expected = 0;
    if (errorCode == 0 ||
        !__atomic_compare_exchange_n(&TavoErrorStatus, &expected, errorCode, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        return;
    }
    TavoErrorMsg[0] = '\0';
    __atomic_store_n(&TavoSourceError, source, __ATOMIC_RELEASE);
    double step = TavoReadActualStep();
    TavoPrint("ERROR:    [%.f] ERROR_STATUS\n", step > 0.0 ? step : 0.0);
    if (message != nullptr) {
        snprintf(TavoErrorMsg, sizeof TavoErrorMsg, "%s", message);
    }
}

}  // namespace

extern "C" {

void TavoSetErrorStatus(const int errorCode, const char* sourceFunctionString)
{
    setStatus(errorCode, sourceFunctionString, nullptr);
}

void TavoSetErrorStatusMsg(const int errorCode, const char* sourceFunction, const char* errorMessage)
{
    setStatus(errorCode, sourceFunction, errorMessage);
}

int TavoGetErrorStatus(void)
{
    return __atomic_load_n(&TavoErrorStatus, __ATOMIC_ACQUIRE);
}

const char* TavoGetSourceError(void)
{
    return __atomic_load_n(&TavoSourceError, __ATOMIC_ACQUIRE);
}

const char* TavoGetErrorMsg(void)
{
    return TavoErrorMsg;
}

int FindErrorString(int errorNb, char* msgReturn, const size_t buf_size)
{
    if (msgReturn == nullptr || buf_size == 0) {
        return 1;
    }
    const char* text = "Invalid error code was provided to ERROR_STATUS";
    if (errorNb >= TAVO_ERROR_CODE_MIN && errorNb <= TAVO_ERROR_CODE_MAX) {
        text = TavoErrorMsg[0] != '\0' ? TavoErrorMsg : ErrorString[errorNb];
    }
    snprintf(msgReturn, buf_size, "%s", text);
    return 1;
}

int TavoSysLogDumpTo(void* systemMemory, const char* fileName)
{
    if (systemMemory == nullptr || systemMemory == reinterpret_cast<void*>(-1) || fileName == nullptr) {
        return -1;
    }
    usleep(10000);  // lets prints queued a moment ago complete
    uint32_t totalSize = __atomic_load_n(field32(systemMemory, kSysTotalSize), __ATOMIC_ACQUIRE);
    uint32_t maxDataSize = __atomic_load_n(field32(systemMemory, kSysMaxDataSize), __ATOMIC_ACQUIRE);
    uint32_t slots = maxDataSize / kSlotSize;
    // A memory whose header does not describe its own size is not read at all.
    if (slots == 0 || static_cast<uint64_t>(kSysDataArea) + maxDataSize > totalSize) {
        return -1;
    }
    int fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) {
        return TAVO_DUMP_NOT_CREATED;
    }
    int cause = 0;
    uint32_t* post = field32(systemMemory, kSysNbRequestPost);
    uint32_t* wait = field32(systemMemory, kSysNbRequestWait);
    uint32_t* server = field32(systemMemory, kSysPDataServer);
    const char* data = static_cast<const char*>(systemMemory) + kSysDataArea;
    // At most one pass over the ring: more queued requests than slots cannot be real.
    for (uint32_t n = 0; n < slots && __atomic_load_n(post, __ATOMIC_ACQUIRE) != __atomic_load_n(wait, __ATOMIC_RELAXED); ++n) {
        __atomic_fetch_add(wait, 1, __ATOMIC_RELEASE);
        uint32_t k = __atomic_load_n(server, __ATOMIC_RELAXED);
        if (k >= slots) {
            k = 0;
        }
        const char* slot = data + static_cast<size_t>(k) * kSlotSize;
        int16_t cmdCode = readAt<int16_t>(slot + kSlotCmdCode);
        int32_t msgLen = readAt<int32_t>(slot + kSlotMsgLen);
        if (cmdCode == kSysPrintCode && msgLen > 0) {
            size_t length = static_cast<size_t>(msgLen < kSlotMaxText ? msgLen : kSlotMaxText);
            // The stored text may carry its terminating zero; the dump is plain text lines.
            length = strnlen(slot + kSlotText, length);
            bool whole = writeAll(fd, slot + kSlotText, length);
            if (whole && (length == 0 || slot[kSlotText + length - 1] != '\n')) whole = writeAll(fd, "\n", 1);
            if (!whole && cause == 0) cause = errno;
        }
        __atomic_store_n(server, k + 1 >= slots ? 0 : k + 1, __ATOMIC_RELEASE);
    }
    if (close(fd) != 0 && cause == 0) cause = errno;
    if (cause != 0) {
        errno = cause;
        return TAVO_DUMP_NOT_WHOLE;
    }
    return 0;
}

void TavoSysLogDump(void)
{
    if (sysMem == nullptr || sysMem == reinterpret_cast<void*>(-1) || MODEL_NAME == nullptr) {
        return;
    }
    char fileName[260];
    snprintf(fileName, sizeof fileName, "%s%s", MODEL_NAME, ".dump");
    // The dump is written because start-up failed: its prints may say why, so their loss is said.
    int result = TavoSysLogDumpTo(sysMem, fileName);
    if (result == TAVO_DUMP_NOT_CREATED || result == TAVO_DUMP_NOT_WHOLE) {
        fprintf(stderr, "Cannot write the dump file %s (%s): the prints queued for the host are lost\n", fileName,
                strerror(errno));
    }
}

}  // extern "C"
