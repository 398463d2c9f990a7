// Per-step acquisition: group states, triggers, the sample ring, decimation and the requests that
// ship a group's frames to the host or its packets to the file.
#include <math.h>
#include <string.h>
#include <time.h>

#include "executive/TavoExecLoop.h"
#include "executive/TavoExternal.h"
#include "executive/TavoHostChannel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoSocket.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"
#include "executive/acquisition/TavoAcqTrigger.h"
#include "executive/TavoModelLink.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "executive/acquisition/TavoProbeCtrl.h"

// The model is the generated partition's (TavoModelLink.h): a program without one never steps a group.
extern "C" {
uint32_t TavoAcqRefusedRequests = 0;
}

namespace {

const char kSource[] = "TavoAcquisition";

inline uint32_t nibbleMask(int g, unsigned bits) { return (bits & 15u) << (4 * (g % 8)); }
inline bool hasBit(const Union_Status* s, int g, unsigned bit) { return (TavoAcqBits(s, g) & bit) != 0; }
inline void clearBits(Union_Status* s, int g, unsigned bits) { s->w[g / 8 + 1] &= ~nibbleMask(g, bits); }

inline uint32_t statusDecim(const AcqControl& C) { return C.statusDecimation > 1 ? static_cast<uint32_t>(C.statusDecimation) : 1u; }
inline bool syncPoint(const AcqControl& C) { return C.stepCount % statusDecim(C) == 0; }
inline void advance(AcqControl& C)
{
    if (++C.stepCount >= statusDecim(C)) C.stepCount = 0;
}
inline int decimOf(const AcqControl& C) { return C.decimation > 1 ? C.decimation : 1; }
inline bool resolves(double** ref) { return ref != nullptr && *ref != nullptr; }
inline void keepTrigValue(AcqControl& C)
{
    if (resolves(C.trigSignal)) C.lastTrigValue = **C.trigSignal;
}

// The done flag of a frame: posted by the target request layer, consumed here. Only the consumer
// writes waitCount, so "owned" is reached by consuming every post, never by resetting the counters.
inline TV_FLAG* flagOf(AcqControl& C, int f) { return C.conn.dnd_data[f] ? &C.conn.dnd_data[f]->flagDone : nullptr; }
inline void drain(TV_FLAG* f)
{
    if (f) __atomic_store_n(&f->waitCount, __atomic_load_n(&f->postCount, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
}
inline bool pending(TV_FLAG* f) { return f != nullptr && TvFlagPending(f) != 0; }
inline int toWrite(const Client_Server* R) { return __atomic_load_n(&R->nbFrameToWrite, __ATOMIC_ACQUIRE); }

inline char* frameData(AcqControl& C) { return C.conn.dnd_data[C.frame] ? C.conn.dnd_data[C.frame]->pData : nullptr; }
inline int framesInUse(const AcqControl& C) { return C.conn.mem ? C.conn.mem->nb_frames : 0; }

// Bytes of the current frame's data area (the share of the client's block less the block header).
long frameBytes(const AcqControl& C)
{
    const Client_Server* R = C.conn.mem;
    if (R == nullptr || R->nb_frames < 1) return 0;
    return (static_cast<long>(R->total_data_size) + CS_FRAME_EXTRA) / R->nb_frames - CS_DATA_HEADER_SIZE;
}

// Ring capacity in values and the byte offset of the ring in the frame's data area.
inline long ringCapacity(const AcqControl& C) { return static_cast<long>(C.samples) * C.valuesPerSample; }
inline long ringOffset(const AcqControl& C)
{
    if (C.toFile) return TAVO_ACQ_HEADER_SIZE + (C.conn.mem ? C.conn.mem->pDataClient : 0);
    return TAVO_ACQ_HEADER_SIZE + TAVO_ACQ_HEADER_FIXED + 8L * C.nbIds;
}

// Posts {client, frame} on the group's request list. The list's only producer for the groups is
// this thread, so the post needs no lock. A full list refuses the request: the caller tries again
// at the next step, so nothing is counted as sent that was not.
bool postRequest(AcqControl& C)
{
    return CS_AppendRequestLocked(C.conn.pReqList, C.conn.id, C.conn.mem->frame[C.frame].frame_id) == 0;
}

// In a simulation nothing paces the loop, so a step waits for whatever would otherwise give up
// samples: a host group whose host is taking its frames holds the step when its next frame has no
// host-ready yet or no frame is back from the host; a file group holds it when no packet is free
// (its writer behind) or the request list has no room for its packet; the capture of the
// acquisition sources holds it while no capture buffer is free. The answers come through the
// loop's request service (or the consumer's own thread), which the hold runs. The hold ends at the
// stop flag and within the controller's stall bound; one that ends unserved is reported, and the
// group then loses samples as in real time until its consumer takes a frame again.
constexpr uint64_t kHoldMs = 1000;
constexpr uint64_t kStopHoldMs = 300;  // the close-down's wait for the host after a stop request

void serveLoopRequests()
{
    TavoHostRequest_Handle(-1, nullptr);
    TavoTargetRequest_Handle(-1, nullptr);
}
void (*gHoldService)(void) = serveLoopRequests;

uint64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool freeRunning(const AcqControl& C, int g);

bool simulation() { return TavoSimulationMode != TAVO_TIMING_REAL_TIME; }

// Only the master hears its host, and it takes a host-ready that comes in during a hold for its own
// frame. A shared group qualifies only when free-running: its partitions end every frame at the
// same step without agreeing through the exchange, which cannot run inside a step. A file group's
// writer is its own partition's, so every partition's file groups hold.
bool holds(const AcqControl& C, int g)
{
    if (!simulation()) return false;
    if (C.toFile) return !C.writerLate;
    return (TavoMaster != 0 || nbSubSys <= 1) && (!C.shared || freeRunning(C, g)) && C.hostServes;
}

bool stopping() { return __atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED) != 0; }

// true when ready() answered within the bound; false at the stop flag or at the bound (the
// caller says so).
template <class Ready> bool holdUntil(Ready ready)
{
    const uint64_t end = nowMs() + kHoldMs;
    for (;;) {
        if (ready()) return true;
        if (stopping()) return false;
        if (nowMs() >= end) return false;
        gHoldService();
        if (ready()) return true;
        // A sleep, not a spin: the consumer may share this core at a lower priority.
        const timespec pause = {0, 50000};
        nanosleep(&pause, nullptr);
    }
}

template <class Ready> bool hold(AcqControl& C, int g, Ready ready, const char* what)
{
    if (holdUntil(ready)) return true;
    if (stopping()) return false;
    if (C.toFile) {
        C.writerLate = 1;
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource,
                       "Write to file, group %d: %s within %d ms; its samples are dropped until the writer of %s takes a "
                       "packet again.",
                       g + 1, what, static_cast<int>(kHoldMs), C.fileName);
        return false;
    }
    C.hostServes = 0;
    TavoPrintDebug(TAVO_TRACE_ERROR, kSource,
                   "Acquisition group %d: %s within %d ms; its samples are dropped until the host takes a frame again.", g + 1,
                   what, static_cast<int>(kHoldMs));
    return false;
}

// A complete frame or packet whose request the full list refused: a simulation waits, in the
// step that completed it, for the layer to take requests, so that the next step's sample has its
// place. false when it did not (real time, or the hold ended unserved): the request waits.
bool requestReady(AcqControl& C);
bool holdForRoom(AcqControl& C, int g)
{
    return (C.frameComplete || C.sending) && holds(C, g) &&
           hold(C, g, [&C] { return requestReady(C); }, "the request list had no room for a packet");
}

// File packets written since the last look: each write posts the frame's flag once. A writer that
// confirms a packet serves again.
void takeWritten(AcqControl& C)
{
    if (C.fileInFlight <= 0 || (C.fileState != TAVO_FILE_OPEN && C.fileState != TAVO_FILE_BEHIND)) return;
    TV_FLAG* flag = flagOf(C, C.frame);
    uint32_t done = flag ? TvFlagPending(flag) : 0;
    if (done == 0) return;
    __atomic_fetch_add(&flag->waitCount, done, __ATOMIC_RELEASE);
    C.fileInFlight = done >= static_cast<uint32_t>(C.fileInFlight) ? 0 : C.fileInFlight - static_cast<int>(done);
    C.writerLate = 0;
}

// The master's host-ready for the group, also one that came in during a hold: taken from the
// pending bits at once (so the exchange does not bring it in again for the next frame).
bool hostReady(int g)
{
    if (hasBit(&StatusLocal, g, TAVO_ACQ_BIT_HOST_READY)) return true;
    if (!hasBit(&statusAcq, g, TAVO_ACQ_BIT_HOST_READY) && !hasBit(ProbeStatus, g, TAVO_ACQ_BIT_HOST_READY)) return false;
    clearBits(&statusAcq, g, TAVO_ACQ_BIT_HOST_READY);
    TavoAcqSetBits(&StatusLocal, g, TAVO_ACQ_BIT_HOST_READY);
    return true;
}

void disable(int g, const char* format)
{
    LD.control[g].active = 0;
    TavoPrintDebug(TAVO_TRACE_ERROR, kSource, format, g + 1);
}

// A group that starts a frame whenever it has one: no trigger anywhere, or the host's free-running
// trigger (every partition holds it, it fires at every step). Its partitions end every frame at
// the same step and need not agree on the next start through the exchange, whose round trip would
// leave a gap of steps between two frames: the next frame starts at the step after the last.
bool freeRunning(const AcqControl& C, int g)
{
    if (!hasBit(&StatusLocal, g, TAVO_ACQ_BIT_TRIGGER)) return true;
    return g < TAVO_ACQ_HOST_GROUPS && C.trigSignal != nullptr && C.trigSignal == &TavoProbeTrigHolders[g].pDummySignal &&
           C.trigLevel == C.trigSignal;
}

// A step of a file group that finds no packet to take its sample: the decimation runs on, so the
// file's samples stay on their grid, and a sample due is counted as lost.
void loseFileStep(AcqControl& C)
{
    C.decimCount -= 1.0;
    if (C.decimCount > 0) return;
    C.decimCount = decimOf(C);
    ++C.fileLostSamples;
}

// Prepares the current frame for a new acquisition (READY step 3).
void prepareFrame(AcqControl& C, int g)
{
    Client_Server* R = C.conn.mem;
    Frame* fr = &R->frame[C.frame];
    if (!C.toFile) {
        fr->type = 0;
        R->multi_buffer = C.repetitive;
        fr->actualDataSize = C.samples * 8 * C.valuesPerSample + TAVO_ACQ_HEADER_FIXED + 8 * C.nbIds;
    } else {
        fr->type = 2;
        R->multi_buffer = 0;
        fr->actualDataSize = C.samples * 8 * C.valuesPerSample;
        C.filePacketsPerFrame = fr->actualDataSize > 0 ? fr->WtfMaxDataSize / fr->actualDataSize : 0;
    }
    if (C.toFile) __atomic_store_n(&R->partialDataSize, 0, __ATOMIC_RELEASE);
    C.ringWrite = C.ringCount = C.ringStart = C.packetsReady = C.packetsSent = 0;
    C.frameComplete = C.sending = C.pretrigDone = C.ringWrapped = 0;
    C.requestsPending = 0;
    C.ringSteps = 0;
    C.trigAtStep = -1;
    if (!C.toFile) C.samplesPerPacket = C.savedSamplesPerPacket;
    fr->packet_size = C.samplesPerPacket * C.valuesPerSample * 8;
    C.rearmCount = C.rearmDelay;
    // A file's packets, and the frames of a free-running group, follow one another without a gap:
    // their decimation runs on across them, so that the samples keep one grid. A triggered frame
    // starts with the sample of its trigger.
    const bool runsOn = C.toFile || freeRunning(C, g);
    if (!runsOn || !(C.decimCount > 0.0 && C.decimCount <= decimOf(C))) C.decimCount = 1.0;
    C.delayCount = C.trigOffset > 0 ? C.trigOffset : 0;
    // The ring must lie inside the frame: a geometry that does not fit stops the group rather
    // than write past its memory.
    if (ringOffset(C) + 8 * ringCapacity(C) > frameBytes(C) || (C.toFile && C.filePacketsPerFrame < 1))
        disable(g, "Acquisition group %d error: stopped");
}

void writeHeader(AcqControl& C, char* data)
{
    char* h = data + TAVO_ACQ_HEADER_SIZE;
    int32_t skip = C.decimation;
    uint16_t fix = static_cast<uint16_t>(C.nbFixed), dyn = static_cast<uint16_t>(C.nbIds > 0 ? C.nbDyn : 0),
             ids = static_cast<uint16_t>(C.nbIds);
    double t = C.baseRepeat * LD.pass;
    memcpy(h, &skip, 4);
    memcpy(h + 4, &fix, 2);
    memcpy(h + 6, &dyn, 2);
    memcpy(h + 8, &ids, 2);
    memcpy(h + 10, &t, 8);
    if (C.nbIds > 0) memcpy(h + TAVO_ACQ_HEADER_FIXED, C.ids, 8 * static_cast<size_t>(C.nbIds));
}

// Moves the frame's header time stamp by `samples` samples.
void moveTimestamp(AcqControl& C, long samples)
{
    char* data = frameData(C);
    if (data == nullptr || C.toFile) return;
    double t;
    memcpy(&t, data + TAVO_ACQ_HEADER_SIZE + 10, 8);
    t += static_cast<double>(samples) * decimOf(C) * C.baseRepeat;
    memcpy(data + TAVO_ACQ_HEADER_SIZE + 10, &t, 8);
}

// The live sample into the park buffer (the time first in a file group).
void park(AcqControl& C)
{
    int k = 0;
    if (C.toFile) C.parkBuffer[k++] = LD.nextTime;
    for (int i = 0; i < C.nbFixed + C.nbDyn; ++i) C.parkBuffer[k++] = *C.signals[i];
    ++C.parked;
}

// Hands the packet being filled to the writer, which flushes it when the file closes before the
// packet is full: its oldest sample in the packet's offset entry, its byte count in the client
// record. A full packet goes out whole (or not at all at the size limit), so it counts 0; the
// count never takes the file past its size limit.
void publishPartial(AcqControl& C, char* data)
{
    Client_Server* R = C.conn.mem;
    const Frame* fr = &R->frame[C.frame];
    const long sample = 8L * (C.valuesPerSample > 0 ? C.valuesPerSample : 1);
    long bytes = C.frameComplete ? 0 : 8L * C.ringCount;
    if (C.maxFileBytes > 0 && C.fileBytes + bytes > C.maxFileBytes)
        bytes = C.maxFileBytes > C.fileBytes ? (C.maxFileBytes - C.fileBytes) / sample * sample : 0;
    uint32_t start = 8u * static_cast<uint32_t>(C.ringStart);
    memcpy(data + TAVO_ACQ_HEADER_SIZE + fr->WtfMaxDataSize + 4 * C.filePacket, &start, 4);
    __atomic_store_n(&R->partialDataSize, static_cast<int>(bytes), __ATOMIC_RELEASE);
}

// Requests every ready packet; false when the list refused one (the rest waits for the next step).
bool requestReady(AcqControl& C)
{
    while (C.packetsReady > 0) {
        if (!postRequest(C)) {
            // Counted once however many steps it waits.
            if (!C.requestsPending) ++TavoAcqRefusedRequests;
            C.requestsPending = 1;
            return false;
        }
        C.requestsPending = 0;  // the next packet is a request of its own
        ++C.packetsSent;
        --C.packetsReady;
    }
    C.requestsPending = 0;
    return true;
}

// A free-running host group's frames follow one another on one grid: the samples between the end
// of one sent frame and the first of the next were in no frame (the host took its frames too late,
// or gave its ready too late, for a real-time run, which does not wait). Reckoned from the frames'
// time stamps, as the host reckons its gaps.
void countHostGap(AcqControl& C, int g)
{
    const char* data = frameData(C);
    if (g >= TAVO_ACQ_HOST_GROUPS || data == nullptr || !freeRunning(C, g)) {
        C.hostNextKnown = 0;
        return;
    }
    double first;
    memcpy(&first, data + TAVO_ACQ_HEADER_SIZE + 10, 8);
    const double sampleT = static_cast<double>(decimOf(C)) * C.baseRepeat;
    const long steps = C.samples / (C.repeat > 0 ? C.repeat : 1);
    if (C.hostNextKnown && sampleT > 0 && first > C.hostNextFirst)
        C.hostLostSamples += static_cast<uint64_t>((first - C.hostNextFirst) / sampleT + 0.5);
    C.hostNextFirst = first + static_cast<double>(steps) * sampleT;
    C.hostNextKnown = 1;
}

// A frame that starts before its trigger: its count of steps to the status exchange restarts at
// its first sample, not at the trigger, so that it goes at the exchange its sample count was cut
// for (see goesBeforeNextSample) rather than wait with its oldest samples giving way. `entries` are
// the steps in the ring, the last taken decimCount steps ago as the decimation counts them.
void countFromFirstSample(AcqControl& C, long entries)
{
    if (entries <= 0) return;
    const long d = decimOf(C);
    const long since = C.decimCount > 0 && C.decimCount <= d ? d - static_cast<long>(C.decimCount) + 1 : 1;
    C.stepCount = static_cast<uint32_t>(((entries - 1) * d + since) % statusDecim(C));
}

// Finishes the step in which the frame's (or packet's) last request went out (ACQUIRE step 7).
void finishSending(AcqControl& C, int g)
{
    if (!C.toFile) {
        countHostGap(C, g);
        C.state = TAVO_ACQ_WAIT;
    } else {
        Client_Server* R = C.conn.mem;
        Frame* fr = &R->frame[C.frame];
        R->pDataClient += fr->actualDataSize;
        ++C.filePacket;
        if (fr->WtfMaxDataSize - R->pDataClient < fr->actualDataSize) {
            R->pDataClient = 0;
            C.filePacket = 0;
            C.fileFrameFull = 1;
        }
        __atomic_add_fetch(&R->nbFrameToWrite, 1, __ATOMIC_ACQ_REL);
        // The packet area is a ring of filePacketsPerFrame packets: the next one is free while
        // fewer than that are in flight. A packet is done when the write posts the frame's flag
        // (after the data is in the file), not when the layer takes the request.
        if (++C.fileInFlight < C.filePacketsPerFrame) {
            C.state = TAVO_ACQ_READY;
        } else {
            C.fileState = TAVO_FILE_BEHIND;
            C.state = TAVO_ACQ_WAIT;
        }
        C.stepCount = 0;
        C.frameInit = 0;
    }
    if (!C.shared && (C.toFile || C.repetitive)) clearBits(pStatusAcqSync, g, TAVO_ACQ_BIT_ACQUIRING);
}

int acquireStep(AcqControl& C, int g)
{
    AcqParam& P = LD.param[g];
    Client_Server* R = C.conn.mem;
    Frame* fr = &R->frame[C.frame];
    // Requests the list refused earlier go first. A complete frame (or file packet) is not touched
    // until they are out; one still filling goes on sampling behind the packets that wait, so
    // that every step stays in it.
    if (C.requestsPending) {
        const bool complete = C.frameComplete || C.sending;
        if (C.toFile && complete) loseFileStep(C);
        if (requestReady(C) && C.sending) finishSending(C, g);
        if (complete) return 0;
    }
    TavoAcqSetBits(pStatusAcqSync, g, TAVO_ACQ_BIT_ACQUIRING);
    const long vps = C.valuesPerSample > 0 ? C.valuesPerSample : 1;
    const long rep = C.repeat > 0 ? C.repeat : 1;
    if (C.trigOffset < 0 && !C.pretrigDone && hasBit(&StatusLocal, g, TAVO_ACQ_BIT_TRIGGER)) {
        C.pretrigDone = 1;
        // The ring's steps from the trigger's on are not before it: counted where the trigger
        // fired here, the exchange's round trip where the start came from another partition.
        const long after = C.trigAtStep >= 0 ? C.ringSteps - C.trigAtStep : (C.shared ? TAVO_ACQ_SHARED_START_STEPS : 0);
        long n = C.ringCount / vps / rep - after;
        if (n < 0) n = 0;
        long want = -static_cast<long>(C.trigOffset);
        if (n > want) {
            long drop = (n - want) * vps * rep;
            long cap = ringCapacity(C);
            C.ringStart = static_cast<int>((C.ringStart + drop) % cap);
            C.ringCount -= static_cast<int>(drop);
            C.packetsReady = C.frameComplete = 0;
            moveTimestamp(C, n - want);
            countFromFirstSample(C, C.ringCount / vps / rep);
            if (C.parked > 0) {
                int full = 0;
                acq_one_data(&LD, &C, g, &full);
                if (full) return -1;
            }
        } else if (n < want) {
            // The frame goes with the steps there are: its header's time stamps its first one.
            if (!C.shortPretrigSaid)
                TavoPrintDebug(TAVO_TRACE_WARNING, kSource,
                               "Acquisition group %d: a frame holds %ld of the %ld steps asked for before its trigger (the "
                               "trigger came that early); its time stamp is its first sample's (said once until the "
                               "group's parameters change).",
                               g + 1, n, want);
            C.shortPretrigSaid = 1;
        }
        if (n <= want) countFromFirstSample(C, C.ringCount / vps / rep);
        if (n <= want && C.frameComplete) {
            park(C);
        }
    } else if (C.trigOffset > 0 && C.delayCount > 0) {
        --C.delayCount;
        return 0;
    }
    int full = 0;
    acq_one_data(&LD, &C, g, &full);
    if (full) return -1;
    if (C.packetsReady <= 0 && !C.frameComplete) return 0;
    if (!C.toFile) {
        if (!syncPoint(C)) return 0;
        if (C.frameComplete && holds(C, g)) hold(C, g, [g] { return hostReady(g); }, "the host asked for no next frame");
        if (!hasBit(&StatusLocal, g, TAVO_ACQ_BIT_HOST_READY)) {
            if (hasBit(&StatusLocal, g, TAVO_ACQ_BIT_TRIGGER) && C.frameComplete) {
                C.state = TAVO_ACQ_READY;
                C.stepCount = 0;
                C.frameInit = 0;
            }
            if (P.parameterChange == 1 && P.writeEnabled) {
                C.state = TAVO_ACQ_READY;
                C.stepCount = 0;
                P.parameterChange = 0;
                if (update_param(g) != 0) {
                    disable(g, "Acquisition group %d : update parameter error. This group has been disabled");
                    return -1;
                }
            }
            return 0;
        }
        if (!C.frameComplete && C.packetsReady > 1 && C.packetsSent == 0) {
            fr->packet_size = fr->packet_size * C.packetsReady;
            C.packetsReady = 1;
            C.samplesPerPacket = fr->packet_size / (8 * static_cast<int>(vps));
        }
        if (C.frameComplete) {
            fr->packet_size = fr->actualDataSize - 8 * C.nbIds - fr->packet_size * C.packetsSent - TAVO_ACQ_HEADER_FIXED;
            C.packetsReady = 1;
            clearBits(ProbeStatus, g, TAVO_ACQ_BIT_HOST_READY);
            clearBits(&StatusLocal, g, TAVO_ACQ_BIT_HOST_READY);
            C.sending = 1;
            C.hostServes = 1;
        }
        fr->data_start = 8 * C.ringStart;
        if (!requestReady(C) && !holdForRoom(C, g)) return 0;
    } else {
        if (!C.frameComplete) return 0;
        if (C.maxFileBytes == 0 || C.fileBytes + fr->actualDataSize <= C.maxFileBytes) {
            char* data = frameData(C);
            uint32_t start = 8u * static_cast<uint32_t>(C.ringStart);
            memcpy(data + TAVO_ACQ_HEADER_SIZE + fr->WtfMaxDataSize + 4 * C.filePacket, &start, 4);
            C.fileBytes += fr->actualDataSize;
            C.packetsReady = 1;
            C.sending = 1;
            if (!requestReady(C) && !holdForRoom(C, g)) return 0;
        } else {
            TavoPrintDebug(TAVO_TRACE_INFO, kSource, "Write to file, group %d: specified limit (%lld bytes) reached. Closing file.",
                           g + 1, static_cast<long long>(C.maxFileBytes));
            P.fileRequest = 2;
            C.state = TAVO_ACQ_WAIT;
            C.sending = 0;
            C.packetsReady = 0;
            return 0;
        }
    }
    if (C.sending) finishSending(C, g);
    return 0;
}

void processGroup(AcqControl& C, int g, bool sample)
{
    AcqParam& P = LD.param[g];
    // A group that fills no frame here (disabled, or never given a configuration) must not keep
    // the acquiring bit its registration raised: partitions sharing the group wait for that bit
    // to clear before they start a frame.
    if (!C.active || !C.enabled) clearBits(pStatusAcqSync, g, TAVO_ACQ_BIT_ACQUIRING);
    if (!C.active) {
        if (sample) keepTrigValue(C);
        return;
    }
    if (g >= TAVO_ACQ_FIRST_FILE_GROUP) {
        if (P.fileRequest == 1) {
            if (C.fileState != TAVO_FILE_CLOSED) {
                if (P.writeEnabled) {
                    P.writeEnabled = 0;
                    P.parameterChange = 1;
                }
            } else {
                if (!P.writeEnabled) {
                    P.writeEnabled = 1;
                    P.parameterChange = 1;
                }
                P.fileRequest = 0;
            }
        } else if (P.fileRequest == 2) {
            if (P.writeEnabled) {
                P.writeEnabled = 0;
                P.parameterChange = 1;
            }
            P.fileRequest = 0;
        }
    }
    const uint32_t probeBits = StatusLocal.w[0] & 0xE00u;
    if (probeBits & 0x800u) {
        if (P.parameterChange == 1 && P.nbSyncParameters > 0) P.parameterChange = 2;
    } else if (syncPoint(C) && (probeBits & 0x600u) == 0x400u && probe.reply.u.probeReply.group == g) {
        if (P.nbSyncParameters > 0) {
            P.nbSyncParameters = P.nbSyncParameters - 1;
            ProbeStatus->w[0] |= 0x600u;
            P.parameterChange = 1;
        } else if (!TavoMaster || probeStatusUpdated) {
            probeStatusUpdated = 0;
            ProbeStatus->w[0] &= ~0x600u;
        }
    } else if (P.parameterChange == 2) {
        P.parameterChange = 1;
    }
    if (C.state != TAVO_ACQ_SYNC && C.state != TAVO_ACQ_ACQUIRE) {
        if (g < TAVO_ACQ_HOST_GROUPS && P.fileRequest == 2) {
            if (P.writeEnabled) {
                P.writeEnabled = 0;
                P.parameterChange = 1;
            }
            P.fileRequest = 0;
        }
        if (P.parameterChange == 1 && !C.waitingSync) {
            P.parameterChange = 0;
            if (update_param(g) != 0) {
                disable(g, "Acquisition group %d : update parameter error. This group has been disabled");
                return;
            }
        }
    }
    if (!sample) return;
    takeWritten(C);
    if (!C.enabled) {
        keepTrigValue(C);
        return;
    }
    if (C.state == TAVO_ACQ_WAIT) TavoAcq_OP_STATE_WAIT(&C, g);
    if (C.state == TAVO_ACQ_SYNC) TavoAcq_OP_STATE_SYNC(&C);
    if (C.state == TAVO_ACQ_READY && TavoAcq_OP_STATE_READY(&C, g) < 0) return;
    if (C.active && C.state == TAVO_ACQ_ACQUIRE) acquireStep(C, g);
    keepTrigValue(C);
}

}  // namespace

