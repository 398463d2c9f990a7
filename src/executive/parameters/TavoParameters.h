/* Parameters and signals from the host: parameter requests (host client 1; set requests applied
 * between two steps when the partitions agree, read requests answered with one page of values),
 * the service update of every step, and signal requests (host client 4: the parameter-receive
 * block's values, the acquisition send blocks' signals, the model's signals).
 *
 * Every count, position and index of a request is checked against the request's data length,
 * the receive record, the reply buffer and the model's parameter structure; a bad request is
 * refused and consumed: status 22 for parameters, and for a signal read (the host waits for its
 * reply) a reply of status 22 with no value and the reason. A signal that does not exist refuses
 * the read; it is never answered as a value.
 *
 * A change is applied by all its partitions or by none: each checks its entries against its own
 * parameters when the request arrives, before it announces the change, and the master orders the
 * change only once it holds it itself and every partition announced it. A slave's refusal on
 * arrival ends the change unordered; the master answers it, naming the slave.
 *
 * Thread-safety: the real-time thread only (handlers between steps, the apply at the loop's
 * parameter point). Ownership: the reply buffers and the receive record live from the late
 * start-up's TavoParameter_Init / TavoSignals_Alloc to TavoParameter_Free.
 */
#ifndef TAVO_PARAMETERS_H
#define TAVO_PARAMETERS_H

#include <stdint.h>

#include "executive/TavoClientServerMem.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TAVO_PARAM_SET = 49, TAVO_PARAM_GET = 50 };
/* The parameter layer's results beside 0 and TAVO_PARAM_CHANGE_APPLIED (TavoStatusExchange.h);
 * TAVO_PARAM_E_REFUSED is also the status the host gets for a refused request. */
enum { TAVO_PARAM_E_NO_MEMORY = -12, TAVO_PARAM_E_REFUSED = 22 };
enum {
    TAVO_SIGNALS_WRITE = 53,
    TAVO_SIGNALS_READ_BLOCK = 54,
    TAVO_SIGNALS_READ_COUNT = 55,
    TAVO_SIGNALS_READ_GROUPS = 56,
    TAVO_SIGNALS_READ_MODEL = 57
};
enum { TAVO_SIGNALS_E_NO_MEMORY = -12, TAVO_SIGNALS_E_REFUSED = 22 };
#define TAVO_PARAM_HEADER_SIZE 30

#pragma pack(push, 1)
typedef struct ParamStructDataLocal {
    uint16_t code;
    int32_t partitions;
    int32_t entries;
    int32_t values;
    int32_t page;
    int32_t* pPositions;
    uint32_t* pCounts;
    double* pValues;
    char data[1]; /* 12 x TavoNumParamsValues bytes */
} ParamStructDataLocal;
#pragma pack(pop)

/* The received set request (NULL before TavoParameter_Init). While it holds no change, its
 * `partitions` (the partitions whose announcements the master waits for before it orders the
 * change) is TAVO_PARAM_NONE_HELD, a count no announcements reach: the master orders only a
 * change it holds itself, never one that slaves alone announce (a slave whose request came first,
 * or one still holding its part of a change the master refused). */
#define TAVO_PARAM_NONE_HELD 0x7FFFFFFF
extern ParamStructDataLocal* pTavoRecvParameterData;

/* Late start-up: 0; TAVO_PARAM_E_NO_MEMORY; the registration error (CS_E_*). Registers the
 * client-1 handler. */
int TavoParameter_Init(void);
/* The client-1 handler: 0, or -1 for a refused request (the master answers it with
 * TAVO_PARAM_E_REFUSED).
 * Refused besides a malformed request: an entry outside the model's parameters, and any request
 * while the change under way is ordered or applied here and not yet ended. A request that comes
 * while a change is held but not yet ordered replaces it (the master answers the replaced one with
 * TAVO_PARAM_E_REFUSED), and so does one refused for an entry outside the parameters (nothing is held then);
 * one without entries changes nothing and is answered with status 0. */
int TavoParameter_Recv(void* record, void* request, int32_t dataLen);
/* Writes the held values into the model's parameters: TAVO_PARAM_CHANGE_APPLIED (statusParam too,
 * either way); TAVO_PARAM_E_REFUSED when an entry lies outside the parameter structure or the model
 * has none (nothing is written, the host gets the refusal). */
int TavoParameter_Update(void* model);
/* 1 when the change now ending was refused by this partition's apply (its refusal already went to
 * the host), else 0; the mark is cleared. Called at the change's end: a record the end cleared
 * holds no change from then on. */
int TavoParameter_TakeRefusal(void);
/* 1 while the last set request was refused on arrival for an entry outside this partition's
 * parameters, outside any ordered change: the change is refused on every partition. The status
 * merge shows it to the other partitions (a slave's 3 before the order, the master's 1 then 0),
 * which drop their parts; TavoParameter_Abandon or the next accepted request clears it. The
 * master's answer was given on arrival. */
int TavoParameter_RefusedOnArrival(void);
/* Drops the held, unordered change and the refusal mark: the change ended without an order. */
void TavoParameter_Abandon(void);
/* The service's update with the next step's time (microseconds). */
int TavoParameters_Update(void* callback, void* model);
int TavoParameter_Feedback(short cmdCode, short status, const char* text);
/* Posts one page of values: CS_RequestSendData's result; CS_E_NO_FRAME before TavoParameter_Init. */
int TavoReturnParams_Values(unsigned partitions, unsigned page);
void TavoParameter_Close(void);
void TavoParameter_Free(void);

/* ---- Signals ---- */

/* One acquisition send block's signals (the signal requests' table, 25 entries). */
typedef struct TavoSignalsGroupEntry {
    int isInit;
    uint32_t nbSignals;
    const double* const* pSignals;
    int groupId; /* group number - 1 */
} TavoSignalsGroupEntry;
#define TAVO_SIGNALS_GROUP_ENTRIES 25
extern TavoSignalsGroupEntry TavoSignalsGroupTable[TAVO_SIGNALS_GROUP_ENTRIES];
extern int TavoSignalsGroupCount;

/* The parameter-receive block's record: its values, written by host client 4. */
typedef struct TavoRecvSimulinkStruct {
    int32_t enabled;
    int32_t width;   /* doubles */
    double* buffer;  /* the parameter receive block's output */
} TavoRecvSimulinkStruct;
extern TavoRecvSimulinkStruct TavoRecvSimulinkData;

/* Enters a send block's signals in the table: 0, or -1 when the table is full. */
int TavoSignals_RegisterGroup(const double* const* signals, int numSignals, int groupIndex);
/* Checks the byte size of the host-returned signals: 0, or -1 for a negative size. */
int TavoSignals_Register(int sizeBytes);
/* Late start-up: registers the signal connection and the client-4 handler: 0,
 * TAVO_SIGNALS_E_NO_MEMORY, or the registration error. */
int TavoSignals_Alloc(void);
/* The client-4 handler: 0, -1 refused (a read's refusal is posted as its reply), or the result of
 * posting the reply. */
int TavoReturnSignals_Recv(void* table, void* request, int32_t dataLen);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_PARAMETERS_H */
