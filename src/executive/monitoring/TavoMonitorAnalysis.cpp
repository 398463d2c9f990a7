// Monitoring analysis (a step's stamps into microseconds, derived probes, running statistics) and the
// printing of the ring of the last steps.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "executive/TavoPrint.h"
#include "executive/TavoText.h"
#include "executive/TavoTargetRequest.h"
#include "executive/monitoring/TavoMonitoring.h"

#define MON_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

namespace {

MON_LOGGER_OBJECT_TYPE* pLogger = nullptr;

// Per probe, the steps whose duration the statistics took since they were reset: a probe not
// stamped at a step (a start or stop of 0, a stop before its start) or a derived duration below 0
// is no measurement. Sized when the statistics are reset (the display's analysis, not the loop's).
std::vector<uint32_t> gMeasuredSteps;
// Whether each probe was measured at the step analysed last.
std::vector<char> gMeasuredNow;

bool measuredNow(uint32_t j) { return j < gMeasuredNow.size() && gMeasuredNow[j] != 0; }

// A time on the common line: counts since cpuRef (modulo 2^64) in microseconds plus syncRef.
double onTimeLine(const MON_LOGGER_OBJECT_TYPE* l, double count) {
    if (count == 0.0) return 0.0;
    if (!(l->dblSpeedMhz > 0.0)) return l->syncRef;
    const uint64_t d = static_cast<uint64_t>(count) - l->cpuRef;
    return static_cast<double>(d) / l->dblSpeedMhz + l->syncRef;
}

// Appends `text` and `value` written with `decimals` at `at`; false when the line is full.
bool put(char* line, size_t room, size_t& at, const char* text, double value, int decimals) {
    const size_t t = strlen(text);
    if (at + t >= room) return false;
    memcpy(line + at, text, t);
    at += t;
    const int n = TavoFormatFixed(line + at, static_cast<int>(room - at), value, decimals);
    if (n < 0) return false;
    at += static_cast<size_t>(n);
    return true;
}

void printProbe(TavoPrintBatch* out, const MON_LOGGER_OBJECT_TYPE* l, uint32_t b, bool last) {
    const MON_PROBE_RESULT& r = l->pMonResults[b];
    const bool hasStats = b < gMeasuredSteps.size() && gMeasuredSteps[b] > 0;
    if (!(r.start > 0.0)) {
        // Not measured at the last step, but at earlier ones: their statistics still end the ring.
        if (last && hasStats)
            TavoPrintBatch_Line(out, "%.*s:\n\tmin = %.3f, max = %.3f, mean = %.3f", static_cast<int>(sizeof(MON_PROBE_NAME)),
                                l->pProbesNameList[b], r.minDuration, r.maxDuration, r.mean);
        return;
    }
    // Some 36 numbers a step for up to the whole ring: written without printf, the same text.
    char line[TAVO_PRINT_BUFFER_SIZE];
    const char* name = l->pProbesNameList[b];
    size_t at = strnlen(name, sizeof(MON_PROBE_NAME));
    memcpy(line, name, at);
    if (put(line, sizeof line, at, ":\n\t\tstart = ", r.start / 1000000.0, 9) && put(line, sizeof line, at, ", stop = ", r.stop / 1000000.0, 9) &&
        put(line, sizeof line, at, ", duration = ", r.duration, 3)) {
        line[at] = '\0';
        TavoPrintBatch_Line(out, "%s", line);
    } else {
        TavoPrintBatch_Line(out, "%s:\n\t\tstart = %.9f, stop = %.9f, duration = %.3f", name, r.start / 1000000.0,
                            r.stop / 1000000.0, r.duration);
    }
    if (last && hasStats)
        TavoPrintBatch_Line(out, "\tmin = %.3f, max = %.3f, mean = %.3f", r.minDuration, r.maxDuration, r.mean);
}

}  // namespace

