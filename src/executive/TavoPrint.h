// The executive's print operations: plain prints and severity lines with a file column, filtered by
// the process-wide print level. Lines go to the System library's log and, when a print sink is
// registered, to that sink too (the host channel posts them to the host as system prints).
//
// Thread-safety: the prints may be called from any thread; each formats into its own 512-byte stack
// buffer and allocates nothing. The print level and the sink are set at start-up, before other
// threads print.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum PRINT_LEVEL {
    NEVER_LEVEL = 0,
    DEB_ALL_LEVEL = 1,
    DEB_RUN_LEVEL = 2,
    DEB_INIT_LEVEL = 3,
    ALWAYS_LEVEL = 4
};

// Severity prefixes (nine characters) for TavoPrintDebug's `trace`.
#define TAVO_TRACE_ERROR "ERROR:   "
#define TAVO_TRACE_WARNING "WARNING: "
#define TAVO_TRACE_INFO "         "

// Size of every formatted print, terminating zero included.
#define TAVO_PRINT_BUFFER_SIZE 512

// A line of level L is printed when global_print_level <= L. Starts at 4 (ALWAYS_LEVEL).
extern int global_print_level;
// Non-zero while the real-time thread runs shielded with interrupts masked (set by the CPU placement);
// information lines and plain prints are then dropped, and the print sink is never called.
extern int TavoIntDisabled;

// Reads PRINT_LOG_LEVEL ("ALWAYS", "DEBUG_INIT", "DEBUG_RUN", "DEBUG_ALL", exact) into the level;
// unset gives 4; any other value leaves the level unchanged and is warned, naming the variable.
void TavoRegisterPrints(void);
// Plain print: the formatted text (cut at 511 characters), no newline added.
void TavoPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Severity print: `trace` is one of the prefixes; `file` (may be empty or NULL) becomes a 20-character
// column followed by ": ". Warnings go to logWarning, errors to logError, others to logInfo.
void TavoPrintDebug(const char* trace, const char* file, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The text (no prefix, no file column) of the first error line this process printed, or NULL when
// none was: what a failed start-up names as its cause.
const char* TavoPrintFirstError(void);
// The file column a caller passes to TavoPrintDebug: the base name of `sourcePath` when the print
// level is below 4, else "".
const char* TavoPrintFileColumn(const char* sourcePath);

// Leveled print: prints a line of `level` when the level allows it, with this file's column.
#define TAVO_PRINT_LEVEL(level, trace, ...)                                           \
    do {                                                                              \
        if (global_print_level <= (level))                                            \
            TavoPrintDebug((trace), TavoPrintFileColumn(__FILE__), __VA_ARGS__);      \
    } while (0)

// A budget for the lines that outside input can provoke (a refused connection or request): at most
// TAVO_PRINT_BUDGET_BURST lines per TAVO_PRINT_BUDGET_WINDOW_MS; the others are counted, and the
// first line let through after them is told how many were left out. Zero-initialise one per kind of
// line. Thread-safe (a lock shared by all budgets; never used on the real-time path).
#define TAVO_PRINT_BUDGET_BURST 5
#define TAVO_PRINT_BUDGET_WINDOW_MS 10000
typedef struct TavoPrintBudget {
    uint64_t windowStartMs;
    uint32_t inWindow;     // lines let through in the current window
    uint64_t suppressed;   // lines left out since the last one let through
    uint64_t total;        // every line asked for
} TavoPrintBudget;
// 1: print the line; *leftOut (when non-NULL) receives the lines left out before it (then cleared).
// 0: counted only. TakeAt takes the time (CLOCK_MONOTONIC ms) from the caller.
int TavoPrintBudget_Take(TavoPrintBudget* budget, uint64_t* leftOut);
int TavoPrintBudget_TakeAt(TavoPrintBudget* budget, uint64_t nowMs, uint64_t* leftOut);
// TavoPrintDebug (no file column) within the budget; a line let through after left-out ones ends
// with "(N more like this not shown)".
void TavoPrintBudgeted(TavoPrintBudget* budget, const char* trace, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A batch of severity lines printed as few prints: lines are gathered, each ending in "\n", and
// printed together (one TavoPrintDebug) when the next would not fit TAVO_PRINT_BATCH_TEXT characters,
// and at Flush. The log receives the same characters as from one print per line, in a fraction of
// the writes, and the print sink as many lines in fewer posts. With a file column (print level
// below 4) each line is printed alone, its column first, as TAVO_PRINT_LEVEL prints it. A line
// longer than the room is printed alone (cut as any print). On the caller's stack or static; one
// thread at a time.
#define TAVO_PRINT_BATCH_TEXT 480
typedef struct TavoPrintBatch {
    const char* trace;
    const char* file;
    int used;
    char text[TAVO_PRINT_BATCH_TEXT + 1];
} TavoPrintBatch;
void TavoPrintBatch_Start(TavoPrintBatch* batch, const char* trace, const char* file);
void TavoPrintBatch_Line(TavoPrintBatch* batch, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TavoPrintBatch_Flush(TavoPrintBatch* batch);

// Print sink: receives each printed text after the log. `trace` is the severity prefix, or NULL for a
// plain print; `text` is the formatted line (file column included), `length` its length (< 512,
// terminating zero not counted). Called on the printing thread: it must not block, allocate on the
// real-time path, or print. Never called while TavoIntDisabled is set.
typedef void (*TavoPrintSink)(void* context, const char* trace, const char* text, int length);
// Registers the sink (NULL removes it). Set while no other thread prints.
void TavoSetPrintSink(TavoPrintSink sink, void* context);

#ifdef __cplusplus
}
#endif
