// The process-wide sticky error status (the first error of the process, codes 1 to 50, with the name
// of the function that set it and an optional message), the error texts, and the dump file written
// when start-up fails.
//
// Thread-safety: any thread may set the status; exactly one first error is kept with its own source
// and message (the code is claimed with a compare-and-swap). Readers take the code first, then the
// source and text. Ownership: the source name pointer is kept, not copied: pass string constants.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_ERROR_CODE_MIN 1
#define TAVO_ERROR_CODE_MAX 50

// The error codes by name; each value is the index of its text in ErrorString (a code's text follows
// its name). The table and this list are checked against each other when the table is compiled.
typedef enum TavoErrorCode {
    TAVO_ERR_NONE = 0,                    // no error ("Must not be used ")
    TAVO_ERR_SHARED_MEMORY = 1,           // "Shared-memory error "
    TAVO_ERR_INVALID_PARAMETERS = 2,      // "Invalid parameters or configuration "
    TAVO_ERR_IO_CARD_INIT = 3,            // "Cannot initialize I/O card "
    TAVO_ERR_PORT_WIDTH = 4,              // "Port width does not match definition "
    TAVO_ERR_RT_MODE_SETTINGS = 5,        // "Problem with real-time simulation mode settings "
    TAVO_ERR_NODE_ASSOCIATION = 6,        // "Cannot associate logical node with a physical node "
    TAVO_ERR_MASTER_CONTACT = 7,          // "Cannot establish contact with Master node "
    TAVO_ERR_SLAVES_CONTACT = 8,          // "Cannot establish contact with Slave nodes "
    TAVO_ERR_ATTACHMENT_NAME = 9,         // "Cannot create name for attachment "
    TAVO_ERR_FIREWIRE_INIT = 10,          // "FireWire initialization error "
    TAVO_ERR_VME_CARD = 11,               // "VME card communication error "
    TAVO_ERR_PACKET_RECEIVE = 12,         // "Error receiving a packet " (a link found broken)
    TAVO_ERR_PACKET_SEND = 13,            // "Error sending a packet "
    TAVO_ERR_INVALID_PHYSICAL_NODE = 14,  // "Invalid physical node "
    TAVO_ERR_OUTPUT_VECTOR_CHANGED = 15,  // "Output vector has changed "
    TAVO_ERR_ACQ_GROUP_NUMBER = 16,       // "Acquisition group number error "
    TAVO_ERR_MULTI_RECEIVE = 17,          // "Error receiving a packet " (the receive of a step)
    TAVO_ERR_EXECUTE_IO_EVENT = 18,       // "Cannot register ExecuteIO event "
    TAVO_ERR_WAIT_TIMER_EVENT = 19,       // "Cannot register WaitForTimer event "
    TAVO_ERR_OVERRUNS = 20,               // "Overruns detected "
    TAVO_ERR_INVALID_FILENAME = 21,       // "Invalid filename "
    TAVO_ERR_MESSAGE_SEND = 22,           // "Error sending a message "
    TAVO_ERR_MEMORY_ALLOCATION = 23,      // "Memory allocation error "
    TAVO_ERR_FUNCTION_REGISTER = 24,      // "Cannot register function"
    TAVO_ERR_INVALID_NAME = 25,           // "Invalid name "
    TAVO_ERR_BEGIN_THREAD = 26,           // "BEGIN_THREAD error "
    TAVO_ERR_CONTROLLER_CONTACT = 27,     // "Cannot establish contact with controller "
    TAVO_ERR_IP_SEND = 28,                // "Error sending data over IP "
    TAVO_ERR_IP_RECEIVE = 29,             // "Error receiving data over IP "
    TAVO_ERR_ACQ_MEM_SIZE = 30,           // "Invalid group or acq mem size "
    TAVO_ERR_RT_COMM_TIMEOUT = 31,        // "Real-time communications timeout "
    TAVO_ERR_OHCI_INIT = 32,              // "OHCI initialization error "
    TAVO_ERR_TIMEOUT = 33,                // "Timeout expired "
    TAVO_ERR_IO_STATES_FILES = 34,        // "Cannot find/invalid structure of *.io and *.states files  "
    TAVO_ERR_MODE_NOT_SUPPORTED = 35,     // "This mode is not supported "
    TAVO_ERR_RESOURCE_UNAVAILABLE = 36,   // "Resource unavailable; please try again "
    TAVO_ERR_UNSPECIFIED = 37,            // "Unspecified error " (the message says what failed)
    TAVO_ERR_MANEUVER_TIME = 38,          // "Invalid time while running maneuver in Kaldo "
    TAVO_ERR_NRT_MODE_INIT = 39,          // "Error initializing Non-Realtime Mode "
    TAVO_ERR_NRT_SERVER_GONE = 40,        // "The NRT Server is no longer active. "
    TAVO_ERR_SEMAPHORE_WAIT = 41,         // "Error waiting for semaphore. "
    TAVO_ERR_MODEL_CONFIG = 42,           // "Error in model configuration. "
    TAVO_ERR_IO_BLOCK = 43,               // "Error during execution of an IO block. "
    TAVO_ERR_CORVANE_INIT = 44,           // "Corvane commrt initialization error. "
    TAVO_ERR_INFINIBAND_INIT = 45,        // "Infiniband commrt initialization error. "
    TAVO_ERR_BLOCK_SET = 46,              // "Block set error status. "
    TAVO_ERR_MPI_INIT = 47,               // "MPI commrt initialization error. "
    TAVO_ERR_DOLPHIN_INIT = 48,           // "Dolphin commrt initialization error. "
    TAVO_ERR_SNAPSHOT_INIT = 49,          // "SNAPSHOT initialization error. "
    TAVO_ERR_UNASSIGNED = 50,             // "Unspecified error " (no meaning of its own)
    TAVO_ERR_CODE_COUNT                   // one past the last code: its row of the table is empty
} TavoErrorCode;
#define TAVO_ERROR_STRING_COUNT 52
#define TAVO_ERROR_STRING_SIZE 200
#define TAVO_ERROR_MSG_SIZE 1024

