// lv3's generated model: its children, its per-step arithmetic, its states and its entry points.
#include "zelnet_5_ss_lv3.h"

#include <math.h>

#include <array>

#include "common/PartitionRename.h"
#include "phasor/TvOrvo.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"

extern "C" {
// The root is an ordinary object with static storage, so its address can be a constant expression.
// The exported pointer, lv3Root below and the registration call all refer to this one object.
TavoRoot zelnet_5_ss_lv3_M_;
TavoRoot* const zelnet_5_ss_lv3_M = &zelnet_5_ss_lv3_M_;
}

namespace {

// The model's records and root (the generated names are the executive's; these are this file's).
constexpr auto& lv3Params = zelnet_5_ss_lv3_P;
constexpr auto& lv3Signals = zelnet_5_ss_lv3_B;
constexpr auto& lv3Work = zelnet_5_ss_lv3_DW;
constexpr TavoRoot* lv3Root = &zelnet_5_ss_lv3_M_;
// Block paths under the model's own name; registration rebuilds them under the name it registers as.
#define LV3_PATH(p) "zelnet_5_ss_lv3/ss_lv3/" p

// ---- Children ----

// The dimension fields of each child's mask parameters, in the order the child reads them.
template <class Mask>
constexpr std::array<double*, 22> solverDims(Mask& m) {
    // The array is positional: solver() hands its data to the child with a count of 22. An entry
    // that moves changes which dimension sits at which index, and an entry left out still
    // compiles, with a null pointer in the last place.
    return {m.solverNameDim,       m.timeStepDim,   m.workbookDim,        m.partitionsDim,   m.capiPathDim,
            m.fmuPathDim,          m.capiPrefixDim, m.fmuPrefixDim,       m.exportAdmittanceDim, m.unreadOptionDim,
            m.loggingDim,          m.modeDim,       m.pfMaxIterationsDim, m.pfToleranceDim,  m.flatStartDim,
            m.smartStartDim,       m.exportPfDim,   m.threadTuningDim,    m.keptFlagDim,     m.keptPathDim,
            m.perfLogDim,          m.perfLogOptionsDim};
}
template <class Mask>
constexpr std::array<double*, 12> writeFileDims(Mask& m) {
    // Same positional rule as solverDims, for the twelve parameters that each TvWriteFile row
    // declares.
    return {m.groupDim,     m.fileNameDim, m.variableDim, m.decimationDim,   m.samplesPerBufferDim, m.bufferSizeDim,
            m.writeModeDim, m.staticNameDim, m.limitDim,  m.reservedOptionDim,     m.directoryDim,        m.hostDirectoryDim};
}

// These arrays hold addresses, not values. They have static storage because kChildren keeps their
// data pointers.
constexpr std::array<double*, 3> kSend2Params = {lv3Params.Send2.nodeDim, lv3Params.Send2.checkDim,
                                                 lv3Params.Send2.periodDim};
constexpr std::array<double*, 3> kRecv1Params = {lv3Params.Recv1.nodeDim, lv3Params.Recv1.widthDim,
                                                 lv3Params.Recv1.periodDim};
constexpr std::array<double*, 1> kSend1Params = {lv3Params.Send1.groupDim};
constexpr std::array<double*, 6> kMonParams = {lv3Params.Mon.select1Dim, lv3Params.Mon.select2Dim,
                                               lv3Params.Mon.select3Dim, lv3Params.Mon.select4Dim,
                                               lv3Params.Mon.namesOnDim, lv3Params.Mon.namesDim};
constexpr auto kB51Params = solverDims(lv3Params.B51);
constexpr auto kB48Params = solverDims(lv3Params.B48);
constexpr auto kB50Params = solverDims(lv3Params.B50);
constexpr auto kB52Params = solverDims(lv3Params.B52);
constexpr auto kB53Params = solverDims(lv3Params.B53);
constexpr auto kWF1Params = writeFileDims(lv3Params.WF1);
constexpr auto kWF6Params = writeFileDims(lv3Params.WF6);
constexpr auto kWF4Params = writeFileDims(lv3Params.WF4);

// An alias for block 51's output 7, one voltage per unit. Send1 and TvWriteFile1 therefore read
// block 51's own buffer, with no copy between them.
constexpr auto& unitVoltages = lv3Signals.B51.out7;
// One pointer per element lets a port gather scalars from different signals, as kSend1In does with
// two powers and five voltages. The order here is the order of the elements in the port.
const double* const kSend2In[] = {&lv3Signals.PQsent[0], &lv3Signals.PQsent[1]};
const double* const kSend1In[] = {&lv3Signals.PQsent[0], &lv3Signals.PQsent[1], &unitVoltages[0], &unitVoltages[1],
                                  &unitVoltages[2],      &unitVoltages[3],      &unitVoltages[4]};
const double* const kWF1In[] = {&unitVoltages[0], &unitVoltages[1], &unitVoltages[2], &unitVoltages[3],
                                &unitVoltages[4]};
const double* const kWF6In[] = {&lv3Signals.Pu[0], &lv3Signals.Pu[1], &lv3Signals.Pu[2], &lv3Signals.Pu[3],
                                &lv3Signals.Pu[4]};
const double* const kWF4In[] = {&lv3Signals.P2[0]};

// An input gives its width and then one of two sources: a contiguous buffer, as for the solver
// blocks, or a list of element pointers, as here. The source not used is null.
const TavoInputDesc kSend2Inputs[] = {{2, nullptr, kSend2In}};
// An output gives its width, its buffer and a connected flag. Recv is the five-element buffer that
// sourceInputs reads as r[0] to r[4].
const TavoOutputDesc kRecv1Outputs[] = {{5, lv3Signals.Recv, 1}};
const TavoInputDesc kSend1Inputs[] = {{7, nullptr, kSend1In}};

// Block 51 feeds the units: two more inputs (their currents) and outputs (their voltages and angles).
constexpr auto& b51 = lv3Signals.B51;
const TavoInputDesc kB51Inputs[] = {{6, b51.in0, nullptr}, {6, b51.in1, nullptr}, {5, b51.in2, nullptr},
                                    {5, b51.in3, nullptr}};
// The row order is the port order. Outputs 1 and 2 go to blockPower as voltage and current, output
// 7 is the unit voltages and output 8 the angles that MdlUpdate keeps for the next step.
const TavoOutputDesc kB51Outputs[] = {{55, b51.out0, 1}, {6, b51.out1, 1},  {6, b51.out2, 1},
                                      {6, b51.out3, 1},  {6, b51.out4, 1},  {55, b51.out5, 1},
                                      {55, b51.out6, 1}, {5, b51.out7, 1},  {5, b51.out8, 1}};

// The other solver blocks' ports; outputs 0, 3 and 4 are connected or not block by block.
struct SolverPorts {
    TavoInputDesc inputs[2];
    TavoOutputDesc outputs[7];
};
template <class Signals>
constexpr SolverPorts solverPorts(Signals& s, int connected0, int connected3, int connected4) {
    // Every port gets a buffer whether or not it is connected; the flag alone tells the cases
    // apart. Outputs 1 and 2 are fixed at connected because the power sums read them.
    return {.inputs = {{6, s.in0, nullptr}, {6, s.in1, nullptr}},
            .outputs = {{55, s.out0, connected0}, {6, s.out1, 1}, {6, s.out2, 1}, {6, s.out3, connected3},
                        {6, s.out4, connected4}, {55, s.out5, 1}, {55, s.out6, 1}}};
}
constexpr SolverPorts kB48Ports = solverPorts(lv3Signals.B48, 0, 0, 0);
constexpr SolverPorts kB50Ports = solverPorts(lv3Signals.B50, 1, 0, 0);
constexpr SolverPorts kB52Ports = solverPorts(lv3Signals.B52, 1, 1, 1);
constexpr SolverPorts kB53Ports = solverPorts(lv3Signals.B53, 1, 1, 1);

const TavoInputDesc kWF1Inputs[] = {{5, nullptr, kWF1In}};
const TavoOutputDesc kWF1Outputs[] = {{1, lv3Signals.WF1_y0, 0}, {1, lv3Signals.WF1_y1, 0}};
const TavoInputDesc kWF6Inputs[] = {{5, nullptr, kWF6In}};
const TavoOutputDesc kWF6Outputs[] = {{1, lv3Signals.WF6_y0, 0}, {1, lv3Signals.WF6_y1, 0}};
const TavoOutputDesc kMonOutputs[] = {{1, lv3Signals.Mon_y0, 1}, {1, lv3Signals.Mon_y1, 1}};
const TavoInputDesc kWF4Inputs[] = {{1, nullptr, kWF4In}};
const TavoOutputDesc kWF4Outputs[] = {{1, lv3Signals.WF4_y0, 0}, {1, lv3Signals.WF4_y1, 0}};

// The port counts are deduced from the array bounds, so they follow the tables: block 51 yields 4
// inputs and 9 outputs. The descriptor keeps pointers to the arguments, which must therefore have
// static storage.
template <size_t NumInputs, size_t NumOutputs>
constexpr TavoChildDesc solver(const char* path, const std::array<double*, 22>& params,
                               const TavoInputDesc (&inputs)[NumInputs], const TavoOutputDesc (&outputs)[NumOutputs]) {
    return {.name = "Solver", .path = path, .registration = &::TvOrvo, .numParams = 22, .params = params.data(),
            .numInputs = NumInputs, .inputs = inputs, .numOutputs = NumOutputs, .outputs = outputs,
            .workKind = TAVO_WORK_NONE, .workWidth = 0, .work = nullptr};
}
// Forwards to the overload above, which deduces 2 inputs and 7 outputs from the SolverPorts
// members. The result points into `ports`, so a temporary must not be passed here.
constexpr TavoChildDesc solver(const char* path, const std::array<double*, 22>& params, const SolverPorts& ports) {
    return solver(path, params, ports.inputs, ports.outputs);
}

// A row's position is the index by which the TavoPartition calls below name the child. The work
// entry must match the storage it points at: five ints for the two senders, one pointer for the
// receiver, the writers and the monitor, none for the solvers.
const TavoChildDesc kChildren[LV3_NUM_CHILDREN] = {
    {.name = "S-Function", .path = LV3_PATH("quarn_send_subsystem/Subsystem2/Send2/S-Function"),
     .registration = &send_rt, .numParams = 3, .params = kSend2Params.data(), .numInputs = 1, .inputs = kSend2Inputs,
     .numOutputs = 0, .outputs = nullptr, .workKind = TAVO_WORK_INT, .workWidth = 5, .work = lv3Work.Send2_IWORK},
    {.name = "S-Function", .path = LV3_PATH("zzzTvComm/Receive_1/S-Function"), .registration = &recv_rt,
     .numParams = 3, .params = kRecv1Params.data(), .numInputs = 0, .inputs = nullptr, .numOutputs = 1,
     .outputs = kRecv1Outputs, .workKind = TAVO_WORK_PTR, .workWidth = 1, .work = &lv3Work.Recv1_PWORK},
    solver(LV3_PATH("B51/Solver"), kB51Params, kB51Inputs, kB51Outputs),
    {.name = "S-Function", .path = LV3_PATH("quarn_send_subsystem/Subsystem1/Send1/S-Function"),
     .registration = &TV_SEND, .numParams = 1, .params = kSend1Params.data(), .numInputs = 1, .inputs = kSend1Inputs,
     .numOutputs = 0, .outputs = nullptr, .workKind = TAVO_WORK_INT, .workWidth = 5, .work = lv3Work.Send1_IWORK},
    solver(LV3_PATH("B48/Solver"), kB48Params, kB48Ports),
    solver(LV3_PATH("B50/Solver"), kB50Params, kB50Ports),
    solver(LV3_PATH("B52/Solver"), kB52Params, kB52Ports),
    solver(LV3_PATH("B53/Solver"), kB53Params, kB53Ports),
    {.name = "TvWriteFile1", .path = LV3_PATH("B51/TvWriteFile1"), .registration = &tvwritefile, .numParams = 12,
     .params = kWF1Params.data(), .numInputs = 1, .inputs = kWF1Inputs, .numOutputs = 2, .outputs = kWF1Outputs,
     .workKind = TAVO_WORK_PTR, .workWidth = 1, .work = &lv3Work.WF1_PWORK},
    {.name = "TvWriteFile6", .path = LV3_PATH("B51/TvWriteFile6"), .registration = &tvwritefile, .numParams = 12,
     .params = kWF6Params.data(), .numInputs = 1, .inputs = kWF6Inputs, .numOutputs = 2, .outputs = kWF6Outputs,
     .workKind = TAVO_WORK_PTR, .workWidth = 1, .work = &lv3Work.WF6_PWORK},
    {.name = "TvMonitor", .path = LV3_PATH("TvMonitor"), .registration = &tvmonitor, .numParams = 6,
     .params = kMonParams.data(), .numInputs = 0, .inputs = nullptr, .numOutputs = 2, .outputs = kMonOutputs,
     .workKind = TAVO_WORK_PTR, .workWidth = 1, .work = &lv3Work.Mon_PWORK},
    {.name = "TvWriteFile4", .path = LV3_PATH("TvWriteFile4"), .registration = &tvwritefile, .numParams = 12,
     .params = kWF4Params.data(), .numInputs = 1, .inputs = kWF4Inputs, .numOutputs = 2, .outputs = kWF4Outputs,
     .workKind = TAVO_WORK_PTR, .workWidth = 1, .work = &lv3Work.WF4_PWORK},
};

// These values index kChildren and must keep its row order: kB51 is 2, the third row. A child
// added or moved in one place has to be added or moved in the other, or calls reach the wrong
// child.
enum { kSend2, kRecv1, kB51, kSend1, kB48, kB50, kB52, kB53, kWF1, kWF6, kMon, kWF4 };

// ---- Arithmetic ----

const double kDeadZone = 6.0;

// Source inputs of a solver block: the received values while r4 is above the block's threshold
// (r4 equal to it or NaN selects the defaults).
void sourceInputs(double* in0, double* in1, double thr0, double thr1, double offset) {
    // The result has the layout blockPower uses: three magnitudes, then three angles. With r[3] =
    // 10 and an offset of 120, the angles of in0 are 10, -110 and 130.
    const double* r = lv3Signals.Recv;
    // The two thresholds are tested separately, so one input can be live while the other is on
    // defaults. With r[4] = 1.5, thr0 = 1 and thr1 = 2, in0 takes received values and in1 takes
    // DefaultI.
    if (r[4] > thr0) {
        in0[0] = r[2];
        in0[1] = r[2];
        in0[2] = r[2];
        in0[3] = r[3];
        in0[4] = r[3] - offset;
        in0[5] = r[3] + offset;
    } else {
        for (int i = 0; i < 6; ++i) in0[i] = lv3Params.DefaultV[i];
    }
    if (r[4] > thr1) {
        // No offset is applied here: the three phases get the same magnitude and the same angle,
        // unlike in0.
        in1[0] = r[0];
        in1[1] = r[0];
        in1[2] = r[0];
        in1[3] = r[1];
        in1[4] = r[1];
        in1[5] = r[1];
    } else {
        for (int i = 0; i < 6; ++i) in1[i] = lv3Params.DefaultI[i];
    }
}

// Active and reactive power of a solver block's three phases: gain x sum of V x conj(I).
void blockPower(const double* v, const double* i, double gain, double d2rV, double d2rI, double* p, double* q) {
    double re = 0.0;
    double im = 0.0;
    for (int ph = 0; ph < 3; ++ph) {
        // Angles arrive in the block's unit and are scaled for cos and sin, with separate factors
        // for voltage and current.
        double av = v[3 + ph] * d2rV;
        double ai = i[3 + ph] * d2rI;
        double vr = v[ph] * cos(av);
        double vi = v[ph] * sin(av);
        double ir = i[ph] * cos(ai);
        // The minus sign forms the conjugate, which makes a lagging current give positive q. For
        // 100 at 0 degrees and 2 at -90 degrees, ir is 0 and ii is 2, so the phase adds 0 to re
        // and 200 to im.
        double ii = -(i[ph] * sin(ai));
        re += vr * ir - vi * ii;
        im += vr * ii + vi * ir;
    }
    *p = gain * re;
    *q = gain * im;
}

// NaN fails both comparisons and is returned unchanged. The upper limit is tested first.
double saturate(double x, double up, double lo) {
    if (x > up) return up;
    if (x < lo) return lo;
    return x;
}

// Steps 16 to 18 of a unit: (P + j q) / V scaled, then its magnitude and angle.
void unitCurrent(double p, double q, double v, double s, double* mag, double* phi) {
    double re, im;
    // A zero part is set to exactly 0 instead of being divided, so with v = 0 it does not turn
    // into NaN while the other part is nonzero. When p and q are both zero this first branch runs,
    // and p is still divided.
    if (q == 0.0) {
        re = p / v;
        im = 0.0;
    } else if (p == 0.0) {
        re = 0.0;
        im = q / v;
    } else {
        re = p / v;
        im = q / v;
    }
    // Scaling both parts before taking the magnitude lets a negative s turn the angle as well. For
    // p = 3, q = 4, v = 1 and s = 1, the magnitude is 5 and the angle about 0.927 radians.
    re *= s;
    im *= s;
    *mag = rt_hypotd_snf(re, im);
    *phi = rt_atan2d_snf(im, re);
}

// The fields are pointers into the parameter record, so a parameter changed there is picked up at
// the next step without rebuilding this table.
struct UnitConsts {
    const double *TP, *TE, *Off, *g, *z, *c0, *sig, *s, *Up, *Lo, *K, *X0, *c1;
};
// A unit's constants: its first eight in `head`, the rest in `tail` (one group for units 0 to 3).
template <class Head, class Tail>
constexpr UnitConsts unitConsts(const Head& head, const Tail& tail) {
    // Units 0 to 3 pass the same group twice; unit 4 has its constants split over U4 and U4Tail,
    // which is why there are two arguments.
    return {.TP = head.TP, .TE = head.TE, .Off = head.Off, .g = head.wGain, .z = head.z, .c0 = head.c0,
            .sig = head.sig, .s = head.s, .Up = tail.Up, .Lo = tail.Lo, .K = tail.K, .X0 = tail.X0, .c1 = tail.c1};
}
const UnitConsts kUnit[5] = {unitConsts(lv3Params.U0, lv3Params.U0), unitConsts(lv3Params.U1, lv3Params.U1),
                             unitConsts(lv3Params.U2, lv3Params.U2), unitConsts(lv3Params.U3, lv3Params.U3),
                             unitConsts(lv3Params.U4, lv3Params.U4Tail)};

// Where each unit's quantities live: a stored signal, or a local when the unit does not store it.
struct UnitSignals {
    // unitControl writes through all of these without a null test, so each needs real storage. A
    // field left out of a designated initialiser would be null.
    double *e, *S2, *P, *Qm, *y, *D, *G, *w, *QmV, *c, *v, *I, *phi;
};

// One unit's control, steps 1 to 18 (the limited state u, the average and the gain schedule are
// computed before, once).
void unitControl(int k, const UnitSignals& o, double u, double avg, double kg, double t0, double* qmu) {
    // The flow is: the voltage error e and the margin term G give w, the averaging term c is added
    // to make v, and MdlUpdate integrates v. Qm is what the limit leaves beside P: S_lim 5 and P 3
    // give sqrt(25 - 9) = 4. P must not exceed S_lim in size, or the root is NaN.
    const UnitConsts& c = kUnit[k];
    // This is the voltage of the current step, so block 51 must have been output before the units
    // are computed.
    double V = lv3Signals.B51.out7[k];
    // An error smaller than the dead zone is multiplied by z, and one at its edge passes whole.
    // With Vref 100, V = 96 gives 4 x z, while V = 94 gives 6. NaN also passes through, so it
    // stays visible downstream.
    double e = lv3Params.Vref[0] - V;
    *o.e = (fabs(e) >= kDeadZone || rtIsNaN(e)) ? e : e * c.z[0];
    *o.S2 = lv3Params.S_lim[0] * lv3Params.S_lim[0];
    *o.P = t0 > c.TP[0] ? lv3Params.SP_after[0] : lv3Params.SP_before[0];
    *o.Qm = sqrt(*o.S2 - *o.P * *o.P);
    *o.y = k == 1 ? lv3Params.Y1_Const[0] : u * V;
    *o.D = (*o.y - c.c0[0]) - c.c1[0] * V * V;
    *o.G = *o.Qm * *o.Qm / *o.D;
    *o.w = t0 > c.TE[0] ? c.g[0] / kg * *o.G * *o.e : c.Off[0];
    *o.QmV = *o.Qm / V;
    *o.c = avg - lv3Params.Avg_W[0] * u;
    *o.v = *o.w + *o.c;
    double q;
    if (qmu != nullptr) {
        *qmu = *o.Qm * u;
        // Here Qm x u is formed first because it is stored, and then multiplied by sig.
        q = c.sig[0] * *qmu;
    } else {
        // Evaluated left to right as (sig x Qm) x u. This can differ from the other branch in the
        // last bit, so merging the two may change results slightly.
        q = c.sig[0] * *o.Qm * u;
    }
    unitCurrent(*o.P, q, V, c.s[0], o.I, o.phi);
}

// These three tables are indexed by unit number, like kUnit. MdlUpdate uses kCurrent and kAngle to
// carry results into the next step.
double* const kLimited[5] = {lv3Signals.U0_u, lv3Signals.U1_u, lv3Signals.U2_u, lv3Signals.U3_u, lv3Signals.U4_u};
double* const kCurrent[5] = {lv3Signals.U0_I, lv3Signals.U1_I, lv3Signals.U2_I, lv3Signals.U3_I, lv3Signals.U4_I};
double* const kAngle[5] = {lv3Signals.U0_phi, lv3Signals.U1_phi, lv3Signals.U2_phi, lv3Signals.U3_phi,
                           lv3Signals.U4_phi};

void unitsControl(double t0) {
    double* x[5] = {&lv3Work.x0, &lv3Work.x1, &lv3Work.x2, &lv3Work.x3, &lv3Work.x4};
    // All five states are limited before any unit is computed, since the average needs every one.
    // The limit applies to the signal, not to the state: with Up = 1 and x = 1.4, u is 1 and x
    // stays 1.4.
    for (int k = 0; k < 5; ++k) *kLimited[k] = saturate(*x[k], kUnit[k].Up[0], kUnit[k].Lo[0]);
    lv3Signals.Kg[0] = t0 > lv3Params.Sched_Thr[0] ? lv3Params.Sched_Values[1] : lv3Params.Sched_Values[0];
    // The order of the additions, 0, 4, 3, 2, 1, is part of the result: a floating-point sum can
    // change in its last bits when reordered.
    double avg =
        ((((lv3Signals.U0_u[0] + lv3Signals.U4_u[0]) + lv3Signals.U3_u[0]) + lv3Signals.U2_u[0]) + lv3Signals.U1_u[0]) /
        lv3Params.Avg_Div[0];
    // kg divides each unit's gain in w, so a larger schedule value weakens the response to the
    // voltage error.
    double kg = lv3Signals.Kg[0];
    double w3, qmv2;  // what units 3 and 2 do not store
    auto& s = lv3Signals;
    const UnitSignals u4 = {.e = s.U4_e, .S2 = s.U4_S2, .P = s.U4_P, .Qm = s.U4_Qm, .y = s.U4_y, .D = s.U4_D,
                            .G = s.U4_G, .w = s.U4_w, .QmV = s.U4_QmV, .c = s.U4_c, .v = s.U4_v, .I = s.U4_I,
                            .phi = s.U4_phi};
    const UnitSignals u1 = {.e = s.U1_e, .S2 = s.U1_S2, .P = s.U1_P, .Qm = s.U1_Qm, .y = s.U1_y, .D = s.U1_D,
                            .G = s.U1_G, .w = s.U1_w, .QmV = s.U1_QmV, .c = s.U1_c, .v = s.U1_v, .I = s.U1_I,
                            .phi = s.U1_phi};
    const UnitSignals u2 = {.e = s.U2_e, .S2 = s.U2_S2, .P = s.U2_P, .Qm = s.U2_Qm, .y = s.U2_y, .D = s.U2_D,
                            .G = s.U2_G, .w = s.U2_w, .QmV = &qmv2, .c = s.U2_c, .v = s.U2_v, .I = s.U2_I,
                            .phi = s.U2_phi};
    const UnitSignals u3 = {.e = s.U3_e, .S2 = s.U3_S2, .P = s.U3_P, .Qm = s.U3_Qm, .y = s.U3_y, .D = s.U3_D,
                            .G = s.U3_G, .w = &w3, .QmV = s.U3_QmV, .c = s.U3_c, .v = s.U3_v, .I = s.U3_I,
                            .phi = s.U3_phi};
    const UnitSignals u0 = {.e = s.U0_e, .S2 = s.U0_S2, .P = s.U0_P, .Qm = s.U0_Qm, .y = s.U0_y, .D = s.U0_D,
                            .G = s.U0_G, .w = s.U0_w, .QmV = s.U0_QmV, .c = s.U0_c, .v = s.U0_v, .I = s.U0_I,
                            .phi = s.U0_phi};
    // Each call reads the shared values computed above and writes its own unit's signals, so no
    // unit sees another's result from this step beyond the average. Unit 1 alone passes a place to
    // store Qm x u.
    unitControl(4, u4, lv3Signals.U4_u[0], avg, kg, t0, nullptr);
    unitControl(1, u1, lv3Signals.U1_u[0], avg, kg, t0, lv3Signals.U1_Qmu);
    unitControl(2, u2, lv3Signals.U2_u[0], avg, kg, t0, nullptr);
    unitControl(3, u3, lv3Signals.U3_u[0], avg, kg, t0, nullptr);
    unitControl(0, u0, lv3Signals.U0_u[0], avg, kg, t0, nullptr);
}

}  // namespace

