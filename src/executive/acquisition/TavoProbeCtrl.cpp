// Probe control: parsing and applying the host's group commands.
#include "executive/acquisition/TavoProbeCtrl.h"

#include <string.h>

#include "executive/TavoExternal.h"
#include "executive/TavoInit.h"
#include "executive/TavoModelLink.h"
#include "executive/TavoPrint.h"
#include "executive/acquisition/TavoAcqTrigger.h"

extern "C" {

// The dynamic trigger registration is given the addresses of these fields, so they need static
// storage that outlives the request that filled them.
TavoProbeTrigHolder TavoProbeTrigHolders[TAVO_ACQ_HOST_GROUPS];
Union_Status statusAcq;
// Set only by synchronised requests, from the third word of the request header.
int probeNbSubsysToWait;
}

namespace {

const char kSync[] = "TavoSync";

// Record fields are packed at odd offsets, such as 13, 17 and 23 in a trigger record, so they are
// copied out instead of read through a cast pointer.
uint32_t u32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
int32_t i32(const uint8_t* p) { return static_cast<int32_t>(u32(p)); }

// A host file name: relative to the model folder, no parent steps, at most 260 characters.
bool confinedName(const char* name, size_t cap)
{
    // A result equal to cap means that no terminator was found. Refusing it here keeps the strstr
    // below inside the field and, with a cap of 260, limits names to 259 characters.
    size_t n = strnlen(name, cap);
    if (n == 0 || n == cap || name[0] == '/') return false;
    // Only a whole path component of two dots is refused: "logs/../x" fails, while "run..2.mat"
    // passes.
    for (const char* s = name; (s = strstr(s, "..")) != nullptr; s += 2)
        if ((s == name || s[-1] == '/') && (s[2] == '/' || s[2] == '\0')) return false;
    return true;
}

// Length of the record at `p` (`left` bytes available), or -1 when it is unknown or runs past the data.
long recordLength(const uint8_t* p, size_t left, const AcqParam& P)
{
    if (left < 4) return -1;
    size_t len;
    switch (u32(p)) {
    // Lengths include the 4-byte command code and the record's padding: commands 34 to 36 use 8 of
    // their 24 bytes.
    case 34: case 35: case 36: case 38: len = 24; break;
    case 37: case 40: len = 28; break;
    case 39: case 47: len = 63; break;
    case 42: case 43: case 44: len = 4; break;  // the code alone: the next record follows it
    case 45: len = TAVO_PROBE_HOST_READY_SIZE; break;
    case 46: len = 318; break;
    case 41: {
        // Both counts lie in the first 12 bytes, so these must be present before they are read.
        if (left < 12) return -1;
        uint32_t n = p[4] | (p[5] << 8), m = u32(p + 8);
        // The lists hold maxDynSignals entries each.
        if (n > P.maxDynSignals || m > P.maxDynSignals) {
            TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "SetSignalList command ignored. Please report DynaSig Error 1.");
            return -1;
        }
        // The lists start at byte 12 and 16 bytes follow them: n = 2 and m = 1 give 28 + 24 = 52.
        // The bound above also keeps the later copies within the group's lists.
        len = 28 + 8 * (static_cast<size_t>(n) + m);
        if (12 + 8 * (static_cast<size_t>(n) + m) > len) return -1;
        break;
    }
    // Without a known length the start of the next record cannot be found, so an unknown code ends
    // the parse.
    default:
        TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "Probe: received unknown command %u", u32(p));
        return -1;
    }
    if (len > left) return -1;
    // A file name the group could not take refuses the request before anything of it is applied:
    // a command answered as done would say the file is being written.
    if (u32(p) == 46 && p[4] != 0 && !confinedName(reinterpret_cast<const char*>(p + 9), 260)) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "Probe: file name refused (outside the model folder)");
        return -1;
    }
    return static_cast<long>(len);
}

// The trigger record would be taken: the group has a trigger to change, and one this partition
// holds has a known type and signals that resolve (looked up, nothing written).
bool triggerAccepted(int g, const uint8_t* r)
{
    if (!LD.control[g].trigRegistered) return false;
    // A record without a signal, or one naming another partition's node, has nothing to look up
    // here and passes as it is.
    if (!r[4] || u32(r + 39) != TavoLogicalNode) return true;
    if (i32(r + 17) < 0 || i32(r + 17) > 4) return false;
    int16_t levelIsSignal;
    memcpy(&levelIsSignal, r + 21, 2);
    const bool sig = TavoModel()->getSignalAddress != nullptr && TavoModel()->getSignalAddress(u32(r + 23), u32(r + 27)) != nullptr;
    // A selector of 0 means the constant in the record and 1 a model signal. Any other value keeps
    // the level already held, so there must be one.
    bool lev = levelIsSignal == 0 || TavoProbeTrigHolders[g].level != nullptr;
    if (levelIsSignal == 1) lev = TavoModel()->getSignalAddress != nullptr && TavoModel()->getSignalAddress(u32(r + 31), u32(r + 35)) != nullptr;
    return sig && lev;
}