// The error texts, indexed by code (entry 0 and 51 are never returned).
extern const char ErrorString[TAVO_ERROR_STRING_COUNT][TAVO_ERROR_STRING_SIZE];

// The status itself: the code (0 = none), the source and the kept message. Written only by the
// setters below; read them through the getters.
extern int TavoErrorStatus;
extern const char* TavoSourceError;
extern char TavoErrorMsg[TAVO_ERROR_MSG_SIZE];

// The step counter seen by the error status and the replies: points at tmpStep (-1.0) until start-up
// points it at the run-time memory's step counter.
extern double tmpStep;
extern double* TavoActualStep;
// The step counter as another thread sees it (the main loop advances it): an atomic read of the
// pointer and of the count; 0 when there is none.
static inline double TavoReadActualStep(void)
{
    double* p = __atomic_load_n(&TavoActualStep, __ATOMIC_ACQUIRE);
    double v = 0.0;
    if (p != NULL) __atomic_load(p, &v, __ATOMIC_RELAXED);
    return v;
}

// Sets the status unless one is already set, and prints "ERROR:    [%.f] ERROR_STATUS\n".
void TavoSetErrorStatus(const int errorCode, const char* sourceFunctionString);
// The same, keeping `errorMessage` (at most 1023 characters) as the text of the error.
void TavoSetErrorStatusMsg(const int errorCode, const char* sourceFunction, const char* errorMessage);
// The current code (0 = none).
int TavoGetErrorStatus(void);
// The source of the current error (NULL while none is set).
const char* TavoGetSourceError(void);
// The message kept with the current error ("" when none).
const char* TavoGetErrorMsg(void);
// Writes the text of `errorNb` (the kept message for codes 1 to 50 when set, else the table text;
// "Invalid error code was provided to ERROR_STATUS" otherwise) into msgReturn, cut to buf_size.
// Returns 1.
int FindErrorString(int errorNb, char* msgReturn, const size_t buf_size);
// Writes the system prints still queued for the host (in the system memory) into "<model>.dump" in
// the working directory. Silent when the memory is not open; a file that cannot be created or
// written is said on standard error (the prints it should hold are lost).
void TavoSysLogDump(void);
// The same for an explicit system memory and file name (used by TavoSysLogDump). 0 written; -1 the
// memory is not readable; TAVO_DUMP_NOT_CREATED the file cannot be created; TAVO_DUMP_NOT_WHOLE the
// file is not written whole (errno tells why in both).
int TavoSysLogDumpTo(void* systemMemory, const char* fileName);
enum { TAVO_DUMP_NOT_CREATED = -2, TAVO_DUMP_NOT_WHOLE = -3 };

#ifdef __cplusplus
}
#endif
