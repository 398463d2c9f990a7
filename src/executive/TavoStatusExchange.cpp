// Execution-state part of the status merge (see TavoStatusExchange.h).
#include "executive/TavoStatusExchange.h"

#include "executive/TavoUnitServices.h"

#include <stdio.h>
#include <string.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExternal.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSysReply.h"
#include "executive/acquisition/TavoAcqGroups.h"
#include "executive/blobs/TavoBlobs.h"
#include "executive/parameters/TavoParameters.h"
#include "executive/snapshot/TavoSnapshot.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "executive/acquisition/TavoProbeCtrl.h"

extern "C" {

Union_Status StatusLocal;
Union_Status StatusRequest;
Union_Status StatusAcqSync;
Union_Status RecvStatus[RT_NUM_NODES];
int lastTavoExecState = TAVO_STATE_PAUSE;
int previousState[RT_NUM_NODES];
int parameterCommand = 0;
int blobsCommand = 0;
int snapshotCommand = 0;
int probeCommand = 0;
int statusParam = TAVO_PARAM_CHANGE_NONE;
int statusBlobs = TAVO_BLOB_REQ_NONE;
int statusSnapshot = TAVO_SNAP_IDLE;
int statusProbe = TAVO_PROBE_CMD_NONE;
int FWrate = 1;
void (*TavoKaldoTrimFct)(void) = nullptr;
// nbSubSys, TavoMultiThreadMode, subSysSampleTime and initialCalcStep are start-up's
// (TavoStartupState.cpp).

}  // extern "C"

