// The acquisition unit's start-up and close-down entries, the probe-control client, its feedback
// and the monitoring controller.
#include "executive/acquisition/TavoAcquisition.h"

#include "executive/TavoModelLink.h"

#include <string.h>

#include "executive/TavoExecLoop.h"
#include "executive/TavoExternal.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoSysReply.h"
#include "executive/acquisition/TavoProbeCtrl.h"
#include "executive/monitoring/TavoMonitoring.h"

extern "C" {
// The acquisition sources are the object side's (TavoModelLink.h): a program without them has
// nothing to feed.

TavoProbeRecord probe;
int probeStatusUpdated = 0;
// The monitoring controller's record: group 24's configuration taken from the logger.
AcqParam mon_ctrl_init;
}

namespace {

const char kSync[] = "TavoSync";
constexpr int kCaptureHoldMs = 1000;  // TavoAcq_HoldUntil's bound
// A simulation's capture waits for a free buffer until a wait ends unserved, then again once a
// capture succeeds (the consumer is back).
bool gCaptureHolds = true;

// Adapts one capture attempt to the callback form TavoAcq_HoldUntil takes. A result other than 1
// ends the wait, errors included, and stays in `result` for the caller to read.
struct CaptureTry {
    void* service;
    uint64_t* timeUs;
    int result;  // tryUpdateAcquisitionSources's: 1 not yet
    int tryOnce() { return result = TavoModel()->tryUpdateAcquisitionSources(service, timeUs); }
    static int ready(void* self) { return static_cast<CaptureTry*>(self)->tryOnce() != 1; }
};

AcqParam* gProbeParams = nullptr;
MON_LOGGER_OBJECT_TYPE* gLogger = nullptr;

// A logger given to TavoMonitoring_InitController takes precedence over the global pMonLogger.
// Either may be null, so callers test the result.
MON_LOGGER_OBJECT_TYPE* logger() { return gLogger != nullptr ? gLogger : pMonLogger; }

// Peeks at the request to pick out two cases, the monitoring description and a command that wants
// feedback; the rest goes to TavoProbeCtrl_Recv unchanged. The fields are copied with memcpy
// because the request buffer need not be aligned for 32-bit reads.
int probeHandler(void* data, void* request, int32_t dataLen)
{
    AcqParam* params = static_cast<AcqParam*>(data);
    if (dataLen >= 8 && request != nullptr) {
        uint32_t g, count, c1 = 0;
        memcpy(&g, request, 4);
        memcpy(&count, static_cast<char*>(request) + 4, 4);
        // The first word after the header is read only if the request says it has entries and is
        // long enough to hold it; otherwise c1 stays 0 and cannot match the description request.
        if (count > 0 && dataLen >= TAVO_PROBE_HEADER_SIZE + 4) memcpy(&c1, static_cast<char*>(request) + TAVO_PROBE_HEADER_SIZE, 4);
        if (g == TAVO_ACQ_MONITORING_GROUP && c1 == 48) {
            TAVO_PRINT_LEVEL(1, TAVO_TRACE_INFO, "Monitoring: received request for number of probes");
            if (probe.conn.mem == nullptr) return -1;
            probe.conn.mem->currentFrame = 0;
            probe.conn.mem->frame[0].type = 0;
            // The description: the logger's counts and probe names, or zeros without a logger.
            return TavoMonitoring_SendInfos(48, logger(), &probe.conn);
        }
        // The two words read below end at byte 16, hence the length test.
        if (g < TAVO_ACQ_HOST_GROUPS && count > 0 && dataLen >= 16) {
            uint32_t sync, waitFor;
            memcpy(&waitFor, static_cast<char*>(request) + 8, 4);
            memcpy(&sync, static_cast<char*>(request) + 12, 4);
            int rc = TavoProbeCtrl_Recv(params, request, dataLen);
            // Feedback becomes pending only after the command was accepted, so a refused command
            // never leaves an answer owed.
            if (rc == 0 && sync) {
                // The pending feedback: answered once every partition has applied the command.
                probe.feedbackDone = 0;
                probe.reply.cmdCode = static_cast<int16_t>(c1);
                probe.reply.nbSubsys = static_cast<int16_t>(waitFor);
                probe.reply.u.probeReply.group = static_cast<int16_t>(g);
            }
            return rc;
        }
    }
    return TavoProbeCtrl_Recv(params, request, dataLen);
}

}  // namespace