extern "C" {

// In TavoMonitoring.cpp: allocates the results when missing and analyses; errors turn the analysis off.
void TavoMonitoring_AnalyzeIfBlock(MON_LOGGER_OBJECT_TYPE* l);

int TavoMonitoring_InitAnalyzer(MON_LOGGER_OBJECT_TYPE* logger) {
    pLogger = logger;
    return 0;
}

int TavoMonitoring_Analyze(MON_LOGGER_OBJECT_TYPE* logger) {
    if (logger != nullptr) pLogger = logger;
    MON_LOGGER_OBJECT_TYPE* l = pLogger;
    if (l == nullptr || l->pMonValues == nullptr || l->pMonResults == nullptr || l->totalProbes < MON_NUM_INTERNAL_PROBES)
        return -1;
    const double* v = l->pMonValues;
    MON_PROBE_RESULT* r = l->pMonResults;
    const uint32_t t = l->totalProbes;
    if (l->bFullAnalyse && l->bInitStats) {
        l->bInitStats = 0;
        l->nbStatValues = 0;
        gMeasuredSteps.assign(t, 0);
        gMeasuredNow.assign(t, 0);
        for (uint32_t j = 0; j < t; ++j) {
            r[j].sumDuration = 0.0;
            r[j].maxDuration = -4294967295.0;
            r[j].minDuration = 4294967295.0;
        }
    }
    ++l->nbStatValues;
    const bool track = l->bFullAnalyse && gMeasuredNow.size() >= t;
    auto setMeasured = [&](uint32_t j, bool yes) {
        if (track) gMeasuredNow[j] = yes ? 1 : 0;
    };
    double linkTotal = 0.0, ioTotal = 0.0;
    int links = 0;
    for (uint32_t j = 0; j < t; ++j) {
        if (j == 19 || j == 20 || j == 21) continue;
        if (!l->bFullAnalyse && (l->bActiveList == nullptr || !l->bActiveList[j])) continue;
        const uint64_t startCount = static_cast<uint64_t>(v[2 * j]);
        const uint64_t stopCount = static_cast<uint64_t>(v[2 * j + 1]);
        // Unstamped (a stamp of 0 reads as the machine's uptime) or stopped before it started.
        const bool stamped = startCount != 0 && stopCount != 0 && stopCount >= startCount && l->dblSpeedMhz > 0.0;
        setMeasured(j, stamped);
        r[j].duration = stamped ? static_cast<double>(stopCount - startCount) / l->dblSpeedMhz : 0.0;
        if (l->bFullAnalyse) {
            r[j].stop = onTimeLine(l, v[2 * j + 1]);
            r[j].start = onTimeLine(l, v[2 * j]);
        }
        if (j >= 22 && links < l->nbSendRecv) {
            linkTotal += r[j].duration;
            ++links;
        }
        for (int k = 0; k < l->nbIoProbes; ++k)
            if (l->IoProbesIds[k] == j) ioTotal += r[j].duration;
    }
    r[19].duration = ioTotal;
    r[19].start = r[19].stop = 0.000001;
    setMeasured(19, true);
    r[12].duration -= linkTotal;
    r[12].duration -= ioTotal;
    if (r[12].duration < 0.0) {
        r[12].duration = 0.0;
        setMeasured(12, false);
    }
    r[21].duration = v[43];
    const int overruns = static_cast<int>(v[43]);
    bool idleMeasured;
    if (overruns > l->lastNbOverruns) {
        r[20].duration = 1000000.0 * v[42] + r[0].duration - r[16].duration;
        idleMeasured = !track || (measuredNow(0) && measuredNow(16));
    } else {
        r[20].duration = r[17].duration + r[18].duration + r[19].duration;
        idleMeasured = true;
    }
    r[20].start = r[20].stop = 0.000001;
    if (r[20].duration < 0.0 || !idleMeasured) {
        r[20].duration = 0.0;
        r[20].start = r[20].stop = 0.0;
        idleMeasured = false;
    }
    setMeasured(20, idleMeasured);
    l->lastNbOverruns = overruns;
    r[21].start = r[21].stop = 0.0;
    setMeasured(21, false);
    if (overruns == -1) r[15].duration -= r[20].duration;
    if (r[15].duration < 0.0) {
        r[15].duration = 0.0;
        r[15].start = r[15].stop = 0.0;
        setMeasured(15, false);
    }
    if (l->bFullAnalyse) {
        for (uint32_t j = 0; j < t; ++j) {
            if (track) {
                if (!gMeasuredNow[j]) continue;
                ++gMeasuredSteps[j];
            }
            r[j].sumDuration += r[j].duration;
            r[j].mean = r[j].sumDuration / (track ? gMeasuredSteps[j] : l->nbStatValues);
            if (r[j].duration > r[j].maxDuration) {
                r[j].maxDuration = r[j].duration;
                r[j].maxStep = 0.0;
            }
            if (r[j].duration < r[j].minDuration) {
                r[j].minDuration = r[j].duration;
                r[j].minStep = 0.0;
            }
        }
    }
    return 0;
}

int TavoMonitoring_DisplayBuffer(MON_LOGGER_OBJECT_TYPE* logger) {
    MON_LOGGER_OBJECT_TYPE* l = logger;
    if (l == nullptr) return -1;
    l->bBlockPresent = 1;
    l->bFullAnalyse = 1;
    l->bInitStats = 1;
    const uint32_t t = l->totalProbes;
    const uint32_t internalEnd = static_cast<uint32_t>(l->nbSendRecv) + 22;
    // Some 25 lines a step, for up to the whole ring: printed a few hundred characters at a time.
    TavoPrintBatch out;
    TavoPrintBatch_Start(&out, TAVO_TRACE_INFO, TavoPrintFileColumn(__FILE__));
    for (int k = 0; k < l->nbLogStep; ++k) {
        if (l->logIndex >= l->nbLogStep) l->logIndex = 0;
        if (l->pMonValues != nullptr && l->pLogValues != nullptr && l->pLogValues[l->logIndex] != nullptr)
            memcpy(l->pMonValues, l->pLogValues[l->logIndex], l->bufSize);
        if (l->bEnabled && l->bBlockPresent) TavoMonitoring_AnalyzeIfBlock(l);
        TavoPrintBatch_Line(&out, "========== Step [%.0f] ==========", l->pLogSteps != nullptr ? l->pLogSteps[l->logIndex] : 0.0);
        const bool last = k == l->nbLogStep - 1;
        if (l->pMonResults != nullptr && l->pProbesNameList != nullptr) {
            if (l->cDisplayMode == MON_DISPLAY_INTERNAL || l->cDisplayMode == MON_DISPLAY_BOTH)
                for (uint32_t b = 0; b < internalEnd && b < t; ++b)
                    if (b != 21) printProbe(&out, l, b, last);
            if (l->cDisplayMode == MON_DISPLAY_OTHERS || l->cDisplayMode == MON_DISPLAY_BOTH)
                for (uint32_t b = internalEnd; b < t; ++b) printProbe(&out, l, b, last);
        }
        TavoPrintBatch_Line(&out, " %s: %d\n", "Number of Overruns", l->lastNbOverruns);
        TavoPrintBatch_Flush(&out);
        // Lets the printed lines leave while the printing goes on (nothing when there is no channel).
        TavoTargetRequest_Handle(-1, nullptr);
        ++l->logIndex;
    }
    TavoMonitoring_PrintRunningStats(l);
    return 0;
}

}  // extern "C"