namespace {

bool gSlaveAsksPause = false;
// The partitions the master ordered to apply the change now under way (they had received it).
bool gParamOrdered[RT_NUM_NODES];
// The slaves whose 3 the master reads as left over from the change it ended last (the word that
// left it has not reached it yet), not as a refusal of the next change; cleared once the slave
// shows anything else.
bool gParamLeftOver[RT_NUM_NODES];
// A slave: the master's field in the previous merge, and whether this slave shows its refusal (3).
unsigned gMasterParamWas = 0;
bool gShowsRefusal = false;

unsigned paramField(const Union_Status* s) { return TavoStatusField(s, TAVO_STATUS_PARAM_SHIFT, 3u); }
void setParamField(Union_Status* s, unsigned v) { TavoStatusSetField(s, TAVO_STATUS_PARAM_SHIFT, 3u, v); }
// statusParam: the base rate of a multitasking model applies the change (2 to 3) beside this thread.
int paramStatus() { return __atomic_load_n(&statusParam, __ATOMIC_ACQUIRE); }
void setParamStatus(int v) { __atomic_store_n(&statusParam, v, __ATOMIC_RELEASE); }
// A field past the master's order: applying the change or done with it.
bool ordered(unsigned f) { return f == TAVO_PARAM_CHANGE_APPLY || f == TAVO_PARAM_CHANGE_APPLIED; }

// The parameter protocol (field 1 received, 2 apply, 3 applied): the master counts the answers
// of the partitions and itself; once it holds the change and all have answered 1 it orders the
// change (2), once all have applied (3) it ends the change and answers the host. A slave that
// refused its part on arrival shows 3 before the order: the master ends the change with the
// refusal and never orders it. A master that refused its own part shows 1 then 0: a change the
// master ends without an order is dropped by every slave.
void mergeParametersMaster(Union_Status* target, const Union_Status* table, const unsigned* list, unsigned count)
{
    ParamStructDataLocal* rec = pTavoRecvParameterData;
    unsigned local = paramField(target);
    auto end = [&](short status, const char* text) {
        setParamField(target, TAVO_PARAM_CHANGE_NONE);
        setParamStatus(TAVO_PARAM_CHANGE_NONE);  // a refused change is not applied here afterwards
        if (rec != nullptr) rec->partitions = rec->entries = rec->values = 0;
        memset(gParamOrdered, 0, sizeof gParamOrdered);
        for (unsigned i = 1; table != nullptr && i <= count; ++i)
            if (list[i] < RT_NUM_NODES) gParamLeftOver[list[i]] = true;
        TavoParameter_Abandon();
        // A change this partition refused has had its answer; it gets no second one.
        if (TavoParameter_TakeRefusal()) return;
        if (status != 0) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Parameters: %s", text);
        TavoParameter_Feedback(TAVO_PARAM_SET, status, text);
    };
    for (unsigned i = 1; table != nullptr && i <= count; ++i)
        if (list[i] < RT_NUM_NODES && paramField(&table[list[i]]) != TAVO_PARAM_CHANGE_APPLIED)
            gParamLeftOver[list[i]] = false;
    if (TavoParameter_RefusedOnArrival()) {
        // Refused here on arrival (the host has its answer): shown as a change held, then ended.
        if (local == TAVO_PARAM_CHANGE_RECEIVED) end(TAVO_PARAM_E_REFUSED, "the change was refused on arrival");
        else setParamField(target, TAVO_PARAM_CHANGE_RECEIVED);
        return;
    }
    // The change is ordered once this partition and every other has it, and ended once every one
    // applied it: a partition still showing 1 beside others at 3 has not applied it yet.
    int received = 0, applied = 0;
    auto see = [&](unsigned f) {
        if (f == TAVO_PARAM_CHANGE_RECEIVED) ++received;
        else if (f == TAVO_PARAM_CHANGE_APPLIED) ++applied;
    };
    for (unsigned i = 1; table != nullptr && i <= count; ++i)
        if (list[i] < RT_NUM_NODES) see(paramField(&table[list[i]]));
    see(local);
    if (local == TAVO_PARAM_CHANGE_RECEIVED) setParamStatus(TAVO_PARAM_CHANGE_RECEIVED);
    char text[160];
    for (unsigned i = 1; table != nullptr && i <= count; ++i) {
        const unsigned node = list[i];
        if (node >= RT_NUM_NODES) continue;
        const unsigned f = paramField(&table[node]);
        if (local == TAVO_PARAM_CHANGE_RECEIVED && f == TAVO_PARAM_CHANGE_APPLIED && !gParamLeftOver[node]) {
            snprintf(text, sizeof text,
                     "Parameter change refused by partition %u: an entry lies outside its parameters "
                     "(no partition applied the change).", node);
            end(TAVO_PARAM_E_REFUSED, text);
            return;
        }
        if (ordered(local) && gParamOrdered[node] && f == TAVO_PARAM_CHANGE_NONE) {
            snprintf(text, sizeof text,
                     "Parameter change incomplete: partition %u left it after the order (it restarted or "
                     "its link dropped); the other partitions applied theirs.", node);
            end(TAVO_PARAM_E_REFUSED, text);
            return;
        }
    }
    if (rec == nullptr || received + applied != rec->partitions) return;
    if (applied == 0 && local == TAVO_PARAM_CHANGE_RECEIVED) {
        setParamField(target, TAVO_PARAM_CHANGE_APPLY);
        for (unsigned i = 1; table != nullptr && i <= count; ++i)
            if (list[i] < RT_NUM_NODES)
                gParamOrdered[list[i]] = paramField(&table[list[i]]) == TAVO_PARAM_CHANGE_RECEIVED;
    } else if (received == 0 && ordered(local)) {
        end(0, "Successfully updated model parameters");
    }
}

// A slave follows its master: it applies when ordered, leaves the change when the master ends it
// (0), or moved on to the next change (1) while this slave still shows the last one applied (it
// missed the master's 0). A change the master ends without an order (1 then 0) is dropped.
void mergeParametersSlave(Union_Status* target, unsigned m)
{
    const unsigned local = paramField(target);
    const bool endedUnordered = gMasterParamWas == TAVO_PARAM_CHANGE_RECEIVED && m == TAVO_PARAM_CHANGE_NONE;
    gMasterParamWas = m;
    if (TavoParameter_RefusedOnArrival()) {
        if (endedUnordered) {
            TavoParameter_Abandon();
            gShowsRefusal = false;
            setParamField(target, TAVO_PARAM_CHANGE_NONE);
        } else if (m <= TAVO_PARAM_CHANGE_RECEIVED && (gShowsRefusal || local != TAVO_PARAM_CHANGE_APPLIED)) {
            gShowsRefusal = true;
            setParamField(target, TAVO_PARAM_CHANGE_APPLIED);
        } else {
            // The last change's 3 first gives way: the master reads a 3 that follows a 0 as the
            // refusal. Beside an order (this slave has no part in it) a 3 would read as applied.
            gShowsRefusal = false;
            setParamField(target, TAVO_PARAM_CHANGE_NONE);
        }
        return;
    }
    gShowsRefusal = false;
    if (local == TAVO_PARAM_CHANGE_RECEIVED && m == TAVO_PARAM_CHANGE_APPLY) {
        setParamStatus(TAVO_PARAM_CHANGE_RECEIVED);
        setParamField(target, TAVO_PARAM_CHANGE_APPLY);
    } else if (local == TAVO_PARAM_CHANGE_RECEIVED && endedUnordered) {
        TavoParameter_Abandon();
        setParamField(target, TAVO_PARAM_CHANGE_NONE);
    } else if (local != TAVO_PARAM_CHANGE_RECEIVED &&
               (m == TAVO_PARAM_CHANGE_NONE || (local == TAVO_PARAM_CHANGE_APPLIED && m == TAVO_PARAM_CHANGE_RECEIVED))) {
        setParamField(target, TAVO_PARAM_CHANGE_NONE);
    }
}

void mergeParameters(Union_Status* target, const Union_Status* table, const unsigned* list, unsigned count)
{
    if (parameterCommand) {
        setParamField(target, TAVO_PARAM_CHANGE_RECEIVED);
        parameterCommand = 0;
    }
    if (TavoMaster != 0) {
        mergeParametersMaster(target, table, list, count);
    } else if (table != nullptr && count >= 1 && list[1] < RT_NUM_NODES) {
        mergeParametersSlave(target, paramField(&table[list[1]]));
    }
}

unsigned probeField(const Union_Status* s) { return TavoStatusField(s, TAVO_STATUS_PROBE_SHIFT, 3u); }
void setProbeField(Union_Status* s, unsigned v) { TavoStatusSetField(s, TAVO_STATUS_PROBE_SHIFT, 3u, v); }
constexpr uint32_t kProbeDelayed = 0x800u;

void probeCauseLines(const char* which)
{
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, "Internal error: report probe sync command error %s", which);
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, "Possible cause:");
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO,
                     "1. This model configuration does not support acquisition groups splitted over multiple subsystems.");
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO,
                     "2. Using the TvMonitor block will enable the Monitoring acquisition group (group 25).");
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO,
                     "   In this configuration, the TvMonitor block will work correctly but the MonitoringViewer GUI will be disabled.");
}