extern "C" {

// TavoAcqGroups_Init zeroes LD, so it runs before anything else is set here. The remaining state
// is reset even when it fails, and its result is returned at the end.
int TavoAcq_Init(void* params)
{
    int r = TavoAcqGroups_Init(params != nullptr ? static_cast<AcqParam**>(params) : nullptr);
    gProbeParams = &LD.param[0];
    memset(&probe, 0, sizeof probe);
    // After the memset a zero would mean that feedback is pending, and group 0 is a real group, so
    // both fields get explicit idle values.
    probe.feedbackDone = 1;
    probe.reply.u.probeReply.group = -1;
    TavoAcqRefusedRequests = 0;
    gCaptureHolds = true;
    return r;
}

// Only the pointer is kept, so the logger must outlive its use here. A null argument falls back to
// pMonLogger.
int TavoMonitoring_InitController(void* l)
{
    gLogger = static_cast<MON_LOGGER_OBJECT_TYPE*>(l);
    TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, "Monitoring Controller initialization, step 1 done");
    return 0;
}

// Derives group 24's sizes from the number of probes and links the record to the logger, so the
// record must stay alive afterwards. With 40000 probes n is cut to 32767 and widthP becomes 65534,
// which still fits the 16-bit maxDynSignals. Without an enabled logger the record is left
// untouched.
int TavoMonitoring_FinishCtrlInit(void* ctrl)
{
    AcqParam* rec = ctrl != nullptr ? static_cast<AcqParam*>(ctrl) : &mon_ctrl_init;
    MON_LOGGER_OBJECT_TYPE* l = logger();
    if (l == nullptr || !l->bEnabled) return 0;
    uint32_t n = l->totalProbes;
    // Group 24 holds a start and a stop value per probe in 16-bit counts.
    if (n > UINT16_MAX / 2) n = UINT16_MAX / 2;
    rec->skip = 1;
    rec->widthP = static_cast<int>(2 * n);
    rec->nbIds = static_cast<int>(n);
    rec->maxDynSignals = static_cast<uint16_t>(2 * n);
    l->pCtrl = rec;
    TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, "Monitoring Controller initialization completed.");
    return 0;
}

// Falls back to the same record as TavoMonitoring_FinishCtrlInit, which therefore has to run first
// for the probe counts to be in it.
int TavoAcq_MonitoringInit(void* rec)
{
    return TavoAcqGroups_MonitoringInit(rec != nullptr ? static_cast<const AcqParam*>(rec) : &mon_ctrl_init);
}

// Values passed by the caller win over the logger's own array; with neither, null is handed on.
int TavoAcq_MemInit(void* values)
{
    double* mon = static_cast<double*>(values);
    if (mon == nullptr && logger() != nullptr && logger()->bEnabled) mon = logger()->pAcqValues;
    return TavoAcqGroups_MemInit(mon);
}

int TavoAcq_Synchronize(void) { return TavoAcqGroups_Synchronize(); }