extern "C" {

void* zelnet_5_ss_lv3(void) {
    // Static, so the descriptor and what it points to outlive the call. With a fixed step of 0.01
    // and a final time of 100, a full run is 10,000 steps. The children use task index 1, the 0.01
    // period.
    static const TavoPartitionDesc desc = {
        .modelName = "zelnet_5_ss_lv3",
        .numSampleTimes = 2,
        .fixedStep = 0.01,
        .samplePeriods = {0.0, 0.01},
        .sampleOffsets = {0.0, 0.0},
        .taskIds = {0, 1},
        .finalTime = 100.0,
        .childTaskIndex = 1,
        .blockIO = &lv3Signals,
        .blockIOSize = sizeof lv3Signals,
        .params = &lv3Params,
        .paramsSize = sizeof lv3Params,
        .dwork = &lv3Work,
        .dworkSize = sizeof lv3Work,
        .numChildren = LV3_NUM_CHILDREN,
        .children = kChildren,
        .numBlocks = 483,
        .numBlockIO = 135,
        .numBlockParams = 879,
    };
    return PartitionRename::registerRenamed<LV3_NUM_CHILDREN>(lv3Root, desc);
}

void zelnet_5_ss_lv3_initialize(void) {
    // 1, 2
    const int started[] = {kB51, kB48, kB50, kB52, kB53};
    // A nonzero result ends initialisation at once and leaves the later states unset. The same
    // holds for the child calls that follow.
    if (TavoPartition_StartChildren(lv3Root, started, 5)) return;
    // 3, 4
    lv3Work.m_stop = lv3Params.Stop_IC[0];
    // These seed the one-step memories, because the first output call reads them before any update
    // has run: the first powers sent are the initial conditions.
    lv3Work.m_p = lv3Params.Mp_IC[0];
    lv3Work.m_q = lv3Params.Mq_IC[0];
    if (TavoPartition_InitChild(lv3Root, kRecv1)) return;
    // 5, 6
    for (int k = 0; k < 5; ++k) {
        lv3Work.m_I[k] = lv3Params.MI_IC[0];
        lv3Work.m_th[k] = lv3Params.Mth_IC[0];
        lv3Work.m_adeg[k] = lv3Params.Madeg_IC[0];
    }
    const int initialised[] = {kB51, kSend1, kB48, kB50, kB52, kB53};
    for (int c : initialised)
        if (TavoPartition_InitChild(lv3Root, c)) return;
    // 7
    for (int k = 0; k < 5; ++k) lv3Work.m_phi[k] = lv3Params.Mphi_IC[0];
    // The starting states are stored as given; unitsControl limits them when it forms u.
    lv3Work.x4 = lv3Params.U4Tail.X0[0];
    lv3Work.x0 = lv3Params.U0.X0[0];
    lv3Work.x3 = lv3Params.U3.X0[0];
    lv3Work.x2 = lv3Params.U2.X0[0];
    lv3Work.x1 = lv3Params.U1.X0[0];
    // 8
    const int last[] = {kWF1, kWF6, kMon, kWF4};
    for (int c : last)
        if (TavoPartition_InitChild(lv3Root, c)) return;
    // Last of the twelve children to be initialised. Its result is not tested because nothing
    // follows that it could stop.
    TavoPartition_InitChild(lv3Root, kSend2);
}

void MdlStart(void) { zelnet_5_ss_lv3_initialize(); }

void zelnet_5_ss_lv3_output(void) {
    double t0 = lv3Root->timing.tArray[0];
    // 1
    lv3Signals.Stop[0] = lv3Params.StopInc[0] + lv3Work.m_stop;
    // Stop grows by StopInc each step through m_stop. A nonzero or NaN value requests the stop,
    // but the rest of this step still runs.
    if (lv3Signals.Stop[0] != 0.0 || rtIsNaN(lv3Signals.Stop[0])) lv3Root->timing.stopRequested = 1;
    // 2 to 4
    lv3Signals.PQsent[0] = lv3Work.m_p;
    // The powers sent are the totals of the previous step; this step's are not known until all the
    // solver blocks have run.
    lv3Signals.PQsent[1] = lv3Work.m_q;
    TavoPartition_OutputChild(lv3Root, kSend2);
    // Must come before the first sourceInputs call, since all five solver blocks take their source
    // values from Recv.
    TavoPartition_OutputChild(lv3Root, kRecv1);
    // 5, 6
    sourceInputs(lv3Signals.B51.in0, lv3Signals.B51.in1, lv3Params.B51_Thr0[0], lv3Params.B51_Thr1[0],
                 lv3Params.B51_Offset[0]);
    // The units' currents depend on block 51's voltages, and block 51 needs the currents as input.
    // Feeding it remembered values breaks that loop. The angle is a sum: a voltage angle of 30 and
    // a current angle of -20 give 10.
    for (int k = 0; k < 5; ++k) {
        lv3Signals.B51.in2[k] = lv3Work.m_I[k];
        lv3Signals.B51.in3[k] = lv3Work.m_th[k] + lv3Work.m_adeg[k];
    }
    // 7 to 9
    TavoPartition_OutputChild(lv3Root, kB51);
    // Runs after block 51 so that the five voltages are this step's. The two powers sent with them
    // are still the previous step's.
    TavoPartition_OutputChild(lv3Root, kSend1);
    // Each solver's inputs are filled just before its output call, with its own thresholds and
    // offset.
    sourceInputs(lv3Signals.B48.in0, lv3Signals.B48.in1, lv3Params.B48_Thr0[0], lv3Params.B48_Thr1[0],
                 lv3Params.B48_Offset[0]);
    TavoPartition_OutputChild(lv3Root, kB48);
    sourceInputs(lv3Signals.B50.in0, lv3Signals.B50.in1, lv3Params.B50_Thr0[0], lv3Params.B50_Thr1[0],
                 lv3Params.B50_Offset[0]);
    TavoPartition_OutputChild(lv3Root, kB50);
    // 10
    double p2, q2, p4, q4, p5, q5, p6, q6, p7, q7;
    blockPower(lv3Signals.B51.out1, lv3Signals.B51.out2, lv3Params.B51_Gain[0], lv3Params.B51_D2R_V[0],
               lv3Params.B51_D2R_I[0], &p2, &q2);
    // Block 51's active power is kept as a signal because TvWriteFile4 reads it through kWF4In.
    // The other blocks' powers are locals that go straight into the totals.
    lv3Signals.P2[0] = p2;
    // 11
    sourceInputs(lv3Signals.B52.in0, lv3Signals.B52.in1, lv3Params.B52_Thr0[0], lv3Params.B52_Thr1[0],
                 lv3Params.B52_Offset[0]);
    TavoPartition_OutputChild(lv3Root, kB52);
    sourceInputs(lv3Signals.B53.in0, lv3Signals.B53.in1, lv3Params.B53_Thr0[0], lv3Params.B53_Thr1[0],
                 lv3Params.B53_Offset[0]);
    TavoPartition_OutputChild(lv3Root, kB53);
    // 12
    blockPower(lv3Signals.B48.out1, lv3Signals.B48.out2, lv3Params.B48_Gain[0], lv3Params.B48_D2R_V[0],
               lv3Params.B48_D2R_I[0], &p4, &q4);
    blockPower(lv3Signals.B50.out1, lv3Signals.B50.out2, lv3Params.B50_Gain[0], lv3Params.B50_D2R_V[0],
               lv3Params.B50_D2R_I[0], &p5, &q5);
    blockPower(lv3Signals.B52.out1, lv3Signals.B52.out2, lv3Params.B52_Gain[0], lv3Params.B52_D2R_V[0],
               lv3Params.B52_D2R_I[0], &p6, &q6);
    blockPower(lv3Signals.B53.out1, lv3Signals.B53.out2, lv3Params.B53_Gain[0], lv3Params.B53_D2R_V[0],
               lv3Params.B53_D2R_I[0], &p7, &q7);
    // MdlUpdate copies these totals to m_p and m_q, from which the next step sends them.
    lv3Signals.PTot[0] = p2 + p4 + p5 + p6 + p7;
    lv3Signals.QTot[0] = q2 + q4 + q5 + q6 + q7;
    // 13
    for (int k = 0; k < 5; ++k)
        lv3Signals.Pu[k] = cos(lv3Work.m_phi[k]) * (lv3Signals.B51.in2[k] * lv3Params.Pu_K1[0]) *
                           (lv3Signals.B51.out7[k] * lv3Params.Pu_K2[0] * lv3Params.Pu_K3[0]);
    // 14
    unitsControl(t0);
    // 15
    for (int k = 0; k < 5; ++k) lv3Signals.Adeg[k] = lv3Work.m_phi[k] * lv3Params.R2D[0];
    // 16
    TavoPartition_OutputChild(lv3Root, kWF1);
    // The writers come at the end because their inputs point at live signals: called before Pu or
    // P2 was set, they would see the previous step's values.
    TavoPartition_OutputChild(lv3Root, kWF6);
    TavoPartition_OutputChild(lv3Root, kMon);
    TavoPartition_OutputChild(lv3Root, kWF4);
}

void MdlOutputs(int) { zelnet_5_ss_lv3_output(); }

void MdlUpdate(int) {
    // Memories change here and not during the output call, so a whole output pass works on one
    // consistent set of past values.
    lv3Work.m_stop = lv3Signals.Stop[0];
    lv3Work.m_p = lv3Signals.PTot[0];
    lv3Work.m_q = lv3Signals.QTot[0];
    for (int k = 0; k < 5; ++k) {
        lv3Work.m_I[k] = *kCurrent[k];
        lv3Work.m_th[k] = lv3Signals.B51.out8[k];
        // Adeg was made from m_phi, so the angle takes one step longer than the current. A phi
        // computed in step 10 enters m_phi in that step's update, Adeg in step 11 and block 51's
        // input in step 12; the current from step 10 is already there in step 11.
        lv3Work.m_adeg[k] = lv3Signals.Adeg[k];
    }
    // If a child reports failure, the function returns with m_phi, the five unit states and the
    // clock not advanced, although the memories above have already been copied.
    const int updated[] = {kB51, kB48, kB50, kB52, kB53};
    for (int c : updated)
        if (TavoPartition_UpdateChild(lv3Root, c)) return;
    // Has to follow the copy of Adeg in time: this is the angle that the next step's Pu pairs with
    // the remembered current, both taken from the same step.
    for (int k = 0; k < 5; ++k) lv3Work.m_phi[k] = *kAngle[k];
    // A plain running sum with no step time of its own: K alone scales v, so K = 0.01 and v = 2
    // add 0.02. No limit is applied to the sum here.
    lv3Work.x4 += lv3Params.U4Tail.K[0] * lv3Signals.U4_v[0];
    lv3Work.x0 += lv3Params.U0.K[0] * lv3Signals.U0_v[0];
    lv3Work.x3 += lv3Params.U3.K[0] * lv3Signals.U3_v[0];
    lv3Work.x2 += lv3Params.U2.K[0] * lv3Signals.U2_v[0];
    lv3Work.x1 += lv3Params.U1.K[0] * lv3Signals.U1_v[0];
    // Comes last, after every state has moved, so the next output call reads the new time together
    // with the new states.
    TavoPartition_AdvanceClock(lv3Root);
}

void MdlTerminate(void) { TavoPartition_TerminateAll(lv3Root); }

// This helper and the next depend on their arguments alone and touch none of the model's records.
// The pointers are dereferenced untested, so they must be valid.
void zelnet_MotorDriveandTapChange1(double u, double* y, const double* k) { *y = *k * u; }
void zelnet__Nochange1(double u, double* y) { *y = u; }

}  // extern "C"
