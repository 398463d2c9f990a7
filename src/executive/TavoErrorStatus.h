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
// memory is not readable; -2 the file cannot be created; -3 the file is not written whole (errno
// tells why in both).
int TavoSysLogDumpTo(void* systemMemory, const char* fileName);

#ifdef __cplusplus
}
#endif