extern "C" {

int acq_one_data(AcqLocalData* ld, AcqControl* c, int g, int* full)
{
    AcqControl& C = *c;
    *full = 0;
    if (C.nbFixed + C.nbDyn == 0 && C.parked == 0) return 0;
    if (C.parked == 0) {
        C.decimCount -= 1.0;
        if (C.decimCount > 0) {
            advance(C);
            return 0;
        }
    }
    C.valuesPerSample = C.nbFixed + C.nbDyn + C.toFile;
    const long vps = C.valuesPerSample;
    const long cap = ringCapacity(C);
    char* data = frameData(C);
    Frame* fr = &C.conn.mem->frame[C.frame];
    if (data == nullptr || cap <= 0 || ringOffset(C) + 8 * cap > frameBytes(C)) {
        *full = 1;
    } else if (!C.toFile) {
        if (fr->actualDataSize <= 8 * (C.ringWrite + C.nbIds) + 18) *full = 1;
        if (C.ringCount == 0) {
            writeHeader(C, data);
            C.stepCount = 0;
        }
    } else if (fr->actualDataSize <= 8 * C.ringWrite - 8) {
        *full = 1;
    }
    if (*full) {
        disable(g, "Acquisition group %d error: stopped");
        return C.parked;
    }
    if (C.parked > 0 && C.frameComplete) return C.parked;
    char* ring = data + ringOffset(C);
    const bool fromPark = C.parked > 0;
    const int rep = C.repeat > 0 ? C.repeat : 1;
    long overwritten = 0;
    for (int r = 0; r < rep; ++r) {
        for (long k = 0; k < vps; ++k) {
            double v;
            if (fromPark) v = C.parkBuffer[k];
            else if (C.toFile) v = k == 0 ? ld->nextTime : *C.signals[k - 1];
            else v = *C.signals[k];
            memcpy(ring + 8 * static_cast<long>(C.ringWrite), &v, 8);
            C.ringWrite = static_cast<int>((C.ringWrite + 1) % cap);
            if (C.ringCount < cap) {
                ++C.ringCount;
            } else {
                C.ringStart = static_cast<int>((C.ringStart + 1) % cap);
                C.ringWrapped = 1;
                ++overwritten;
            }
        }
    }
    // The header stamps the oldest sample in the ring: samples the ring gave up move it on.
    if (overwritten >= vps * rep) moveTimestamp(C, overwritten / (vps * rep));
    if (fromPark) --C.parked;
    ++C.ringSteps;
    C.frameComplete = C.ringCount >= cap;
    const long p = static_cast<long>(C.samplesPerPacket > 0 ? C.samplesPerPacket : 1) * vps;
    long ready = C.ringCount / p - C.packetsSent + ((C.frameComplete && C.ringCount % p) ? 1 : 0);
    C.packetsReady = ready > 0 ? static_cast<int>(ready) : 0;
    if (C.toFile) publishPartial(C, data);
    advance(C);
    if (C.parked == 0) C.decimCount = decimOf(C);
    return C.parked;
}

void TavoAcq_SetHoldService(void (*serve)(void)) { gHoldService = serve != nullptr ? serve : serveLoopRequests; }

// Steps a free-running host group ran past the frames it sent or is sending, at the close-down of
// a run whose frame was not being filled: the host had not asked for the next frame by the end
// (the run does not wait for it in real time), so those steps reach no frame. 0 for a group whose
// frames follow no grid (a triggered one) or that sent none yet.
long stepsPastLastFrame(AcqControl& C, int g)
{
    const double sampleT = static_cast<double>(decimOf(C)) * C.baseRepeat;
    if (sampleT <= 0 || !freeRunning(C, g)) return 0;
    double covered;
    if (C.state == TAVO_ACQ_ACQUIRE && (C.frameComplete || C.sending)) {
        // The complete frame goes with the close-down's flush.
        const char* data = frameData(C);
        double first;
        memcpy(&first, data + TAVO_ACQ_HEADER_SIZE + 10, 8);
        const long steps = C.ringCount / (C.valuesPerSample > 0 ? C.valuesPerSample : 1) / (C.repeat > 0 ? C.repeat : 1);
        covered = first + static_cast<double>(steps) * sampleT;
    } else if (C.hostNextKnown) {
        covered = C.hostNextFirst;
    } else {
        return 0;
    }
    // Samples due from `covered` up to the next step's, which the run did not take.
    const double due = (C.baseRepeat * LD.pass - covered) / sampleT;
    return due > 1e-9 ? static_cast<long>(ceil(due - 1e-9)) : 0;
}

int TavoAcq_SendLastFrames(void)
{
    int sent = 0;
    // The groups' request lists are the client memory's: gone with the request layer.
    if (CS_GetClientMainMemory(0, 0) == nullptr) return 0;
    for (int g = 0; g < TAVO_ACQ_HOST_GROUPS; ++g) {
        AcqControl& C = LD.control[g];
        if (!C.active || !C.enabled || C.toFile || C.conn.mem == nullptr || frameData(C) == nullptr) continue;
        // Only a frame being filled goes now: a complete one went (or waits for its request)
        // already, and the steps after it are in none.
        if (C.state != TAVO_ACQ_ACQUIRE || C.frameComplete || C.sending || C.ringCount <= 0) {
            const long past = stepsPastLastFrame(C, g);
            if (past > 0)
                TavoPrintDebug(TAVO_TRACE_WARNING, kSource,
                               "Acquisition group %d: the last %ld step(s) were not sent: the host asked for no next frame.",
                               g + 1, past);
            continue;
        }
        Frame* fr = &C.conn.mem->frame[C.frame];
        const long vps = C.valuesPerSample > 0 ? C.valuesPerSample : 1;
        const long rep = C.repeat > 0 ? C.repeat : 1;
        const long steps = C.ringCount / vps / rep;
        const long unsentBytes = 8L * C.ringCount - static_cast<long>(fr->packet_size) * C.packetsSent;
        // The host's ready for it may still be on its way: the run is over, so the close-down
        // waits for it within the hold's bound (a short one after a stop request), in every mode.
        if (unsentBytes > 0 && !C.requestsPending && C.hostServes && !hostReady(g)) {
            const uint64_t end = nowMs() + (__atomic_load_n(&TavoStopRequested, __ATOMIC_RELAXED) ? kStopHoldMs : kHoldMs);
            while (!hostReady(g) && nowMs() < end) {
                gHoldService();
                if (hostReady(g)) break;
                const timespec pause = {0, 50000};
                nanosleep(&pause, nullptr);
            }
        }
        if (unsentBytes <= 0) continue;  // every step went in the frame's packets already: none was left out
        if (!hostReady(g) || C.requestsPending) {
            TavoPrintDebug(TAVO_TRACE_WARNING, kSource,
                           "Acquisition group %d: the last %ld step(s) were not sent: %s.", g + 1, steps,
                           C.requestsPending ? "the request list had no room" : "the host asked for no next frame");
            continue;
        }
        // The frame goes short: its size says how many samples it holds.
        fr->actualDataSize = 8 * C.ringCount + TAVO_ACQ_HEADER_FIXED + 8 * C.nbIds;
        fr->packet_size = static_cast<int>(unsentBytes);
        fr->data_start = 8 * C.ringStart;
        C.frameComplete = 1;
        C.packetsReady = 1;
        C.sending = 1;
        clearBits(ProbeStatus, g, TAVO_ACQ_BIT_HOST_READY);
        clearBits(&StatusLocal, g, TAVO_ACQ_BIT_HOST_READY);
        if (!requestReady(C)) {
            TavoPrintDebug(TAVO_TRACE_WARNING, kSource,
                           "Acquisition group %d: the last %ld step(s) were not sent: the request list had no room.", g + 1,
                           steps);
            continue;
        }
        finishSending(C, g);
        ++sent;
    }
    return sent;
}

int TavoAcq_HoldUntil(int (*ready)(void*), void* context)
{
    if (ready == nullptr || !simulation()) return 0;
    return holdUntil([=] { return ready(context) != 0; }) ? 1 : 0;
}

int TavoAcq_OP_STATE_WAIT(AcqControl* c, int g)
{
    AcqControl& C = *c;
    Client_Server* R = C.conn.mem;
    if (R == nullptr) return 0;
    if (C.rearmCount-- > 0) return 0;
    if (C.fileState == TAVO_FILE_STOPPED) return 0;
    C.rearmCount = 0;
    if (C.fileState != TAVO_FILE_CLOSING && C.fileState != TAVO_FILE_OPENING) {
        if (C.toFile && R->nb_frames > 1) {
            // A host group going to a file: its packets use the whole memory, so every other
            // frame must be back from the host first; the group then keeps frame 0 alone.
            for (int f = 0; f < R->nb_frames; ++f) {
                if (f != C.frame && !pending(flagOf(C, f))) {
                    C.parked = 0;
                    return 0;
                }
            }
            for (int f = 0; f < R->nb_frames; ++f) drain(flagOf(C, f));
            C.frame = 0;
            R->currentFrame = 0;
            R->nb_frames = 1;
        }
        if (C.nameChanged) {
            // A file to open or close: the group keeps its frame. The layer reads a request's kind
            // from the frame when it serves it, so the open or close waits until every packet
            // posted before it is written.
            C.parked = 0;
            if (C.fileInFlight > 0) return 0;
            drain(flagOf(C, C.frame));
            TavoAcq_OpenCloseFile(g, 0);
            return 0;
        }
        const int n = R->nb_frames > 0 ? R->nb_frames : 1;
        auto freeFrame = [&C, R, n]() {
            for (int i = 0; i < n; ++i) {
                int f = (C.frame + i) % n;
                // A file frame is free while a packet slot is; a host frame once its flag is posted.
                bool free = C.toFile ? C.fileInFlight < (C.filePacketsPerFrame > 0 ? C.filePacketsPerFrame : 1)
                                     : toWrite(R) == 0 && pending(flagOf(C, f));
                if (free) return f;
            }
            return -1;
        };
        int f = freeFrame();
        // One frame is a one-shot group's: it starts again only when armed again, so it loses
        // nothing by not waiting.
        if (f < 0 && n > 1 && !C.toFile && holds(C, g)) hold(C, g, [&] { return (f = freeFrame()) >= 0; }, "no frame came back from the host");
        if (f < 0 && C.toFile && C.fileState == TAVO_FILE_BEHIND && holds(C, g))
            hold(C, g, [&] {
                takeWritten(C);
                return (f = freeFrame()) >= 0;
            }, "no packet was confirmed written");
        const bool found = f >= 0;
        if (found) {
            if (!C.toFile) drain(flagOf(C, f));
            C.frame = static_cast<uint16_t>(f);
            R->currentFrame = f;
        }
        if (!found) {
            if (C.toFile && C.fileState == TAVO_FILE_BEHIND) loseFileStep(C);
            C.parked = 0;
            return 0;
        }
        if (C.fileState == TAVO_FILE_BEHIND) C.fileState = TAVO_FILE_OPEN;
    } else {
        C.waitingSync = 1;
        TV_FLAG* flag = flagOf(C, C.frame);
        if (!pending(flag)) {
            C.parked = 0;
            return 0;
        }
        drain(flag);
        CS_DATA* b = C.conn.dnd_data[C.frame];
        if (C.fileState == TAVO_FILE_OPENING && CS_FileHandle(b) != 0) {
            C.fileState = TAVO_FILE_OPEN;
            C.waitingSync = 0;
        } else if (C.fileState == TAVO_FILE_CLOSING && CS_FileHandle(b) == 0) {
            C.fileState = TAVO_FILE_CLOSED;
            C.fileInFlight = 0;
            if (!C.toFile && g < TAVO_ACQ_HOST_GROUPS) LD.param[g].parameterChange = 1; // back to its frames
            C.waitingSync = 0;
        } else {
            if (C.fileState == TAVO_FILE_OPENING) C.fileState = TAVO_FILE_STOPPED;
            C.parked = 0;
            return 0;
        }
    }
    C.frameInit = 0;
    if (C.conn.nb_frames == R->nb_frames) {
        C.stepCount = 0;
        C.state = TAVO_ACQ_READY;
    } else {
        C.state = TAVO_ACQ_SYNC;
    }
    return 0;
}

int TavoAcq_OP_STATE_SYNC(AcqControl* c)
{
    AcqControl& C = *c;
    Client_Server* R = C.conn.mem;
    if (R == nullptr) return 0;
    if (C.conn.nb_frames == 1) {
        int n = R->nb_frames > 0 ? R->nb_frames : 1;
        int next = (C.frame + 1) % n;
        TV_FLAG* flag = flagOf(C, next);
        if (n > 1 && !pending(flag)) {
            C.parked = 0;
            return 0;
        }
        drain(flag);
        C.frame = 0;
        R->currentFrame = 0;
        drain(flagOf(C, 0));
        C.state = TAVO_ACQ_READY;
        C.stepCount = 0;
        R->nb_frames = 1;
    } else {
        R->nb_frames = C.conn.nb_frames;
        C.state = TAVO_ACQ_READY;
        C.stepCount = 0;
        for (int f = 0; f < R->nb_frames; ++f) {
            TV_FLAG* flag = flagOf(C, f);
            drain(flag);
            if (f != C.frame && flag) TvFlagPost(flag);
        }
    }
    return 0;
}

int TavoAcq_OP_STATE_READY(AcqControl* c, int g)
{
    AcqControl& C = *c;
    if (C.trigPhase == 0) {
        if (syncPoint(C) && (!hasBit(&StatusLocal, g, TAVO_ACQ_BIT_ACQUIRING) || !C.shared || freeRunning(C, g))) {
            if (resolves(C.trigSignal) && C.trigOut != nullptr) *C.trigOut = 0.0;
            C.trigPhase = 1;
            C.frameInit = 0;
            C.waitingSync = 0;
        } else {
            C.waitingSync = 1;
            C.parked = 0;
            advance(C);
        }
        clearBits(pStatusAcqSync, g, TAVO_ACQ_BIT_ACQUIRING);
        if (C.trigPhase == 0) return 0;
    }
    if (C.fileState == TAVO_FILE_STOPPED) return 0;
    // A file group samples only into an open file, and never into a frame for the host.
    if ((C.toFile || g >= TAVO_ACQ_FIRST_FILE_GROUP) && (!C.toFile || C.fileState != TAVO_FILE_OPEN)) return 0;
    if (syncPoint(C) && !C.frameInit) {
        C.frameInit = 1;
        prepareFrame(C, g);
        if (!C.active) return -1;
    }
    if (!C.frameInit) return 0;
    if (C.parked > 0 && C.parked <= C.samples) {
        int full = 0;
        acq_one_data(&LD, &C, g, &full);
        if (full) return -1;
    }
    bool start = false;
    if (syncPoint(C)) {
        bool trig = hasBit(&StatusLocal, g, TAVO_ACQ_BIT_TRIGGER);
        if (!trig || (trig && hasBit(&StatusLocal, g, TAVO_ACQ_BIT_ACQUIRING) && C.shared)) start = true;
    }
    if (!start && resolves(C.trigSignal)) {
        const long vps = C.valuesPerSample > 0 ? C.valuesPerSample : 1;
        const long rep = C.repeat > 0 ? C.repeat : 1;
        // A level trigger still holds once the pre-trigger is in; an edge comes once, and is taken
        // with the steps there are before it rather than lost.
        const bool edge = C.trigType == TAVO_TRIG_EITHER || C.trigType == TAVO_TRIG_RISING || C.trigType == TAVO_TRIG_FALLING;
        if (edge || C.trigOffset >= 0 || C.ringCount / vps / rep >= -static_cast<long>(C.trigOffset)) {
            if (TavoAcq_EvaluateTrigger(&C, LD.pass == 0)) {
                if (C.trigOut != nullptr) *C.trigOut = 1.0;
                if (C.armed && C.trigAtStep < 0) C.trigAtStep = C.ringSteps;
                // A free-running trigger fires at this very step wherever it is held: waiting for
                // the exchanged acquiring bit would only leave the steps of its round trip out of
                // the first frame.
                if (!C.shared || freeRunning(C, g)) start = true;
                else TavoAcqSetBits(pStatusAcqSync, g, TAVO_ACQ_BIT_ACQUIRING);
            }
        }
    }
    if (start && C.armed) {
        C.trigPhase = 0;
        C.waitingSync = 0;
        C.armed = C.repetitive;
        TavoAcqSetBits(pStatusAcqSync, g, TAVO_ACQ_BIT_ACQUIRING);
        C.stepCount = 0;
        if (C.nbFixed + C.nbDyn > 0) C.state = TAVO_ACQ_ACQUIRE;
    }
    // The pre-trigger is sampled at every step (on the decimation's grid), as the frame after the
    // trigger is: its count of steps to the status exchange runs on with it.
    if (C.state == TAVO_ACQ_READY && C.trigOffset < 0) {
        int full = 0;
        acq_one_data(&LD, &C, g, &full);
        if (full) return -1;
    }
    C.frameStarted = 1;
    return 0;
}

int TavoAcq_Data(void* model, int sample)
{
    if (!LD.initialised) return 0;
    if (sample && LD.pass == 0 && model != nullptr && TavoModel()->getT != nullptr) LD.nextTime = TavoModel()->getT(model);
    if (LD.pass == 0 && !LD.firstPassDone) {
        LD.firstPassDone = 1;
        for (int g = 0; g < TAVO_ACQ_GROUPS; ++g) {
            if (!LD.control[g].trigRegistered || LD.control[g].active) continue;
            TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "This subsystem has registered a trigger for acquisition");
            TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "group %d but does not send any signal for this group.", g + 1);
            TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "This trigger will be disabled!\n");
            TavoAcq_TriggerUnregister(g);
        }
    }
    for (uint16_t i = 0; i < LD.registeredCount && i < TAVO_ACQ_GROUPS; ++i) {
        int g = LD.registered[i];
        if (g >= 0 && g < TAVO_ACQ_GROUPS) processGroup(LD.control[g], g, sample != 0);
    }
    const int pg = probe.reply.u.probeReply.group;
    if (TavoMaster && (StatusLocal.w[0] & 0x600u) == 0x400u && (pg < 0 || pg >= TAVO_ACQ_GROUPS || !LD.control[pg].active))
        ProbeStatus->w[0] |= 0x600u; // a command for a group this partition lacks counts as applied
    ProbeStatus->w[0] &= ~0x800u;
    if (nbSubSys == 1 || !TavoMaster) {
        for (int w = 1; w <= 5; ++w)
            StatusRequest.w[w] = (StatusLocal.w[w] & 0x44444444u) | (pStatusAcqSync->w[w] & 0xBBBBBBBBu);
        StatusRequest.w[0] = (StatusRequest.w[0] & ~0xE00u) | (StatusLocal.w[0] & 0xE00u);
    }
    if (TavoMaster && (ProbeStatus->w[0] & 0x600u) == 0x600u) probeStatusUpdated = 0;
    if (!sample) return 0;
    LD.pass += FWrate;
    if (model != nullptr && TavoModel()->getT != nullptr && TavoModel()->getFixedStepSize != nullptr)
        LD.nextTime = TavoModel()->getT(model) + TavoModel()->getFixedStepSize(model);
    return 0;
}

}  // extern "C"