// The probe protocol (field 1 received, 2 armed, 3 applied; bit 11 the delayed application): the
// master arms once enough partitions received the command and answers the host once they applied it.
void mergeProbe(Union_Status* target, const Union_Status* table, const unsigned* list, unsigned count)
{
    if (probeCommand) {
        setProbeField(target, static_cast<unsigned>(probeCommand));
        probeCommand = 0;
    }
    if (TavoMaster != 0) {
        const unsigned local = probeField(target);
        int answers = 0, result = -1;
        auto count1 = [&](unsigned f, const char* after3, const char* after1) {
            if (f == TAVO_PROBE_CMD_RECEIVED && local != TAVO_PROBE_CMD_ARMED) {
                if (result == 1) probeCauseLines(after3);
                ++answers;
                result = 0;
            } else if (f == TAVO_PROBE_CMD_APPLIED && local != TAVO_PROBE_CMD_NONE) {
                if (result == 0) probeCauseLines(after1);
                ++answers;
                result = 1;
            }
        };
        for (unsigned i = 1; table != nullptr && i <= count; ++i)
            if (list[i] < RT_NUM_NODES) count1(probeField(&table[list[i]]), "11", "12");
        count1(local, "21", "22");
        if (result < 0) return;
        const bool all = answers >= probeNbSubsysToWait;
        if (result == 0 && all) {
            target->w[0] &= ~kProbeDelayed;
            setProbeField(target, TAVO_PROBE_CMD_ARMED);
        } else if (result == 1 && all) {
            target->w[0] &= ~kProbeDelayed;
            setProbeField(target, TAVO_PROBE_CMD_NONE);
            probeNbSubsysToWait = 2147483647;
            TavoProbeCtrl_Feedback(probe.reply.u.probeReply.group, nullptr, nbSubSys,
                                   static_cast<unsigned short>(probe.reply.cmdCode));
        } else if (statusProbe == TAVO_PROBE_CMD_ARMED) {
            target->w[0] |= kProbeDelayed;
        }
    } else if (table != nullptr && count >= 1 && list[1] < RT_NUM_NODES) {
        const Union_Status* m = &table[list[1]];
        unsigned mf = probeField(m);
        if (mf == TAVO_PROBE_CMD_ARMED || (mf == TAVO_PROBE_CMD_NONE && probeField(target) != TAVO_PROBE_CMD_RECEIVED))
            setProbeField(target, mf);
        target->w[0] = (target->w[0] & ~kProbeDelayed) | (m->w[0] & kProbeDelayed);
    }
}