// Applies one command 47 record in one of three ways: without a signal it goes back to a dummy or
// kept trigger, with another partition's node it clears the local pointers, otherwise it resolves
// the signals here. A non-zero result keeps the record from counting as applied.
int applyTrigger(int g, const uint8_t* r)
{
    TavoProbeTrigHolder& H = TavoProbeTrigHolders[g];
    uint8_t hasSignal = r[4];
    double level;
    memcpy(&level, r + 5, 8);
    int32_t offset = i32(r + 13), kind = i32(r + 17);
    int16_t levelIsSignal;
    memcpy(&levelIsSignal, r + 21, 2);
    uint32_t node = u32(r + 39);
    if (!hasSignal) {
        uint32_t owner = u32(r + 43);
        const TvTrigInfo& kept = TvTrigInfoData[g];
        int rc;
        if (owner == 0xFFFFFFFFu) {
            // Signal and level are the same variable, so they compare equal at every step. The
            // tests use this registration as the host's free-running trigger.
            H.pDummySignal = &H.dummySignal;
            rc = TavoAcq_TriggerRegisterDynamic(&H.pDummySignal, &H.pDummySignal, &H.dummyOut, g, 4, 0);
        } else if (owner == TavoLogicalNode) {
            rc = TavoAcq_TriggerRegisterDynamic(kept.trigSignal, kept.trigLevel, kept.trigOut, g, kept.trig_type,
                                                kept.trig_offset);
        } else {
            rc = TavoAcq_TriggerRegisterDynamic(nullptr, nullptr, nullptr, g, 4, kept.trig_offset);
        }
        if (rc == 0) LD.param[g].trig_offset = kept.trig_offset;
        return rc;
    }
    if (node != TavoLogicalNode) {
        if (!LD.control[g].trigRegistered) return TavoAcq_TriggerRegisterDynamic(nullptr, nullptr, nullptr, g, 4, offset);
        // The signal lives in another partition, so this one keeps no pointers to it but still
        // takes the offset.
        LD.param[g].trigSignal = LD.param[g].trigLevel = nullptr;
        LD.param[g].trig_type = 4;
        LD.param[g].trig_offset = offset;
        return 0;
    }
    double* sig = TavoModel()->getSignalAddress ? static_cast<double*>(TavoModel()->getSignalAddress(u32(r + 23), u32(r + 27))) : nullptr;
    double* lev = H.level;
    if (levelIsSignal == 1)
        lev = TavoModel()->getSignalAddress ? static_cast<double*>(TavoModel()->getSignalAddress(u32(r + 31), u32(r + 35))) : nullptr;
    else if (levelIsSignal == 0)
        lev = &H.constantLevel;
    // Unresolved signals are refused (by the dynamic registration), never stored as null.
    if (sig == nullptr || lev == nullptr) {
        TavoPrintDebug(TAVO_TRACE_ERROR, "TavoAcquisition", "Cannot modify trigger for acq group %d: unknown trigger signal.",
                       g + 1);
        return -1;
    }
    // The holders change only once both pointers are resolved, so a refused record leaves the
    // previous signal and level in place.
    H.signal = sig;
    H.level = lev;
    // Written only when the constant is in use; a signal level leaves the stored constant alone.
    if (levelIsSignal == 0) H.constantLevel = level;
    return TavoAcq_TriggerRegisterDynamic(&H.signal, &H.level, &H.dummyOut, g, kind, offset);
}

}  // namespace

