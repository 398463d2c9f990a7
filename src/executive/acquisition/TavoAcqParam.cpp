// Application of a group's parameter record to its control record at a safe point.
#include <string.h>

#include "executive/TavoExternal.h"
#include "executive/TavoModelLink.h"
#include "executive/TavoPrint.h"
#include "executive/acquisition/TavoAcqTrigger.h"
#include "executive/acquisition/TavoAcquisition.h"

// The model's signal table is the generated partition's (TavoModelLink.h): a program without a
// model has none.

namespace {

const char kSource[] = "TavoAcquisition";
constexpr uint32_t kNoSignal = 0xFFFFFFFFu;

// Points the dynamic slots at the requested signals; every index is checked against its table.
void bindDynamic(int g, AcqControl& C, const AcqParam& P, int n)
{
    for (int i = 0; i < n; ++i) {
        uint32_t sig = C.dynIdx[2 * i], elem = C.dynIdx[2 * i + 1];
        double** slot = &C.signals[C.nbFixed + i];
        *slot = &TavoAcqDummmy;
        if (sig == kNoSignal) continue;
        if (g == TAVO_ACQ_MONITORING_GROUP) {
            // The monitoring values hold maxDynSignals doubles: a host index beyond them reads nothing.
            if (LD.monValues != nullptr && sig < P.maxDynSignals) *slot = &LD.monValues[sig];
        } else if (TavoModel()->getSignalAddress != nullptr) {
            if (void* a = TavoModel()->getSignalAddress(sig, elem)) *slot = static_cast<double*>(a);
        }
    }
}

// The repeat factor and the status decimation, fixed by the first application before the run.
void applyRepeat(int g, AcqControl& C, AcqParam& P)
{
    if (LD.pass == 0 && C.baseRepeat == 1) {
        if (P.repeatFactor == 0) {
            P.repeatFactor = 1;
            C.repeat = 1;
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Group %d: received invalid repeat factor (%d).", g + 1, 0);
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Group %d: this acquisition group may be lost if running in multirate mode.", g + 1);
        } else {
            C.repeat = static_cast<int>(P.repeatFactor > INT32_MAX ? INT32_MAX : P.repeatFactor);
        }
        C.baseRepeat = C.repeat;
        if (P.syncDecimation == 0) {
            C.statusDecimation = 1;
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Group %d: ignoring invalid acq. sync. decimation (%d).", g + 1, 0);
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Group %d: this acquisition group may be lost if running in multirate mode.", g + 1);
        } else {
            C.statusDecimation = static_cast<int>(P.syncDecimation > INT32_MAX ? INT32_MAX : P.syncDecimation);
            TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO, "Group %d: repeat factor = %d (%d), status decimation = %d", g + 1,
                             C.repeat, C.baseRepeat, C.statusDecimation);
        }
    }
}

// A new decimation: a skip of 2 or more replaces the repeat factor.
void applyDecimation(AcqControl& C, AcqParam& P)
{
    if (P.skipChanged) {
        P.skipChanged = 0;
        if (P.skip >= 2) {
            P.skip /= C.baseRepeat;
            P.repeatFactor = 1;
            C.repeat = 1;
        } else {
            P.repeatFactor = static_cast<uint32_t>(C.baseRepeat);
            C.repeat = C.baseRepeat;
        }
        C.decimation = P.skip;
        C.parked = 0;
    }
}