void parameterProgress(Union_Status* target)
{
    if (paramStatus() == TAVO_PARAM_CHANGE_APPLIED) {
        // A slave cannot answer the host: it tells the master of its refusal by leaving the change (0).
        const bool refused = TavoMaster == 0 && TavoParameter_TakeRefusal();
        setParamField(target, refused ? TAVO_PARAM_CHANGE_NONE : TAVO_PARAM_CHANGE_APPLIED);
        setParamField(&StatusLocal, refused ? TAVO_PARAM_CHANGE_NONE : TAVO_PARAM_CHANGE_APPLIED);
        if (refused) setParamStatus(TAVO_PARAM_CHANGE_NONE);
    }
    unsigned local = paramField(&StatusLocal);
    if (local == TAVO_PARAM_CHANGE_APPLY && paramStatus() == TAVO_PARAM_CHANGE_RECEIVED)
        setParamStatus(TAVO_PARAM_CHANGE_APPLY);
    else if (local == TAVO_PARAM_CHANGE_APPLIED) setParamStatus(TAVO_PARAM_CHANGE_NONE);
}

// The blob field: the blobs unit's protocol over the words of the slaves (master) or the master.
void mergeBlobs(Union_Status* target, const Union_Status* table, const unsigned* list, unsigned count)
{
    Union_Status others[RT_NUM_NODES];
    int n = 0;
    for (unsigned i = 1; table != nullptr && i <= count && n < RT_NUM_NODES; ++i)
        if (list[i] < RT_NUM_NODES) others[n++] = table[list[i]];
    if (TavoMaster == 0 && n > 1) n = 1;
    TavoBlobs_UpdateStatus(target, others, n, TavoMaster != 0);
}

unsigned stepRatio(const Union_Status* s) { return s->w[0] >> TAVO_STATUS_RATIO_SHIFT; }

int localSpeedFactor()
{
    if (!(initialCalcStep > 0.0) || !(subSysSampleTime > 0.0)) return 1;
    double r = subSysSampleTime / initialCalcStep + 0.5;
    if (!(r >= 1.0) || r > 2147483647.0) return 1;
    return static_cast<int>(r);
}

bool isStopCode(unsigned c)
{
    return c == TAVO_STATUS_CODE_STOP_ON_ERROR || c == TAVO_STATUS_CODE_RESET || c == TAVO_STATUS_CODE_STOP_BY_MODEL;
}

void enableInterrupts()
{
    _enable_interrupts();
}

void onStateChange()
{
    if (pTvShMemSS != nullptr && pTvShMemSS->active != 1) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, "UpdateStatus: subsystem %s is no longer active.",
                         MODEL_NAME != nullptr ? MODEL_NAME : "");
    }
    uint8_t running = 0;
    switch (TavoExecState) {
        case TAVO_STATE_RUN:
        case TAVO_STATE_SINGLE_STEP:
            if (pTvShMemSS != nullptr) pTvShMemSS->runState = GetHostModelState() & 0xFFFF;
            TavoSystemCtrl_Notify(9, 0, nullptr, 1);
            running = 1;
            break;
        case TAVO_STATE_PAUSE:
            if (pTvShMemSS != nullptr) pTvShMemSS->runState = GetHostModelState() & 0xFFFF;
            enableInterrupts();
            TavoSystemCtrl_Notify(7, 0, nullptr, 1);
            break;
        default:  // 0, 5, 6
            if (pTvShMemSS != nullptr) pTvShMemSS->runState = GetHostModelState() & 0xFFFF;
            gSysFeedbackSent = 1;
            enableInterrupts();
            break;
    }
    {
        double ns = calcStep * 1e9;
        uint32_t stepNs = (ns > 0.0 && ns < 4294967295.0) ? static_cast<uint32_t>(ns) : 0u;
        TavoSyncExchangerManager_SetRunning(running, stepNs);
    }
    int last = gLastSysCmd.cmdCode;
    if (!gSysFeedbackSent && last != 16 && last != 8 && last != 11 && last != 12) TavoSystemCtrl_Feedback(nullptr);
}


