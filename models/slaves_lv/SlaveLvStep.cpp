// The slave partitions' per-step computation, start, update and terminate sequences, and the
// model name a copy of the program takes at another node (see SlaveLv.h). Built with -ffp-contract=off: the
// operation order below is the model's, and a fused multiply-add would change its results.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "SlaveLv.h"

namespace {

typedef double PhaseOffset[1];
PhaseOffset SlaveParameters::* const kPhaseOffset[SLAVE_NUM_SOLVERS] = {
    &SlaveParameters::phaseOffset1, &SlaveParameters::phaseOffset2, &SlaveParameters::phaseOffset3,
    &SlaveParameters::phaseOffset4, &SlaveParameters::phaseOffset5};

}  // namespace

void slaveSolverInputs(SlaveParameters const& P, int k, double const* r, SlaveSolverSignals* s)
{
    SlaveSolverGroup const& g = P.solver[k];
    // NaN compares false: a NaN step signal keeps the defaults.
    if (r[4] > g.threshold0[0]) {
        double offset = (P.*kPhaseOffset[k])[0];
        s->in0[0] = r[2];
        s->in0[1] = r[2];
        s->in0[2] = r[2];
        s->in0[3] = r[3];
        s->in0[4] = r[3] - offset;
        s->in0[5] = r[3] + offset;
    } else {
        for (int i = 0; i < 6; ++i) s->in0[i] = P.defaultPhasor[i];
    }
    if (r[4] > g.threshold1[0]) {
        for (int i = 0; i < 3; ++i) s->in1[i] = r[0];
        for (int i = 3; i < 6; ++i) s->in1[i] = r[1];
    } else {
        for (int i = 0; i < 6; ++i) s->in1[i] = P.defaultSecond[i];
    }
}

void slaveBlockPower(SlaveSolverGroup const& g, SlaveSolverSignals const& s, double* p, double* q)
{
    double pp[3], qq[3];
    for (int k = 0; k < 3; ++k) {
        double a1 = s.out1[k + 3] * g.angleGain1[0];
        double xr = s.out1[k] * cos(a1);
        double xi = s.out1[k] * sin(a1);
        double a2 = s.out2[k + 3] * g.angleGain2[0];
        double yr = s.out2[k] * cos(a2);
        double yn = 0.0 - s.out2[k] * sin(a2);
        pp[k] = xr * yr - xi * yn;
        qq[k] = yr * xi + xr * yn;
    }
    *p = ((pp[0] + pp[1]) + pp[2]) * g.powerGain[0];
    *q = ((qq[0] + qq[1]) + qq[2]) * g.powerGain[0];
}

void slaveOutput(SlaveRecords const& r, SlaveChildCalls const& c)
{
    SlaveParameters const& P = *r.P;
    SlaveBlockIO& B = *r.B;
    SlaveWork const& DW = *r.DW;
    B.stopSum[0] = P.stopIncrement[0] + DW.stopCounter;
    // A NaN sum is "not equal" too; the flag is never cleared here.
    if (B.stopSum[0] != 0.0) c.requestStop(c.ctx);
    B.delayed[0] = DW.delayedTotals[0];
    B.delayed[1] = DW.delayedTotals[1];
    c.outputs(c.ctx, SLAVE_CHILD_SEND);
    c.outputs(c.ctx, SLAVE_CHILD_ACQ);
    c.outputs(c.ctx, SLAVE_CHILD_RECV);
    double p[SLAVE_NUM_SOLVERS], q[SLAVE_NUM_SOLVERS];
    for (int k = 0; k < SLAVE_NUM_SOLVERS; ++k) {
        slaveSolverInputs(P, k, B.received, &B.solver[k]);
        c.outputs(c.ctx, SLAVE_CHILD_SOLVER1 + k);
        slaveBlockPower(P.solver[k], B.solver[k], &p[k], &q[k]);
    }
    B.totalP[0] = p[0] + (p[1] + (p[2] + (p[3] + p[4])));
    B.totalQ[0] = q[0] + (q[1] + (q[2] + (q[3] + q[4])));
    c.outputs(c.ctx, SLAVE_CHILD_MONITOR);
}

void slaveStart(SlaveRecords const& r, SlaveChildCalls const& c)
{
    for (int k = 0; k < SLAVE_NUM_SOLVERS; ++k) {
        c.start(c.ctx, SLAVE_CHILD_SOLVER1 + k);
        if (c.errorSet(c.ctx)) return;
    }
    c.setExecutiveSizes(c.ctx);
    r.DW->stopCounter = r.P->stopInitial[0];
    r.DW->delayedTotals[0] = r.P->delayInitial[0];
    r.DW->delayedTotals[1] = r.P->delayInitial[1];
    // The receive link (child 2) is set up before the send link (child 0), which comes last and
    // whose error the executive's own test after the start sees.
    for (int child = SLAVE_CHILD_ACQ; child < SLAVE_NUM_CHILDREN; ++child) {
        c.initializeConditions(c.ctx, child);
        if (c.errorSet(c.ctx)) return;
    }
    c.initializeConditions(c.ctx, SLAVE_CHILD_SEND);
}

void slaveUpdate(SlaveRecords const& r, SlaveChildCalls const& c)
{
    r.DW->stopCounter = r.B->stopSum[0];
    r.DW->delayedTotals[0] = r.B->totalP[0];
    r.DW->delayedTotals[1] = r.B->totalQ[0];
    for (int k = 0; k < SLAVE_NUM_SOLVERS; ++k) {
        c.update(c.ctx, SLAVE_CHILD_SOLVER1 + k);
        // The clock stays where it is in a step whose solver update failed.
        if (c.errorSet(c.ctx)) return;
    }
    c.advanceClock(c.ctx);
}

void slaveTerminate(SlaveChildCalls const& c)
{
    for (int child = 0; child < SLAVE_NUM_CHILDREN; ++child) c.terminate(c.ctx, child);
}

void slaveModelNameForNode(char const* model, char const* nodeArgument, char* out, size_t size)
{
    snprintf(out, size, "%s", model);
    char* end = nullptr;
    long node = nodeArgument != nullptr ? strtol(nodeArgument, &end, 10) : 0;
    if (nodeArgument == nullptr || end == nodeArgument || *end != '\0' || node < 1 || node > 64) return;
    // "<base>_<digits>_ss_<name>": only the digits change.
    char const* first = strchr(model, '_');
    if (first == nullptr) return;
    char const* digits = first + 1;
    char const* after = digits;
    while (*after >= '0' && *after <= '9') ++after;
    if (after == digits || *after != '_') return;
    snprintf(out, size, "%.*s%ld%s", static_cast<int>(digits - model), model, node, after);
}
