// Services offered to the model's blocks: the information register (records naming a block and its
// product, pulled and pushed by the host as a blob), the data log (ring lists of short text entries
// with up to six integer values, printed or saved to a text file), and the two step queries.
//
// Data-log entry texts are never used as a printf format: they are expanded by a formatter of our
// own that takes the entry's integer values only and accepts the integer conversions (d i u x X o c,
// with flags, width and precision) and "%%"; an entry with any other conversion ("%s", "%n", ...) or
// more conversions than values is written as its plain text, with no value substituted.
//
// Thread-safety: the register is written by registrations (blocks' start functions) and by a host
// push (blob callback, real-time thread between steps) and read by a pull; these must not overlap.
// A data-log list is held through its CurrentlyUsed flag, taken with one atomic test-and-set; the
// list table itself is written only by TavoInitDataLog/TavoCloseDataLog (main thread).
// Ownership: the register block lives to the end of the process; lists from TavoInitDataLog to
// TavoCloseDataLog.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TV_INFO_REGISTER_MAX 256
#define TV_INFO_REGISTER_TEXT 32
#define TV_INFO_REGISTER_SIZE 171
#define TV_INFO_REGISTER_BLOB_SIZE 43778
#define TV_INFO_REGISTER_GET_INFO "TV_INFO_REGISTER_GET_INFO"
#define TV_INFO_REGISTER_SET_INFO "TV_INFO_REGISTER_SET_INFO"

#pragma pack(push, 1)
typedef struct TV_INFO_REGISTER {
    char name[TV_INFO_REGISTER_TEXT];
    uint16_t type;
    char productName[TV_INFO_REGISTER_TEXT];
    char productVersionString[TV_INFO_REGISTER_TEXT];
    uint16_t productVersionNumber;
    char build[TV_INFO_REGISTER_TEXT];
    uint8_t userData[39];
} TV_INFO_REGISTER;

typedef struct TV_INFO_REGISTER_BLOB_STRUCT {
    uint16_t nbRegistered;
    TV_INFO_REGISTER registeredStruc[TV_INFO_REGISTER_MAX];
} TV_INFO_REGISTER_BLOB_STRUCT;
#pragma pack(pop)

typedef TV_INFO_REGISTER* TV_INFO_REGISTER_HANDLE;

typedef struct InfoRegisterElement {
    TV_INFO_REGISTER_HANDLE infoStruct;
    struct InfoRegisterElement* next;
} InfoRegisterElement;

extern TV_INFO_REGISTER_BLOB_STRUCT* pInfoRegisterBlobStruct;
extern InfoRegisterElement* headInfoRegister;
extern InfoRegisterElement* tailInfoRegister;

// Blob callback form and directions (the blob registry's).
#ifndef TAVO_BLOB_CB_TYPES_DEFINED
#define TAVO_BLOB_CB_TYPES_DEFINED
typedef enum TV_BLOB_CB_TYPE { HOST_TO_SUBSYS_CB = 0, SUBSYS_TO_HOST_CB = 1 } TV_BLOB_CB_TYPE;
typedef void* BlobType;
typedef uint32_t BlobSize;
typedef void* BlobUsrPtr;
typedef int (*BlobFunc_CB)(TV_BLOB_CB_TYPE direction, BlobType* data, BlobSize* size, BlobUsrPtr user);
#endif

// ---- Information register ----
// The register's and the data log's results beside 0: their own numbers, compared only among
// themselves.
enum {
    TV_INFO_E_BUSY = 4,         // the data log list stayed held
    TV_INFO_E_DUPLICATE = 11,   // the name is registered already
    TV_INFO_E_NO_MEMORY = 12,
    TV_INFO_E_FULL = 13,
    TV_INFO_E_INVALID = 22      // an invalid record, image or handle, or no register
};
// Creates the register and registers its two blob identifiers: 0, or TV_INFO_E_NO_MEMORY.
// A second call keeps the existing register.
int TavoInitInfoRegister(int logicalNode);
// Registers a copy of `infoRegister`: 0 (handle of the copy in *pInfoRegister when not NULL);
// TV_INFO_E_FULL; TV_INFO_E_INVALID (empty name, a text without its zero, or no register);
// TV_INFO_E_NO_MEMORY; TV_INFO_E_DUPLICATE (name already registered).
int TavoInfoRegister(TV_INFO_REGISTER infoRegister, TV_INFO_REGISTER_HANDLE* pInfoRegister);
// Prints one record, or all of them for NULL: 0.
int TavoPrintInfoRegister(TV_INFO_REGISTER_HANDLE pInfo);
// Releases the list (the register block stays): 0.
int TavoFreeInfoRegister(void);
// The blob callback of both identifiers; `user` is the register. A push must be a whole register
// image: at least the 2-byte count, at most 43778 bytes, a count of at most 256 and a size that
// covers that many records; every name and text of the pushed records is forced to end in a zero.
// Anything else is refused (TV_INFO_E_INVALID) and leaves the register as it was. A pull gives the count and the
// registered records. 0 done.
int TavoInfoRegister_cb_fct(TV_BLOB_CB_TYPE direction, BlobType* data, BlobSize* size, BlobUsrPtr user);