// The master's merge: the pending button command, the slaves' words (a pause, a stop, their
// acquisition bits and step ratios), the sticky error and the acquisition bits.
void mergeAsMaster(Union_Status* target, const Union_Status* table, const unsigned* list, unsigned count,
                   const Union_Status* acqRef)
{
    // Taken in one exchange: a request the other loop raises meanwhile is kept for the next merge.
    const int command = ButtonCommand.exchange(0);
    if (command != 0) TavoStatusSetCode(target, static_cast<unsigned>(command));
    for (unsigned i = 1; table != nullptr && i <= count; ++i) {
        unsigned node = list[i];
        if (node >= RT_NUM_NODES) continue;
        const Union_Status* w = &table[node];
        unsigned code = TavoStatusCode(w);
        if (code == TAVO_STATUS_CODE_PAUSE) {
            if (TavoStatusCode(&StatusLocal) != TAVO_STATUS_CODE_PAUSE && previousState[i] != TAVO_STATUS_CODE_PAUSE)
                TavoStatusSetCode(target, TAVO_STATUS_CODE_PAUSE);
        } else if (isStopCode(code)) {
            TavoStatusSetCode(target, code);
            previousState[i] = static_cast<int>(code);
            break;
        }
        previousState[i] = static_cast<int>(code);
        for (int k = 1; k <= 5; ++k) target->w[k] |= w->w[k] & 0xBBBBBBBBu;
        if (TavoMultiThreadMode) {
            FWrate = TavoRatioQuotient(stepRatio(w), stepRatio(&StatusLocal));
            speedFactor = 1;
        } else {
            FWrate = 1;
            speedFactor = localSpeedFactor();
        }
    }
    unsigned local = TavoStatusCode(&StatusLocal);
    if (TavoGetErrorStatus() != 0 && local != TAVO_STATUS_CODE_RESET) TavoStatusSetCode(target, TAVO_STATUS_CODE_STOP_ON_ERROR);
    unsigned requested = TavoStatusCode(&StatusRequest);
    if (local != TAVO_STATUS_CODE_RESET && isStopCode(requested)) TavoStatusSetCode(target, requested);
    // Acquisition bits raised here since the last merge (the host-ready bits among them), then
    // the gathered bits of the synchronised groups.
    for (int k = 1; k <= 5; ++k) {
        target->w[k] |= statusAcq.w[k];
        statusAcq.w[k] = 0;
        target->w[k] |= acqRef->w[k] & 0xBBBBBBBBu;
    }
}

// A slave's merge: the sticky error, the master's code, its own reset or pause request, the
// master's acquisition bits and the speed factor.
void mergeAsSlave(Union_Status* target, const Union_Status* table, const unsigned* list, unsigned count)
{
    if (TavoGetErrorStatus() != 0) TavoStatusSetCode(&StatusRequest, TAVO_STATUS_CODE_STOP_ON_ERROR);
    const Union_Status* m = (table != nullptr && count >= 1 && list[1] < RT_NUM_NODES) ? &table[list[1]] : nullptr;
    if (m != nullptr && TavoStatusCode(&StatusLocal) != TAVO_STATUS_CODE_RESET) TavoStatusSetCode(target, TavoStatusCode(m));
    // Cleared only if unchanged: a request the other loop raises meanwhile is kept.
    int command = ButtonCommand.load();
    if (command == TAVO_BUTTON_RESET) {
        TavoStatusSetCode(&StatusRequest, TAVO_STATUS_CODE_RESET);
        ButtonCommand.compare_exchange_strong(command, 0);
    } else if (command == TAVO_BUTTON_PAUSE) {
        if (TavoStatusCode(&StatusLocal) == TAVO_STATUS_CODE_PAUSE) {
            ButtonCommand.compare_exchange_strong(command, 0);
        } else {
            TavoStatusSetCode(&StatusRequest, TAVO_STATUS_CODE_PAUSE);
            gSlaveAsksPause = true;
        }
    }
    if (m != nullptr)
        for (int k = 1; k <= 5; ++k)
            StatusLocal.w[k] = (StatusLocal.w[k] & 0x44444444u) | (m->w[k] & ACTIVE_ACQGR_MASK.w[k]);
    FWrate = 1;
    if (m != nullptr && TavoMultiThreadMode) {
        unsigned mr = stepRatio(m);
        speedFactor = mr > 0 ? TavoRatioQuotient(stepRatio(&StatusLocal), mr) : 1;
    } else {
        speedFactor = localSpeedFactor();
    }
}

