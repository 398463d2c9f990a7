// The I/O callback registry: I/O code (I/O blocks, the step timing sources, the monitoring block, the
// asynchronous communicator) hooks callbacks into fixed points of a model process's life; start-up
// and the execution loop fire them.
//
// Thread-safety: registration runs on the main thread during model initialisation, before any event
// fires; dispatch runs on the thread of the execution loop (Init and Close on the main thread).
// Nothing is locked: the lists must not change once the loop runs. Ownership: the registry owns its
// nodes (never freed before TavoIoCallbacks_Reset); registrants own their data pointers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TavoIoCallback)(void* genStruct);

// Node of the priority and grouped lists.
typedef struct Element_File_Prio {
    void* Struct;                               // registrant's data, passed to pF
    TavoIoCallback pF;
    unsigned char priority;                     // lower runs first
    double sample_time;                         // seconds; 0 = every step
    struct Element_File_Prio* next_SampleTime;  // next group head (grouped lists, heads only)
    struct Element_File_Prio* next_Prio;        // next member of the group / next node
} Element_File_Prio;

// Node of the plain lists.
typedef struct Element_File {
    void* Struct;
    TavoIoCallback pF;
    struct Element_File* next;
} Element_File;

// List heads (and tails of the plain lists); start empty.
extern Element_File_Prio* headAfterInit;
extern Element_File_Prio* headClose;
extern Element_File_Prio* headExecuteIO2;
extern Element_File_Prio* headPreExecute;
extern Element_File_Prio* headPreMultiRecv;
extern Element_File_Prio* headFirstIO;
extern Element_File_Prio* headPostExecute;
extern Element_File* headPause;
extern Element_File* tailPause;
extern Element_File* headFromPause;
extern Element_File* tailFromPause;
extern Element_File* headDuringPause;
extern Element_File* tailDuringPause;
extern Element_File* headSingleStep;
extern Element_File* tailSingleStep;
extern Element_File* headPreReset;
extern Element_File* tailPreReset;
extern Element_File* headEndOfTrim;
extern Element_File* tailEndOfTrim;
extern Element_File* headWait;

// Set to 1 when something is registered for the event.
extern int ExecuteIO;
extern int PreExecute;
extern int PreMultiRecv;
extern int FirstIO;
extern int PostExecute;
extern int IOSync;
extern int IORealTime;

// Values the registry reads; they belong to start-up and the execution loop.
extern int TavoSimulationMode;
extern int TavoSyncOS;
extern double BaseSampleTime;
extern double* sampleTimeInterval;
extern int nbSampleTime;

// Registration: 0 success, TAVO_CB_E_NO_MEMORY, TAVO_CB_E_SECOND_SYNC_SOURCE (the timer's slot is
// taken). Priorities keep their low 8 bits; two sample times are equal when they differ by less
// than 1e-7.
enum { TAVO_CB_E_NO_MEMORY = 1, TAVO_CB_E_SECOND_SYNC_SOURCE = 2 };
int Register_CB_Init(void* GenStruct, TavoIoCallback CB_AfterInit, unsigned priority, double sample_time);
int Register_CB_Close(void* GenStruct, TavoIoCallback CB_Close, unsigned priority, double sample_time);
int Register_CB_ExecuteIO2(void* GenStruct, TavoIoCallback CB_ExecuteIO, unsigned priority, double sample_time);
int Register_CB_ExecuteIO(void* GenStruct, TavoIoCallback CB_ExecuteIO);  // priority 50, sample time 0
int Register_CB_PreExecute(void* GenStruct, TavoIoCallback CB_PreExecute, unsigned priority, double sample_time);
int Register_CB_PreMultiRecv(void* GenStruct, TavoIoCallback CB_PreMultiRecv, unsigned priority,
                             double sample_time);
int Register_CB_PostExecute(void* GenStruct, TavoIoCallback CB_PostExecute, unsigned priority,
                            double sample_time);
int Register_CB_FirstIO(void* GenStruct, TavoIoCallback CB_FirstIO, unsigned priority, double sample_time);
int Register_CB_Pause(void* GenStruct, TavoIoCallback CB_Pause);
int Register_CB_FromPause(void* GenStruct, TavoIoCallback CB_FromPause);
int Register_CB_DuringPause(void* GenStruct, TavoIoCallback CB_DuringPause);
int Register_CB_SingleStep(void* GenStruct, TavoIoCallback CB_SingleStep);
int Register_CB_PreReset(void* GenStruct, TavoIoCallback CB_PreReset);
int Register_CB_EndOfTrim(void* GenStruct, TavoIoCallback CB_EndOfTrim);
int Register_CB_WaitForTimer(void* GenStruct, TavoIoCallback CB_WaitForTimer);

// Dispatch: priority lists call every node of the sample time; grouped lists the group of the
// sample time; plain lists every node in registration order.
void CB_TavoAfterInit(double sample_time);
void CB_TavoClose(double sample_time);
void CB_TavoExecuteIO(double sample_time);
void CB_TavoPreExecute(double sample_time);
void CB_TavoPreMultiRecv(double sample_time);
void CB_TavoFirstIO(double sample_time);
void CB_TavoPostExecute(double sample_time);
void CB_TavoPause(void);
void CB_TavoFromPause(void);
void CB_TavoDuringPause(void);
void CB_TavoSingleStep(void);
void CB_TavoPreReset(void);
void CB_TavoEndOfTrim(void);
void CB_TavoWaitForTimer(void);
// Runs the first-I/O callbacks once per step (at the first I/O access of the step).
void CB_TavoExecuteFirstIO(void);
// Pre-execute callback installed by the first Register_CB_FirstIO: re-arms the first-I/O trigger.
void CB_PreExecute_ResetFirstIO(void* ignored);

// Frees every node and clears heads and flags (tests, and a process that initialises again).
void TavoIoCallbacks_Reset(void);
// Replaces the node allocator (NULL restores malloc; the memory must be releasable with free()); lets
// tests make a registration run out of memory.
void TavoIoCallbacks_SetAllocator(void* (*allocate)(unsigned long size));

#ifdef __cplusplus
}
#endif
