// Print operations of the executive: see TavoPrint.h.
#include "executive/TavoPrint.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "system/TavoLogC.h"

// Formats printf-style text into fixed 512-byte stack buffers, writes it to the log and then hands
// it to an optional sink. Budgeted lines and gathered batches both end in TavoPrintDebug, which
// picks the log call from the severity text; plain prints take their own shorter path. The
// functions here that print do not check global_print_level themselves: callers filter through
// TAVO_PRINT_LEVEL. The sink, the first error and the budgets are shared between threads, the
// first two through atomics and the budgets under one mutex.
int global_print_level = ALWAYS_LEVEL;
// TavoIntDisabled is the CPU placement's (TavoCpu.cpp), which sets it around shielded runs.

namespace {

std::atomic<TavoPrintSink> gSink{nullptr};
// One static lock serves every budget, so a zero-filled TavoPrintBudget is ready for use without
// an init call.
pthread_mutex_t gBudgetLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<void*> gSinkContext{nullptr};

inline bool interruptsMasked()
{
    // Relaxed is enough: the flag is read on its own and no other data is published through it.
    return __atomic_load_n(&TavoIntDisabled, __ATOMIC_RELAXED) != 0;
}

void toSink(const char* trace, const char* text)
{
    // The acquire load pairs with the release store in TavoSetPrintSink, so a thread that sees a
    // sink also sees the context stored before it.
    TavoPrintSink sink = gSink.load(std::memory_order_acquire);
    if (sink == nullptr || interruptsMasked()) {
        return;
    }
    size_t length = strnlen(text, TAVO_PRINT_BUFFER_SIZE - 1);
    sink(gSinkContext.load(std::memory_order_relaxed), trace, text, static_cast<int>(length));
}

// vsnprintf cuts at the buffer; its result is the untruncated length, which callers must not trust.
void formatInto(char* buffer, size_t size, const char* format, va_list args)
{
    // With no room at all, even the terminating zero of the failure branch below would land
    // outside the buffer.
    if (size == 0) {
        return;
    }
    if (vsnprintf(buffer, size, format, args) < 0) {
        buffer[0] = '\0';
    }
}

// The first error line of the process: written once by whichever thread prints it first (0 empty,
// 1 being written, 2 ready), read by the process entry when start-up fails.
char gFirstError[TAVO_PRINT_BUFFER_SIZE];
std::atomic<int> gFirstErrorState{0};

void noteFirstError(const char* text)
{
    int empty = 0;
    // Only the thread that moves the state from 0 to 1 may write gFirstError; every later error
    // returns here, so the text never changes once set.
    if (!gFirstErrorState.compare_exchange_strong(empty, 1, std::memory_order_acquire)) return;
    snprintf(gFirstError, sizeof gFirstError, "%s", text);
    size_t n = strlen(gFirstError);
    while (n > 0 && (gFirstError[n - 1] == '\n' || gFirstError[n - 1] == '\r')) gFirstError[--n] = '\0';
    // Publishes the finished text: a reader that sees 2 also sees all bytes written above.
    gFirstErrorState.store(2, std::memory_order_release);
}

}  // namespace

