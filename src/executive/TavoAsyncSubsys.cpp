// The asynchronous subsystem communicator's set-up, partner checks and tear-down.
#include "executive/TavoAsyncSubsys.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "executive/TavoEnvUtils.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoPrint.h"

#define AS_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define AS_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

namespace {

const char kStatusSource[] = "S_FUNCTION_NAME";

// The records the emitters of this process made and have not freed. The receptor's input is a model
// signal: whatever it carries is only followed as an address when it is one of these (a receptor fed
// by another signal would otherwise read through arbitrary bits).
std::vector<TavoSharedData_async_st_emit*>& liveRecords() {
    static std::vector<TavoSharedData_async_st_emit*> records;
    return records;
}

bool isLiveRecord(TavoSharedData_async_st_emit const* s) {
    auto& r = liveRecords();
    return s != nullptr && std::find(r.begin(), r.end(), s) != r.end();
}

void freeShared(TavoSharedData_async_st_emit* s) {
    if (s == nullptr) return;
    auto& r = liveRecords();
    r.erase(std::remove(r.begin(), r.end(), s), r.end());
    free(s->buffer0);
    free(s->buffer1);
    free(s);
}

// A start that cannot complete frees what it made and says so.
int refuseStart(TavoLocalData_async_st_emit* d, TavoSharedData_async_st_emit* s) {
    freeShared(s);
    AS_ERROR("Tv Async SubSystem Communicator: Insufficient memory");
    d->error = 1;
    return -1;
}

}  // namespace

extern "C" {

int TavoInit_async_st_emit(TavoLocalData_async_st_emit* d) {
    if (d == nullptr) return -1;
    // 1 runs the exchange with interrupts disabled, 0 with mutexes; anything else is warned and the
    // block's own choice is kept.
    long irq = 0;
    if (TavoEnvLong("TV_ASYNC_SUBSYS_TRIG_IRQ_DISABLE", 0, 1, static_cast<long>(d->irqMode), &irq) == 1)
        d->irqMode = static_cast<unsigned>(irq);
    AS_INFO(DEB_INIT_LEVEL, d->irqMode == 1 ? "Tv Async SubSystem Communicator: will function with disbled interrupts"
                                            : "Tv Async SubSystem Communicator: will function with mutexes ans semaphores");
    // Without its check a block whose partner is missing would run unnoticed: a check that cannot
    // be registered fails the start.
    if (d->isReceptor) {
        if (Register_CB_Init(d, Tavo_CB_After_Init_async_st_rec, 49, 0.0) != 0) return refuseStart(d, nullptr);
        return 0;
    }
    long total = 0;
    for (int i = 0; d->sizes != nullptr && i < d->count; ++i) total += d->sizes[i] > 0 ? d->sizes[i] : 0;
    auto* s = static_cast<TavoSharedData_async_st_emit*>(calloc(1, sizeof(TavoSharedData_async_st_emit)));
    const size_t n = total > 0 ? static_cast<size_t>(total) : 1;
    if (s != nullptr && total <= 0x7FFFFFFF) {
        s->buffer0 = static_cast<double*>(calloc(n, sizeof(double)));
        s->buffer1 = static_cast<double*>(calloc(n, sizeof(double)));
    }
    if (s == nullptr || s->buffer0 == nullptr || s->buffer1 == nullptr || d->outputs == nullptr)
        return refuseStart(d, s);
    s->totalSize = static_cast<int>(total);
    s->sizes = d->sizes;
    s->index0 = s->index1 = -1;
    s->state = 0;
    s->magic = TAVO_ASYNC_MAGIC_EMITTER;
    if (pthread_mutex_init(&s->mutex, nullptr) != 0)
        AS_ERROR("Tv Async SubSystem Communicator: Could not initalise mutex-semaphore");
    try {
        liveRecords().push_back(s);
    } catch (std::bad_alloc const&) {
        pthread_mutex_destroy(&s->mutex);
        return refuseStart(d, s);
    }
    if (Register_CB_Init(d, Tavo_CB_After_Init_async_st_emit, 50, 0.0) != 0) {
        pthread_mutex_destroy(&s->mutex);
        return refuseStart(d, s);
    }
    d->shared = s;
    // The address travels as the slot's bits, not as a number.
    memset(&d->outputs[0], 0, sizeof(double));
    memcpy(&d->outputs[0], &s, sizeof s);
    return 0;
}

void Tavo_CB_After_Init_async_st_rec(void* data) {
    auto* d = static_cast<TavoLocalData_async_st_emit*>(data);
    TavoSharedData_async_st_emit* s = nullptr;
    if (d != nullptr && d->inputs != nullptr) memcpy(&s, &d->inputs[0], sizeof s);
    if (!isLiveRecord(s)) s = nullptr;
    if (d != nullptr) d->shared = s;
    if (s != nullptr && s->magic == TAVO_ASYNC_MAGIC_EMITTER) {
        s->magic = TAVO_ASYNC_MAGIC_CONFIRMED;
        return;
    }
    AS_ERROR("Tv Async SubSystem Communicator: no emitter icon detected");
    TavoSetErrorStatus(TAVO_ERR_INVALID_PARAMETERS, kStatusSource);
}

void Tavo_CB_After_Init_async_st_emit(void* data) {
    auto* d = static_cast<TavoLocalData_async_st_emit*>(data);
    if (d != nullptr && d->shared != nullptr && d->shared->magic == TAVO_ASYNC_MAGIC_CONFIRMED) return;
    AS_ERROR("Tv Async SubSystem Communicator: no receptor icon detected");
    TavoSetErrorStatus(TAVO_ERR_INVALID_PARAMETERS, kStatusSource);
}

int TavoClose_async_st_emit(TavoLocalData_async_st_emit* d) {
    if (d == nullptr) return 0;
    TavoSharedData_async_st_emit* s = d->shared;
    if (s != nullptr && !d->isReceptor) {
        pthread_mutex_destroy(&s->mutex);
        freeShared(s);
    }
    d->shared = nullptr;
    free(d->sizes);
    free(d->outputs);
    free(d->inputs);
    d->sizes = nullptr;
    d->outputs = d->inputs = nullptr;
    return 0;
}

}  // extern "C"