// The local status code becomes the execution state (a reset is final), and a change of state is
// announced.
void applyLocalCode()
{
    if (TavoExecState != TAVO_STATE_RESET) {
        switch (TavoStatusCode(&StatusLocal)) {
            case TAVO_STATUS_CODE_RUN: TavoExecState = TAVO_STATE_RUN; break;
            case TAVO_STATUS_CODE_PAUSE: TavoExecState = TAVO_STATE_PAUSE; break;
            case TAVO_STATUS_CODE_SINGLE_STEP: TavoExecState = TAVO_STATE_SINGLE_STEP; break;
            case TAVO_STATUS_CODE_STOP_ON_ERROR: TavoExecState = TAVO_STATE_STOP_ON_ERROR; break;
            case TAVO_STATUS_CODE_RESET: TavoExecState = TAVO_STATE_RESET; break;
            case TAVO_STATUS_CODE_STOP_BY_MODEL: TavoExecState = TAVO_STATE_STOP_BY_MODEL; break;
            case TAVO_STATUS_CODE_TRIM:
                if (TavoKaldoTrimFct != nullptr) TavoKaldoTrimFct();
                break;
            default: break;
        }
    }
    const int state = TavoExecState;
    if (state != lastTavoExecState) {
        lastTavoExecState = state;
        onStateChange();
    }
}

// The request word follows the local word; a slave keeps asking for its pause or stop until the
// master's word shows it.
void keepSlaveRequest()
{
    unsigned previous = TavoStatusCode(&StatusRequest);
    unsigned now = TavoStatusCode(&StatusLocal);
    StatusRequest = StatusLocal;
    if (TavoMaster == 0) {
        if (now == TAVO_STATUS_CODE_PAUSE) gSlaveAsksPause = false;
        if (previous != now && ((previous == TAVO_STATUS_CODE_PAUSE && gSlaveAsksPause) || isStopCode(previous)))
            TavoStatusSetCode(&StatusRequest, previous);
    }
}

}  // namespace

extern "C" {

int TavoRatioQuotient(unsigned numerator, unsigned denominator)
{
    if (denominator == 0) return 1;
    unsigned q = numerator / denominator;
    if (q == 0) return 1;
    return q > 2147483647u ? 2147483647 : static_cast<int>(q);
}

void UpdateStatusGlobal(Union_Status* table, unsigned* list)
{
    const bool several = nbSubSys > 1;
    const bool multiMaster = TavoMaster != 0 && several;
    if (multiMaster) StatusLocal = StatusRequest;
    Union_Status* target = multiMaster ? &StatusRequest : &StatusLocal;
    const unsigned count = list != nullptr ? (list[0] < RT_NUM_NODES ? list[0] : RT_NUM_NODES - 1) : 0;
    const Union_Status* acqRef = several ? &StatusAcqSync : &StatusLocal;
    for (int w = 1; w <= 5; ++w) {
        StatusLocal.w[w] &= ACTIVE_ACQGR_MASK.w[w];
        StatusRequest.w[w] = StatusLocal.w[w] & 0x44444444u;
    }

    if (TavoMaster != 0)
        mergeAsMaster(target, table, list, count, acqRef);
    else
        mergeAsSlave(target, table, list, count);

    mergeParameters(target, table, list, count);
    mergeBlobs(target, table, list, count);
    TavoSnapshot_MergeStatus(target, table, list, count);
    mergeProbe(target, table, list, count);

    applyLocalCode();

    parameterProgress(target);
    TavoSnapshot_Progress(target);
    if (probeField(&StatusLocal) == TAVO_PROBE_CMD_RECEIVED) statusProbe = TAVO_PROBE_CMD_RECEIVED;
    else if (probeField(&StatusLocal) == TAVO_PROBE_CMD_ARMED) statusProbe = TAVO_PROBE_CMD_ARMED;

    if (!multiMaster) keepSlaveRequest();
    probeStatusUpdated = 1;
}

}  // extern "C"