// ---- Data log ----
#define TV_DATA_LOG_MAX_LISTS 256
#define TV_DATA_LOG_MAX_ENTRIES 1000000
#define TV_DATA_LOG_STRING_SIZE 200
#define TV_DATA_LOG_MAX_PARAMS 6

typedef struct TvDataLogEntry {
    char String[TV_DATA_LOG_STRING_SIZE];  // the entry text; empty while not written
    int ParamList[TV_DATA_LOG_MAX_PARAMS];
    char ParamType[TV_DATA_LOG_MAX_PARAMS];
    unsigned NbParam;                      // values the text takes (0 to 6)
    unsigned StepNumber;
    unsigned long dataLogNb;               // running number of the entry
} TvDataLogEntry;

typedef struct TvDataLogEntryList {
    char Label[100];
    unsigned EntryCount;       // index written next
    unsigned MaxNbEntries;     // 1 to 1000000
    volatile char CurrentlyUsed;
    TvDataLogEntry* EntryList;
} TvDataLogEntryList;

extern TvDataLogEntryList* TvDataLog[TV_DATA_LOG_MAX_LISTS];
extern int TvDataLogNbList;
extern unsigned TavoActualStepInteger;

// A new list of NbEntries (1 to 1000000): its handle (0, 1, ... in creation order), or -1.
int TavoInitDataLog(int NbEntries, char* Label);
// Prints up to NbEntries of the newest entries, oldest first (hdl -1 or not open: nothing).
void TavoDisplayDataLog(int hdl, int NbEntries);
// Writes them to FileName (created 0600 or truncated).
void TavoSaveDataLog(int hdl, int NbEntries, char* FileName, char bDataOnly);
// Frees the list; the handle is not given out again.
void TavoCloseDataLog(int hdl);
// Takes / gives back a list for code that adds entries: 0 taken, TV_INFO_E_BUSY held for 5 s,
// TV_INFO_E_INVALID no such list.
int TavoDataLogTake(int hdl);
void TavoDataLogRelease(int hdl);
// How long a display or save waits for a held list, milliseconds (default 5000; tests shorten it).
// A list still held then is reported busy; the holder keeps it.
void TavoDataLog_SetBusyLimitMs(int ms);
// Expands an entry text with its values into out (always terminated, cut to fit): the length
// written, or -1 when the text was refused and copied as it stands.
int TavoDataLogFormat(char* out, int outSize, const char* text, const int* params, unsigned nbParams);

// ---- Step queries ----
extern unsigned TavoCalculationStep_us;
double TavoGetCalculationStep(void);
unsigned int TavoGetCalculationStep_us(void);

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(TV_INFO_REGISTER) == TV_INFO_REGISTER_SIZE, "TV_INFO_REGISTER");
static_assert(offsetof(TV_INFO_REGISTER, type) == 32 && offsetof(TV_INFO_REGISTER, productName) == 34 &&
                  offsetof(TV_INFO_REGISTER, productVersionString) == 66 &&
                  offsetof(TV_INFO_REGISTER, productVersionNumber) == 98 && offsetof(TV_INFO_REGISTER, build) == 100 &&
                  offsetof(TV_INFO_REGISTER, userData) == 132,
              "TV_INFO_REGISTER layout");
static_assert(sizeof(TV_INFO_REGISTER_BLOB_STRUCT) == TV_INFO_REGISTER_BLOB_SIZE, "register blob");
#endif