// The dynamic signals and their identifiers (a file group keeps those it opened with): 0, or -1.
int applyDynamicSignals(int g, AcqControl& C, AcqParam& P)
{
    int n = P.widthP;
    if (n < 0 || n > P.maxDynSignals || P.nbIds < 0 || P.nbIds > P.maxDynSignals) {
        // The lists hold maxDynSignals entries: a larger count would read and write past them.
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Aquisition group %d : Invalid number of dynamic signals (%d).", g + 1, n);
        return -1;
    }
    size_t idxBytes = 8 * static_cast<size_t>(n);
    if (C.toFile) {
        if (n != C.nbDyn || P.nbIds != C.nbIds ||
            (n > 0 && memcmp(P.listIdxDynSign, C.dynIdx, idxBytes) != 0) ||
            (P.nbIds > 0 && memcmp(P.listIdsDynSign, C.ids, 8 * static_cast<size_t>(P.nbIds)) != 0)) {
            P.widthP = C.nbDyn;
            if (C.nbDyn > 0) memcpy(P.listIdxDynSign, C.dynIdx, 8 * static_cast<size_t>(C.nbDyn));
            P.nbIds = C.nbIds;
            if (C.nbIds > 0) memcpy(P.listIdsDynSign, C.ids, 8 * static_cast<size_t>(C.nbIds));
        }
    } else {
        if (n > 0 && (n != C.nbDyn || memcmp(P.listIdxDynSign, C.dynIdx, idxBytes) != 0)) {
            C.nbDyn = n;
            memcpy(C.dynIdx, P.listIdxDynSign, idxBytes);
            bindDynamic(g, C, P, n);
        } else if (n == 0) {
            if (C.nbFixed > 0 || P.maxDynSignals == 0) {
                C.nbDyn = 0;
            } else {
                P.widthP = C.nbDyn = 1;
                P.listIdxDynSign[0] = C.dynIdx[0] = kNoSignal;
                C.signals[C.nbFixed] = &TavoAcqDummmy;
            }
        }
        if (P.nbIds != C.nbIds || (P.nbIds > 0 && memcmp(P.listIdsDynSign, C.ids, 8 * static_cast<size_t>(P.nbIds)) != 0)) {
            C.nbIds = P.nbIds;
            if (P.nbIds > 0) memcpy(C.ids, P.listIdsDynSign, 8 * static_cast<size_t>(P.nbIds));
        }
    }
    return 0;
}

// Writing to a file switched on or off, or a sample count a file cannot change: 0, or -1.
int applyFileSwitch(int g, AcqControl& C, AcqParam& P)
{
    if ((P.writeEnabled != 0) != (C.toFile != 0)) {
        // Writing to a file switched on or off: the file is (re)opened or closed by the WAIT step.
        C.toFile = P.writeEnabled ? 1 : 0;
        size_t varLen = strnlen(P.writeFileVarName, sizeof P.writeFileVarName);
        if (g < TAVO_ACQ_HOST_GROUPS) C.maxFileBytes = P.maxFileSize > 0 ? static_cast<int64_t>(P.maxFileSize) + static_cast<int64_t>(varLen) + 21 : 0;
        if (varLen + 21 >= 4096) {
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Aquisition group %d : variable name is too long (%s).", g + 1,
                           P.writeFileVarName);
            return -1;
        }
        memcpy(C.fileName, P.writeFileName, sizeof C.fileName);
        C.fileName[sizeof C.fileName - 1] = '\0';
        memcpy(C.varName, P.writeFileVarName, sizeof C.varName);
        C.varName[sizeof C.varName - 1] = '\0';
        C.nameChanged = 1;
        if (C.fileState == TAVO_FILE_STOPPED) C.fileState = TAVO_FILE_CLOSED;
        // The WAIT step opens or closes the file on the group's own frame (nothing to give back:
        // a post here would be taken for a written file packet).
        C.state = TAVO_ACQ_WAIT;
        C.fileFrameFull = 0;
    } else if (C.toFile && C.frameStarted && P.samples != C.samples) {
        P.samples = C.samples;
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "Aquisition group %d : cannot change number of samples when writing to file.",
                       g + 1);
    }
    return 0;
}