// Sizes and registers the probe connection, then prepares the monitoring lists, and installs the
// request handler last. An earlier failure returns before the handler is installed, so no request
// reaches it without a connection.
int TavoProbeCtrl_Init(void)
{
    MON_LOGGER_OBJECT_TYPE* l = logger();
    uint32_t S = sizeof(CS_REPLY);
    if (l != nullptr && l->bEnabled) {
        if (l->totalNamesLen > 66048) {
            TavoPrintDebug(TAVO_TRACE_ERROR, kSync,
                           "TavoProbeCtrl_Init : Total for monitoring probes names (%d) is greater than available limit (%d)",
                           static_cast<int>(l->totalNamesLen), 66048);
            TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "Remove some user monitoring probes to fix the problem.");
            return TAVO_PROBE_E_NAMES_TOO_LONG;
        }
        S += l->totalNamesLen;
    }
    memset(&probe.conn, 0, sizeof probe.conn);
    // Each queue place gets room for one reply and, with an enabled logger, all the probe names.
    probe.conn.buffer_size = static_cast<size_t>(S) * static_cast<size_t>(CS_CLIENT_MAX_QUEUE[CS_CLIENT_PROBE]);
    probe.conn.id = CS_CLIENT_PROBE;
    probe.conn.nb_frames = 1;
    int r = CS_Register(0, 0, &probe.conn, 1);
    if (r != 0) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "TavoProbeCtrl_Init : error %d registering", r);
        return r;
    }
    Client_Server* R = probe.conn.mem;
    R->id = CS_CLIENT_PROBE;
    R->multi_buffer = 0;
    for (int i = 0; i < R->nb_frames && i < 2; ++i) {
        R->frame[i].frame_id = i;
        R->frame[i].type = 0;
        R->frame[i].actualDataSize = R->frame[i].maxDataSize;
    }
    probe.feedbackDone = 1;
    probe.reply.u.probeReply.group = -1;
    // The loop's own monitoring answers go out on this connection too.
    TavoMonitoring_SetProbeConnection(&probe.conn);
    if (l != nullptr && l->bEnabled) {
        AcqParam& P = LD.param[TAVO_ACQ_MONITORING_GROUP];
        // Maps the monitoring slots one to one: slot 3 gets signal index 3 with element 0, and
        // identifier 4 with a zero second word. The lists must have been allocated before this
        // call; if either is null, nothing is filled in.
        for (uint32_t i = 0; i < P.maxDynSignals && P.listIdxDynSign != nullptr && P.listIdsDynSign != nullptr; ++i) {
            P.listIdxDynSign[2 * i] = i;
            P.listIdxDynSign[2 * i + 1] = 0;
            P.listIdsDynSign[2 * i] = i + 1;
            P.listIdsDynSign[2 * i + 1] = 0;
        }
    }
    TavoHostRequest_RegisterHandler(TAVO_HOST_CLIENT_PROBE, probeHandler, gProbeParams ? gProbeParams : &LD.param[0]);
    return 0;
}

// Answers a pending request once, and only on the master. The group and command come from the
// arguments, not from the values probeHandler saved in probe.reply.
int TavoProbeCtrl_Feedback(int group, AcqParam*, int, unsigned short cmd)
{
    if (!TavoMaster || probe.feedbackDone || probe.conn.mem == nullptr) return 0;
    CS_REPLY r;
    memset(&r, 0, sizeof r);
    r.clientId = CS_CLIENT_PROBE;
    r.cmdCode = static_cast<int16_t>(cmd);
    r.nbSubsys = 1;
    r.totalLen = sizeof r;
    r.u.probeReply.group = static_cast<int16_t>(group);
    probe.conn.mem->currentFrame = 0;
    probe.conn.mem->frame[0].type = 0;
    TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, "Sending feedback request for probe (cmd %d, group %d)", cmd, group + 1);
    // Marked done before sending, so the request is not answered again whatever the send returns.
    probe.feedbackDone = 1;
    return CS_RequestSendData(&r, &probe.conn);
}