extern "C" {

void TavoRegisterPrints(void)
{
    const char* value = getenv("PRINT_LOG_LEVEL");
    if (value == nullptr) {
        global_print_level = ALWAYS_LEVEL;
        return;
    }
    static const struct {
        const char* word;
        int level;
    } kLevels[] = {
        {"ALWAYS", ALWAYS_LEVEL},
        {"DEBUG_INIT", DEB_INIT_LEVEL},
        {"DEBUG_RUN", DEB_RUN_LEVEL},
        {"DEBUG_ALL", DEB_ALL_LEVEL},
    };
    for (const auto& entry : kLevels) {
        if (strcmp(value, entry.word) == 0) {
            global_print_level = entry.level;
            return;
        }
    }
    // The value is outside input: quote a short excerpt only, control bytes escaped.
    char excerpt[40];
    size_t at = 0;
    // An escape takes four characters plus snprintf's terminator. The last pass starts at 34 at
    // most, so an escape there ends at 38, still inside the 40 bytes.
    for (const char* v = value; *v != '\0' && at + 5 < sizeof excerpt; ++v) {
        unsigned char ch = static_cast<unsigned char>(*v);
        if (ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\') {
            excerpt[at++] = static_cast<char>(ch);
        } else {
            at += static_cast<size_t>(snprintf(excerpt + at, sizeof excerpt - at, "\\x%02x", ch));
        }
    }
    excerpt[at] = '\0';
    const bool cut = strlen(value) > 0 && at + 5 >= sizeof excerpt;
    // Goes straight to TavoPrintDebug, so the warning appears whatever the level is.
    TavoPrintDebug(TAVO_TRACE_WARNING, "",
                   "PRINT_LOG_LEVEL: unknown level \"%s%s\" (ALWAYS, DEBUG_INIT, DEBUG_RUN or DEBUG_ALL); the level stays %d",
                   excerpt, cut ? "..." : "", global_print_level);
}

int TavoPrintBudget_TakeAt(TavoPrintBudget* budget, uint64_t nowMs, uint64_t* leftOut)
{
    if (leftOut != nullptr) *leftOut = 0;
    if (budget == nullptr) return 1;
    pthread_mutex_lock(&gBudgetLock);
    ++budget->total;
    // The first line after a quiet spell opens the window, so windows are not aligned to the
    // clock. With a start at 1000 ms, a line at 10999 still counts in it and one at 11000 opens a
    // new one.
    if (budget->inWindow == 0 || nowMs - budget->windowStartMs >= TAVO_PRINT_BUDGET_WINDOW_MS ||
        nowMs < budget->windowStartMs) {
        budget->windowStartMs = nowMs;
        budget->inWindow = 0;
    }
    int take = 0;
    if (budget->inWindow < TAVO_PRINT_BUDGET_BURST) {
        ++budget->inWindow;
        // Reported and cleared under the same lock, so each left-out line is told once. Eight
        // lines in one window print five and count three; the first line of the next window
        // receives 3.
        if (leftOut != nullptr) *leftOut = budget->suppressed;
        budget->suppressed = 0;
        take = 1;
    } else {
        ++budget->suppressed;
    }
    pthread_mutex_unlock(&gBudgetLock);
    return take;
}

void TavoPrintBudgeted(TavoPrintBudget* budget, const char* trace, const char* format, ...)
{
    uint64_t leftOut = 0;
    if (!TavoPrintBudget_Take(budget, &leftOut) || format == nullptr) return;
    char line[TAVO_PRINT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatInto(line, sizeof line, format, args);
    va_end(args);
    if (leftOut > 0) {
        TavoPrintDebug(trace, "", "%s (%llu more like this not shown)", line, static_cast<unsigned long long>(leftOut));
    } else {
        TavoPrintDebug(trace, "", "%s", line);
    }
}

int TavoPrintBudget_Take(TavoPrintBudget* budget, uint64_t* leftOut)
{
    struct timespec ts;
    // The monotonic clock keeps a change of the wall time from stretching or cutting a window.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return TavoPrintBudget_TakeAt(budget, static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u,
                                  leftOut);
}

void TavoPrint(const char* format, ...)
{
    if (interruptsMasked() || format == nullptr) {
        return;
    }
    char buffer[TAVO_PRINT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatInto(buffer, sizeof buffer, format, args);
    va_end(args);
    // A line cut at the buffer keeps its line end: the next print must not run on behind it.
    size_t fl = strlen(format);
    size_t n = strnlen(buffer, sizeof buffer);
    // For a format ending in a newline, 600 characters of text leave 511 in the buffer, and the
    // last of these is overwritten with the newline.
    if (fl > 0 && format[fl - 1] == '\n' && n > 0 && buffer[n - 1] != '\n') buffer[n - 1] = '\n';
    logInfoNoEnter(buffer);
    toSink(nullptr, buffer);
}

void TavoPrintDebug(const char* trace, const char* file, const char* format, ...)
{
    bool isWarning = trace != nullptr && strcmp(trace, TAVO_TRACE_WARNING) == 0;
    bool isError = trace != nullptr && strcmp(trace, TAVO_TRACE_ERROR) == 0;
    bool isInfo = trace != nullptr && strcmp(trace, TAVO_TRACE_INFO) == 0;
    // Warnings and errors still reach the log while interrupts are masked; toSink then drops them
    // for the sink.
    if (interruptsMasked() && isInfo) {
        return;
    }
    if (format == nullptr) {
        return;
    }
    char buffer[TAVO_PRINT_BUFFER_SIZE];
    size_t used = 0;
    if (file != nullptr && file[0] != '\0') {
        // Pads or cuts the name to 20 characters, so the column is 22 long with its ": " and
        // leaves 490 bytes for the text and its terminator.
        int n = snprintf(buffer, sizeof buffer, "%-20.20s: ", file);
        used = n > 0 ? static_cast<size_t>(n) : 0;
    }
    va_list args;
    va_start(args, format);
    formatInto(buffer + used, sizeof buffer - used, format, args);
    va_end(args);
    if (isWarning) {
        logWarning(buffer);
    } else if (isError) {
        noteFirstError(buffer + used);
        logError(buffer);
    } else {
        logInfo(buffer);
    }
    // The sink gets one of the three standard prefixes, whatever pointer the caller passed; an
    // unknown trace is reported as information.
    toSink(isWarning ? TAVO_TRACE_WARNING : isError ? TAVO_TRACE_ERROR : TAVO_TRACE_INFO, buffer);
}

void TavoPrintBatch_Start(TavoPrintBatch* batch, const char* trace, const char* file)
{
    if (batch == nullptr) return;
    // Both pointers are kept, not copied, so the strings must outlive the batch.
    batch->trace = trace;
    batch->file = file != nullptr ? file : "";
    batch->used = 0;
    batch->text[0] = '\0';
}

void TavoPrintBatch_Flush(TavoPrintBatch* batch)
{
    if (batch == nullptr || batch->used == 0) return;
    // The text goes through "%s" so that a percent sign in a gathered line is not read as a
    // format. At most 480 characters fit the 512-byte print buffer uncut.
    TavoPrintDebug(batch->trace, "", "%s", batch->text);
    batch->used = 0;
    batch->text[0] = '\0';
}

void TavoPrintBatch_Line(TavoPrintBatch* batch, const char* format, ...)
{
    if (batch == nullptr || format == nullptr) return;
    char line[TAVO_PRINT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatInto(line, sizeof line, format, args);
    va_end(args);
    size_t n = strnlen(line, sizeof line);
    // The log ends a line without its own "\n" with one: so does the batch.
    const bool ended = n > 0 && line[n - 1] == '\n';
    const size_t need = n + (ended ? 0 : 1);
    if (batch->file[0] != '\0' || need > TAVO_PRINT_BATCH_TEXT) {
        // Lines already gathered go out first, which keeps the order in the log.
        TavoPrintBatch_Flush(batch);
        TavoPrintDebug(batch->trace, batch->file, "%s", line);
        return;
    }
    // With 478 characters used, "abc" needs 4 with its line end; 482 exceeds 480, so the batch is
    // flushed and the line starts the next one.
    if (static_cast<size_t>(batch->used) + need > TAVO_PRINT_BATCH_TEXT) TavoPrintBatch_Flush(batch);
    memcpy(batch->text + batch->used, line, n);
    batch->used += static_cast<int>(n);
    if (!ended) batch->text[batch->used++] = '\n';
    batch->text[batch->used] = '\0';
}

const char* TavoPrintFileColumn(const char* sourcePath)
{
    if (global_print_level >= ALWAYS_LEVEL || sourcePath == nullptr) {
        return "";
    }
    const char* slash = strrchr(sourcePath, '/');
    // Points into sourcePath, so the result lives only as long as that string.
    return slash != nullptr ? slash + 1 : sourcePath;
}

void TavoSetPrintSink(TavoPrintSink sink, void* context)
{
    // The context must be stored before the sink, or a printing thread could call the new sink
    // with the old context.
    gSinkContext.store(context, std::memory_order_relaxed);
    gSink.store(sink, std::memory_order_release);
}

const char* TavoPrintFirstError(void)
{
    // Also NULL while another thread is still writing the text; once returned, the pointer stays
    // valid for the life of the process.
    return gFirstErrorState.load(std::memory_order_acquire) == 2 ? gFirstError : nullptr;
}

}  // extern "C"