// Repetition and the frame count it gives: 0, or -1.
int applyFrames(int g, AcqControl& C, AcqParam& P)
{
    if (P.repetitive != C.repetitive) {
        C.repetitive = P.repetitive;
        if (C.repetitive) {
            C.armed = 1;
            P.trigger_button = 0;
        } else {
            C.armed = 0;
            P.trigger_button = 3;
        }
        if (C.state == TAVO_ACQ_READY && !C.toFile) C.state = TAVO_ACQ_SYNC;
    }
    // A file still open (or closing) keeps the one frame whose whole memory its packets use:
    // the second frame's header lies inside it. The closing's completion applies the change.
    const bool fileOpen = C.fileState != TAVO_FILE_CLOSED && C.fileState != TAVO_FILE_STOPPED;
    if (g < TAVO_ACQ_HOST_GROUPS) C.conn.nb_frames = (C.toFile || !C.repetitive || fileOpen) ? 1 : 2;
    Client_Server* R = C.conn.mem;
    if (C.conn.nb_frames < 1) return -1;
    R->frame[0].maxDataSize = R->total_data_size / C.conn.nb_frames - TAVO_ACQ_HEADER_SIZE;
    if (C.conn.nb_frames == 2 && R->nb_frames != 2 && C.conn.dnd_data[1] != nullptr) {
        CS_DATA* d = C.conn.dnd_data[1];
        d->fp = 0;
        d->filename[0] = '\0';
        d->fileType = 0;
        d->flagDone.postCount = 1;
        d->flagDone.waitCount = 0;
    }
    return 0;
}

// A frame completes between two status exchanges (every `sync` steps, counted from its first
// sample) and waits for the next before it goes; a sample due meanwhile takes the place of the
// frame's oldest. True when a frame of `steps` sampling steps, one every `decim` steps, goes before
// the sample after its last is due.
bool goesBeforeNextSample(long steps, int decim, int sync)
{
    if (sync <= 1) return true;
    const long after = ((steps - 1) * decim + 1) % sync;
    return (sync - after) % sync < decim;
}

// Samples a frame (cut to the frame memory), the low water mark and a file's packet area: 0, or -1.
int applySamples(int g, AcqControl& C, AcqParam& P)
{
    Client_Server* R = C.conn.mem;
    // The record's frame count changes at the SYNC step (or the file start of the WAIT step), once
    // the frames are back from the host: a frame still being sent is never reused.
    if (P.samples < 1) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Aquisition group %d : Invalid number of samples (%d)", g + 1, P.samples);
        return -1;
    }
    long long perSample = 8LL * (C.nbFixed + C.nbDyn + C.toFile);
    long long room = perSample > 0 ? (R->frame[0].maxDataSize - 8LL * C.nbIds - 26) / perSample : 0;
    int samples = P.samples;
    if (samples > room) {
        int cut = room > 0 ? static_cast<int>(room) : 0;
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource,
                       "Aquisition group %d : the number of samples (%d) has been set to %d because it does not fit in buffer",
                       g + 1, samples, cut);
        samples = cut;
    }
    if (samples < 1) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Aquisition group %d : Invalid number of samples (%d)", g + 1, samples);
        return -1;
    }
    // A step writes `repeat` rows: a frame of whole steps ends with its last step's last row, where
    // a cut step would lose its first rows to the ring and stamp the frame a row early.
    const int rep = C.repeat > 1 ? C.repeat : 1;
    if (samples >= rep && samples % rep != 0) {
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource,
                       "Aquisition group %d : the number of samples (%d) has been set to %d, a multiple of the repeat factor (%d)",
                       g + 1, samples, samples / rep * rep, rep);
        samples = samples / rep * rep;
    } else if (samples < rep) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Aquisition group %d : the repeat factor (%d) exceeds the %d samples of a frame",
                       g + 1, rep, samples);
        return -1;
    }
    // A frame that would lose its oldest samples waiting for a status exchange is cut to the
    // longest that does not (the rule repeats every `sync` steps); one that cannot be is said.
    // Packets to a file go without waiting for one.
    const int decim = C.decimation > 1 ? C.decimation : 1, sync = C.toFile ? 1 : C.statusDecimation;
    const long steps = samples / rep;
    long fits = steps;
    while (fits >= 1 && steps - fits < sync && !goesBeforeNextSample(fits, decim, sync)) --fits;
    if (fits >= 1 && fits < steps && goesBeforeNextSample(fits, decim, sync)) {
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource,
                       "Aquisition group %d : the number of samples (%d) has been set to %ld so that a frame ends at a status "
                       "exchange (every %d steps)",
                       g + 1, samples, fits * rep, sync);
        samples = static_cast<int>(fits * rep);
    } else if (!goesBeforeNextSample(steps, decim, sync)) {
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource,
                       "Aquisition group %d : frames of %d samples end between status exchanges (every %d steps): each "
                       "loses its oldest samples waiting for one",
                       g + 1, samples, sync);
    }
    C.samples = samples;
    if (P.samples_in_packet < 1) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Aquisition group %d : Invalid low water mark (%d samples)", g + 1,
                       P.samples_in_packet);
        return -1;
    }
    C.samplesPerPacket = C.savedSamplesPerPacket =
        (C.samples >= P.samples_in_packet && !C.toFile) ? P.samples_in_packet : C.samples;
    if (C.toFile) {
        // The packet area and, after it, the table of the packets' offsets.
        long long S = 8LL * (1 + C.nbFixed + C.nbDyn) * C.samples;
        long long maxData = R->frame[0].maxDataSize;
        long long area = S > 0 ? maxData / S * S : -1;
        long long k = S > 0 ? maxData / S : 0;
        while (k > 0 && (maxData - area) / 4 < k) {
            area -= S;
            --k;
        }
        if (area < 0 || k < 1) {
            TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Aquisition group %d : Write to file error. (%d, %d).", g + 1,
                           static_cast<int>(area), static_cast<int>(k));
            return -1;
        }
        R->frame[0].WtfMaxDataSize = static_cast<int>(area);
    }
    return 0;
}