extern "C" {

int TavoProbeCtrl_Recv(AcqParam* params, const void* request, int32_t dataLen)
{
    if (params == nullptr || request == nullptr) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "Data pointers null (0x%lx, 0x%lx)", (unsigned long)(uintptr_t)params,
                       (unsigned long)(uintptr_t)request);
        return -1;
    }
    const uint8_t* q = static_cast<const uint8_t*>(request);
    // The signed length is checked before it becomes a size_t, where a negative value would turn
    // into a huge one.
    if (dataLen < TAVO_PROBE_HEADER_SIZE) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "Probe: request of %d bytes is too short", (int)dataLen);
        return -1;
    }
    size_t total = static_cast<size_t>(dataLen);
    uint32_t g = u32(q), count = u32(q + 4), waitFor = u32(q + 8), sync = u32(q + 12), masterOnly = u32(q + 16);
    if (g >= TAVO_ACQ_HOST_GROUPS) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "Invalid acquisition group %u", g);
        return -1;
    }
    AcqParam& P = params[g];
    // First command code, or 0 when there is none; it serves the monitoring check and the
    // synchronisation warning.
    uint32_t c1 = total >= TAVO_PROBE_HEADER_SIZE + 4 && count > 0 ? u32(q + TAVO_PROBE_HEADER_SIZE) : 0;
    if (g == TAVO_ACQ_MONITORING_GROUP && c1 == 41) {
        TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "Monitoring: received invalid command %d", 41);
        return -1;
    }
    // First pass: every record fits in the data and is known; nothing is written before.
    size_t pos = TAVO_PROBE_HEADER_SIZE;
    // A large count cannot run on, since each record takes at least 4 bytes or fails. With 24
    // bytes in all and a count of 3, a command 42 uses up the data and the second record is
    // refused.
    for (uint32_t i = 0; i < count; ++i) {
        long len = recordLength(q + pos, total - pos, P);
        if (len < 0) {
            TavoPrintDebug(TAVO_TRACE_ERROR, kSync, "Probe: group %u, command %u of %u is malformed", g + 1, i + 1, count);
            return -1;
        }
        // A trigger the group cannot take refuses the request before any of it is applied:
        // answered as done, the host would take the trigger as set.
        if (u32(q + pos) == 47 && !triggerAccepted(static_cast<int>(g), q + pos)) {
            TavoPrintDebug(TAVO_TRACE_ERROR, "TavoAcquisition",
                           "Cannot modify trigger for acq group %u: no trigger registered, unknown type or unknown signal.", g + 1);
            return -1;
        }
        pos += static_cast<size_t>(len);
    }
    // A non-zero last header word makes the master skip the records, while the other partitions
    // apply them. The master has still checked them, and still does the synchronisation
    // bookkeeping below.
    bool apply = !TavoMaster || !masterOnly;
    bool applied = false;
    pos = TAVO_PROBE_HEADER_SIZE;
    for (uint32_t i = 0; apply && i < count; ++i) {
        const uint8_t* r = q + pos;
        // Cannot fail here: the first pass accepted the same bytes, and no command changes
        // maxDynSignals.
        pos += static_cast<size_t>(recordLength(r, total - pos, P));
        switch (u32(r)) {
        case 34: P.skip = i32(r + 4); P.skipChanged = 1; break;
        case 35: P.samples = i32(r + 4); break;
        case 36: P.samples_in_packet = i32(r + 4); break;
        case 37: P.repeatFactor = u32(r + 4); P.syncDecimation = u32(r + 8); break;
        // Accepted and stepped over; continue keeps them from counting as a parameter change.
        case 38: case 39: continue;
        case 40: P.repetitive = i32(r + 4); P.rearm_delay = i32(r + 8); break;
        case 42: P.trigger_button = 2; break;
        case 43: P.trigger_button = 1; break;
        case 44: P.trigger_button = 3; break;
        case 41: {
            uint32_t n = r[4] | (r[5] << 8), m = u32(r + 8);
            P.widthP = static_cast<int>(n);
            if (n) memcpy(P.listIdxDynSign, r + 12, 8 * static_cast<size_t>(n));
            P.nbIds = static_cast<int>(m);
            if (m) memcpy(P.listIdsDynSign, r + 12 + 8 * static_cast<size_t>(n), 8 * static_cast<size_t>(m));
            break;
        }
        case 45:
            if (TavoMaster) TavoAcqSetBits(&statusAcq, static_cast<int>(g), TAVO_ACQ_BIT_HOST_READY);
            else TavoPrintDebug(TAVO_TRACE_WARNING, kSync, "Please report NTReady warning 1!");
            continue;
        case 46: {
            uint8_t enable = r[4];
            // Each buffer is one byte longer than what is copied into it, so the text stays
            // terminated even when the field is full.
            char name[261] = {0}, var[32] = {0};
            memcpy(name, r + 9, 260);
            memcpy(var, r + 270, 31);
            if (P.writeEnabled == 1 && enable == 0)
                TavoPrintDebug(TAVO_TRACE_INFO, kSync,
                               "Stopping data logging to file for group %u. Acquisition to the console will start", g + 1);
            P.writeEnabled = enable;
            uint32_t limit = u32(r + 5);
            // A limit of 3000000000 is stored as 2147483647, since the field is an int.
            P.maxFileSize = limit > INT32_MAX ? INT32_MAX : static_cast<int>(limit);
            // Disabling leaves the previous file and variable names untouched.
            if (enable) {
                memcpy(P.writeFileName, name, sizeof P.writeFileName);
                memcpy(P.writeFileVarName, var, sizeof P.writeFileVarName);
                TavoPrintDebug(TAVO_TRACE_INFO, kSync,
                               "Starting data logging to file for group %u. Acquisition to the console will stop", g + 1);
            }
            break;
        }
        case 47:
            if (applyTrigger(static_cast<int>(g), r) != 0) continue;
            break;
        }
        applied = true;
    }
    // A synchronised request leaves parameterChange alone: its values are already written, and the
    // command state and nbSyncParameters announce them instead.
    if (sync) {
        if (probeCommand != 0)
            TavoPrintDebug(TAVO_TRACE_WARNING, kSync, "Probe cmd %u, group %u: not done synchronizing previous cmd (status %d)!!!",
                           c1, g + 1, probeCommand);
        if (apply) probeCommand = TAVO_PROBE_CMD_RECEIVED;
        probeNbSubsysToWait = static_cast<int>(waitFor);
        P.nbSyncParameters = P.nbSyncParameters + 1;
        return 0;
    }
    // Raised after all the fields are written, and not for a request that changed nothing, such as
    // a lone command 45.
    if (applied) P.parameterChange = 1;
    return 0;
}

}  // extern "C"