// Feeds the acquisition sources with the time at the end of the step. The missing-function checks
// return before the monitoring interval 4 is opened, so its start and stop stay paired.
int TavoAcq_UpdateAcquisition(void* service, void* model)
{
    if (service == nullptr || model == nullptr || TavoModel()->getT == nullptr || TavoModel()->getFixedStepSize == nullptr ||
        TavoModel()->updateAcquisitionSources == nullptr)
        return 0;
    TavoMonitoring_LogStart(4);
    double t = TavoModel()->getT(model) * 1e6, h = TavoModel()->getFixedStepSize(model) * 1e6;
    // Seconds become whole microseconds: t = 2 s and h = 0.5 s give 2500000. Each term is
    // truncated on its own, and a negative one counts as 0 because converting it to an unsigned
    // type would be undefined.
    uint64_t timeUs = (t > 0 ? static_cast<uint64_t>(t) : 0) + (h > 0 ? static_cast<uint64_t>(h) : 0);
    int r;
    if (TavoSimulationMode != TAVO_TIMING_REAL_TIME && gCaptureHolds &&
        TavoModel()->tryUpdateAcquisitionSources != nullptr) {
        // Nothing paces a simulation: the step waits for the consumer to give a buffer back.
        CaptureTry attempt = {service, &timeUs, 1};
        // The first try avoids any wait when a buffer is free. A wait cut short by a stop request
        // is not treated as a late consumer.
        if (attempt.tryOnce() == 1 && !TavoAcq_HoldUntil(&CaptureTry::ready, &attempt) &&
            !__atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED)) {
            // Later steps skip the wait, so a stalled consumer costs one timeout instead of one
            // per step.
            gCaptureHolds = false;
            TavoPrintDebug(TAVO_TRACE_ERROR, "TavoAcquisition",
                           "Acquisition sources: no capture buffer came back from the acquisition service's consumer "
                           "within %d ms; steps are not captured until it gives one back.",
                           kCaptureHoldMs);
        }
        // A result other than 1 means the attempt already settled this step, so the ordinary
        // update runs only if no buffer ever came.
        r = attempt.result == 1 ? TavoModel()->updateAcquisitionSources(service, &timeUs) : attempt.result;
    } else {
        r = TavoModel()->updateAcquisitionSources(service, &timeUs);
        // Holds again once the consumer has caught up.
        if (r == 0) gCaptureHolds = true;
    }
    TavoMonitoring_LogStop(4);
    return r;
}

// The order matters: the last frames go out first, the loss counters are then read from the
// control records, and the groups are closed last.
void TavoAcq_FreeGroups(void)
{
    // Before the close-down's flush, which sends them.
    TavoAcq_SendLastFrames();
    if (TavoAcqRefusedRequests != 0)
        TavoPrintDebug(TAVO_TRACE_WARNING, "TavoAcquisition", "%u acquisition request(s) found the request list full and went later.",
                       TavoAcqRefusedRequests);
    // This covers all 30 groups because host groups can write to files too, while the loss between
    // frames below concerns host groups only.
    for (int g = 0; g < TAVO_ACQ_GROUPS; ++g) TavoAcq_ReportFileLoss(g);
    for (int g = 0; g < TAVO_ACQ_HOST_GROUPS; ++g) {
        const AcqControl& C = LD.control[g];
        if (C.hostLostSamples == 0) continue;
        TavoPrintDebug(TAVO_TRACE_ERROR, "TavoAcquisition",
                       "Acquisition group %d: %llu sample(s) lost between its frames: the host took them too late "
                       "(a real-time step does not wait for it).",
                       g + 1, static_cast<unsigned long long>(C.hostLostSamples));
    }
    // Steps the capture found no free buffer for reach none of the acquisition sources' consumers.
    const uint64_t uncaptured = TavoModel()->acquisitionLostSteps != nullptr ? TavoModel()->acquisitionLostSteps(acquisitionService) : 0;
    if (uncaptured != 0)
        TavoPrintDebug(TAVO_TRACE_ERROR, "TavoAcquisition",
                       "%llu step(s) not captured for the acquisition sources: no free capture buffer (the acquisition "
                       "service's consumer fell behind); their consumers lack them.",
                       static_cast<unsigned long long>(uncaptured));
    TavoAcq_CloseAll();
}

}  // extern "C"