// The trigger, its offset (clamped to the frame) and the arming.
void applyTrigger(int g, AcqControl& C, AcqParam& P)
{
    C.trigSignal = P.trigSignal;
    C.trigLevel = P.trigLevel;
    C.trigOut = P.trigOut;
    C.trigType = P.trig_type;
    C.trigOffset = C.trigOffsetAsked = P.trig_offset;
    // The offset counts steps. The frame holds samples / repeat of them, and a shared group starts
    // steps after its trigger (the exchange's round trip), whose samples are in the frame too: a
    // longer pre-trigger could never be had.
    const int rep = C.repeat > 1 ? C.repeat : 1;
    const int held = C.samples / rep - (C.shared ? TAVO_ACQ_SHARED_START_STEPS : 0), most = held > 0 ? held : 0;
    if (C.trigOffset < -most) {
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "Acqusition Group %d: Setting negative trigger offset to %d.", g + 1, most);
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "CAUSE: Specified negative trigger offset (%lld) for group %d is",
                       -static_cast<long long>(P.trig_offset), g + 1);
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "    greater than the steps a frame holds before its trigger (%d)\n", most);
        C.trigOffset = -most;
    }
    C.shortPretrigSaid = 0;
    C.rearmDelay = P.rearm_delay;
    if (P.trigger_button == 1) C.armed = 0;
    else if (P.trigger_button == 2 || P.trigger_button == 3) C.armed = 1;
    P.trigger_button = 0;
    C.rearmCount = 0;
    C.frameInit = 0;
    if (statusProbe == TAVO_PROBE_CMD_ARMED) {
        TAVO_PRINT_LEVEL(2, TAVO_TRACE_INFO, "Probe cmd has been applied at pass %f.", LD.pass);
        statusProbe = TAVO_PROBE_CMD_NONE;
    }
}

}  // namespace

extern "C" {

int update_param(int g)
{
    if (g < 0 || g >= TAVO_ACQ_GROUPS) return -1;
    AcqControl& C = LD.control[g];
    AcqParam& P = LD.param[g];
    if (C.conn.mem == nullptr) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource,
                       "update_param: Memory buffer for acquisition group #%d has not been allocated!", g + 1);
        return -1;
    }
    C.enabled = 0;
    TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO, "ACQ GROUP %d: UPDATING PARAMETER AT PASS %f ....\n", g + 1, LD.pass);
    applyRepeat(g, C, P);
    applyDecimation(C, P);
    if (applyDynamicSignals(g, C, P) != 0 || applyFileSwitch(g, C, P) != 0 || applyFrames(g, C, P) != 0 ||
        applySamples(g, C, P) != 0)
        return -1;
    applyTrigger(g, C, P);
    C.valuesPerSample = C.nbFixed + C.nbDyn + C.toFile;
    C.enabled = 1;
    return 0;
}

}  // extern "C"
