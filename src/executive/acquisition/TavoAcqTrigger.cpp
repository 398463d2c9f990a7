// Acquisition triggers: evaluation and registration.
#include "executive/acquisition/TavoAcqTrigger.h"

#include "executive/TavoPrint.h"

namespace {

const char kSource[] = "TavoAcquisition";

// Both the slot and the address stored in it must be non-null before a value may be read through
// the reference.
bool resolves(double** ref) { return ref != nullptr && *ref != nullptr; }

// Keeps the group's trigger bit the same in all three records. Group 10 uses word 2 at shift 8, so
// its mask is 0x200 and the neighbouring nibbles are untouched. pStatusAcqSync must already point
// at a record.
void setTriggerBits(int group, bool on)
{
    Union_Status* records[] = {&StatusLocal, pStatusAcqSync, &ACTIVE_ACQGR_MASK};
    for (Union_Status* s : records) {
        if (on) TavoAcqSetBits(s, group, TAVO_ACQ_BIT_TRIGGER);
        else s->w[group / 8 + 1] &= ~(static_cast<uint32_t>(TAVO_ACQ_BIT_TRIGGER) << (4 * (group % 8)));
    }
}

}  // namespace

extern "C" {

// Edge kinds are strict on the previous side, so a value resting on the level fires once: with L =
// 5 a rising trigger fires for 4 then 5, but not for 5 then 6. Above and below ignore p and fire
// for as long as the condition holds. A NaN makes every comparison false, so nothing fires.
int TavoAcq_TriggerFires(int kind, double v, double L, double p)
{
    switch (kind) {
    case TAVO_TRIG_EITHER: return (p < L && L <= v) || (v <= L && L < p);
    case TAVO_TRIG_RISING: return p < L && L <= v;
    case TAVO_TRIG_FALLING: return v <= L && L < p;
    case TAVO_TRIG_ABOVE: return v >= L;
    case TAVO_TRIG_BELOW: return v <= L;
    default: return 0;
    }
}

int TavoAcq_EvaluateTrigger(AcqControl* c, int firstPass)
{
    if (c == nullptr || !resolves(c->trigSignal) || !resolves(c->trigLevel)) return 0;
    double v = **c->trigSignal;
    // With p equal to v there is no crossing, so edge kinds cannot fire on the first pass; above
    // and below still can. lastTrigValue is only read here: storing each step's value is left to
    // the caller.
    double p = firstPass ? v : c->lastTrigValue;
    return TavoAcq_TriggerFires(c->trigType, v, **c->trigLevel, p);
}

int TavoAcq_TriggerRegister(double** signal, double** level, double* out, unsigned group, int kind, int offset)
{
    // A negative number converted to unsigned becomes huge, so this one comparison rejects it too.
    if (group >= TAVO_ACQ_HOST_GROUPS) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Invalid acquisition group %u for a trigger.", group + 1);
        return -1;
    }
    int g = static_cast<int>(group);
    AcqControl& C = LD.control[g];
    // The first registration holds until TavoAcq_TriggerUnregister clears the flag.
    if (C.trigRegistered) {
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "Found more than one TvTrigger for acq group %d.", g + 1);
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "Only one TvTrigger will be registered.");
        return -1;
    }
    if (kind < 1 || kind > 5) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource,
                       "Invalid trigger type (%d) for acquisition group %d\n\t(should be between %d and %d inclusive).",
                       kind, g + 1, 1, 5);
        return -1;
    }
    C.trigRegistered = 1;
    C.trigConnected = signal != nullptr && level != nullptr;
    TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO, "Registering trigger for acq group %d : type is %d, offset is %d", g + 1,
                     kind - 1, offset);
    // The trigger goes into the request record; evaluation reads the control record, which
    // receives it when update_param next succeeds. Block kind 2 is stored as 1, TAVO_TRIG_RISING.
    AcqParam& P = LD.param[g];
    P.trigSignal = signal;
    P.trigLevel = level;
    P.trigOut = out;
    P.trig_type = kind - 1;
    P.trig_offset = offset;
    setTriggerBits(g, true);
    return 0;
}

// A null signal or level is accepted and leaves the trigger silent. Every check precedes the first
// store, so a refused change keeps the previous request intact.
int TavoAcq_TriggerRegisterDynamic(double** signal, double** level, double* out, int group, int kind, int offset)
{
    if (group < 0 || group >= TAVO_ACQ_HOST_GROUPS || !LD.control[group].trigRegistered) {
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "Cannot modify trigger for acq group %d.", group + 1);
        TavoPrintDebug(TAVO_TRACE_WARNING, kSource, "No trigger has been registered previously.");
        return -1;
    }
    if (kind < 0 || kind > 4) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Invalid trigger type (%d) for acquisition group %d", kind + 1,
                       group + 1);
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "(should be between %d and %d inclusive).", 1, 5);
        return -1;
    }
    // A signal the host named that does not resolve is refused, never stored: stored, it would be
    // read through null at every step.
    if (signal != nullptr && !resolves(signal)) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Cannot modify trigger for acq group %d: unknown trigger signal.",
                       group + 1);
        return -1;
    }
    if (level != nullptr && !resolves(level)) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSource, "Cannot modify trigger for acq group %d: unknown trigger level.",
                       group + 1);
        return -1;
    }
    TAVO_PRINT_LEVEL(2, TAVO_TRACE_INFO, "Changing trigger for acq group %d : type is %d, offset is %d", group + 1,
                     kind, offset);
    AcqParam& P = LD.param[group];
    P.trigSignal = signal;
    P.trigLevel = level;
    // An output already supplied by the trigger block is kept; the host's is taken only when there
    // is none.
    if (P.trigOut == nullptr) P.trigOut = out;
    P.trig_type = kind;
    P.trig_offset = offset;
    return 0;
}

int TavoAcq_TriggerUnregister(int group)
{
    if (group < 0 || group >= TAVO_ACQ_GROUPS || !LD.control[group].trigRegistered) return -1;
    AcqControl& C = LD.control[group];
    C.trigRegistered = 0;
    TAVO_PRINT_LEVEL(3, TAVO_TRACE_INFO, "Unregistering trigger for acq group %d.", group + 1);
    // Clearing the control record directly stops the trigger at once, without waiting for a
    // parameter application.
    C.trigSignal = C.trigLevel = nullptr;
    C.trigOut = nullptr;
    AcqParam& P = LD.param[group];
    P.trigSignal = P.trigLevel = nullptr;
    P.trigOut = nullptr;
    setTriggerBits(group, false);
    return 0;
}

}  // extern "C"
