// The master partition's arithmetic (see the header for the order and the guarded divisions).
#include "zelnet_1_sm_14_step.h"

#include <cmath>

extern "C" {
double rt_hypotd_snf(double u0, double u1);
double rt_atan2d_snf(double u0, double u1);
}

namespace Sm14 {

namespace {

// The receive blocks in child order with their gains.
using Received = double[2];
using Gain = double[1];
#define SM14_RECEIVED(a, k, node) &BlockIO::Receive_##k,
#define SM14_GAIN(a, k, node) &Params::Receive_##k##_Gain,
// Both tables expand the same slave list, so slot k of each names the same receive link and a new
// slave extends both together.
constexpr Received BlockIO::*kReceived[kNumSlaves] = {TAVO_GRID_SLAVES(SM14_RECEIVED, _)};
constexpr Gain Params::*kGains[kNumSlaves] = {TAVO_GRID_SLAVES(SM14_GAIN, _)};
#undef SM14_RECEIVED
#undef SM14_GAIN

double receivedSum(const Params& p, const BlockIO& b, int element) {
    // The sum starts from the first product, not from 0.0, and so needs at least one slave. The
    // additions must stay in slot order, because regrouping them can change the rounded result.
    double sum = (b.*kReceived[0])[element] * (p.*kGains[0])[0];
    for (int k = 1; k < kNumSlaves; ++k) sum += (b.*kReceived[k])[element] * (p.*kGains[k])[0];
    return sum;
}

}  // namespace

Complex reciprocal(double y, double z) {
    if (z == 0.0) return {1.0 / y, 0.0};
    if (y == 0.0) return {0.0, -1.0 / z};
    const double ay = std::fabs(y), az = std::fabs(z);
    // Dividing by the larger part keeps |r| below 1 and avoids squaring y or z, which could
    // overflow. For y = 4, z = 2: r = 0.5, d = 5, and the result is 0.2 - 0.1j.
    if (ay > az) {
        const double r = z / y;
        const double d = y + z * r;
        return {1.0 / d, 0.0 - r / d};
    }
    if (ay == az) {
        // The half carries the sign of each part: y = z = 2 gives 0.5 / 2 = 0.25 and -0.25. Two
        // infinite parts give zeros here, where the ratio z / y would be NaN.
        const double sy = y > 0.0 ? 0.5 : -0.5;
        const double sz = z > 0.0 ? 0.5 : -0.5;
        return {sy / ay, (0.0 - sz) / ay};
    }
    // |y| < |z|, or the comparison is unordered.
    const double r = y / z;
    const double d = z + y * r;
    return {r / d, -1.0 / d};
}

Complex quotient(Complex n, Complex d) {
    if (d.im == 0.0) {
        // With both imaginary parts zero the result's imaginary part is set to 0.0 outright, so it
        // stays zero even when d.re is zero.
        if (n.im == 0.0) return {n.re / d.re, 0.0};
        if (n.re == 0.0) return {0.0, n.im / d.re};
        return {n.re / d.re, n.im / d.re};
    }
    if (d.re == 0.0) {
        if (n.re == 0.0) return {n.im / d.im, 0.0};
        if (n.im == 0.0) return {0.0, 0.0 - n.re / d.im};
        return {n.im / d.im, 0.0 - n.re / d.im};
    }
    const double ar = std::fabs(d.re), ai = std::fabs(d.im);
    if (ar > ai) {
        // For n = 5 + 5j and d = 2 + 1j: r = 0.5, den = 2.5, and the result is 7.5 / 2.5 = 3 and
        // 2.5 / 2.5 = 1.
        const double r = d.im / d.re;
        const double den = d.re + d.im * r;
        return {(n.im * r + n.re) / den, (n.im - r * n.re) / den};
    }
    if (ar == ai) {
        const double sr = d.re > 0.0 ? 0.5 : -0.5;
        const double si = d.im > 0.0 ? 0.5 : -0.5;
        return {(n.re * sr + n.im * si) / ar, (n.im * sr - n.re * si) / ar};
    }
    // |d.re| < |d.im|, or the comparison is unordered.
    const double r = d.re / d.im;
    const double den = d.im + d.re * r;
    return {(n.re * r + n.im) / den, (r * n.im - n.re) / den};
}

namespace {

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

}  // namespace

bool delaysAndStep(const Params& p, BlockIO& b, const Work& dw, double t) {
    const double s = p.StopIncrement[0] + dw.State0;
    b.StopSum[0] = s;
    b.DelayedZ[0] = dw.State1[0];
    b.DelayedZ[1] = dw.State1[1];
    b.DelayedE[0] = dw.State2[0];
    b.DelayedE[1] = dw.State2[1];
    // The comparison is strict, so the final value already applies at t equal to StepTime: with
    // the initial parameters, 0 before 1.5 and 1 from 1.5 on.
    b.StepSignal[0] = p.StepTime[0] > t ? p.StepInitial[0] : p.StepFinal[0];
    return s != 0.0;  // also true for NaN
}

void powers(const Params& p, BlockIO& b) {
    const double active = receivedSum(p, b, 0) * p.ActiveSumFactor[0];
    // A signal equal to the threshold still selects the default. The sum is computed in either
    // case, but reaches the solver only once the step is on.
    b.ActivePower[0] = b.StepSignal[0] > p.ActiveThreshold[0] ? active : p.DefaultActivePower[0];
    const double reactive = receivedSum(p, b, 1) * p.ReactiveSumFactor[0];
    b.ReactivePower[0] = b.StepSignal[0] > p.ReactiveThreshold[0] ? reactive : p.DefaultReactivePower[0];
}

void phasors(const Params& p, BlockIO& b, const Work& dw) {
    // First phasor and its magnitude.
    const double a1 = p.DegToRad1[0] * b.Out5[0];
    const double vr = b.Out4[0] * std::cos(a1);
    const double vi = b.Out4[0] * std::sin(a1);
    const double m = rt_hypotd_snf(vr, vi);
    const double m2 = m * m;
    const double k = p.FactorK[0];
    // With m = 10, Out6 = 5, Out7 = 2 and k = 0.01, y is 5 and z is -2.
    const double y = (b.Out6[0] * m2) * k;
    const double z = (0.0 - k) * (m2 * b.Out7[0]);

    const Complex bz{b.Out0[0], b.Out1[0]};
    Complex q;
    if (y == 0.0 && z == 0.0) {
        // B A / (A - B) tends to B as A = 1 / (Y + jZ) grows without bound.
        q = bz;
    } else {
        const Complex w = reciprocal(y, z);
        const Complex a{w.re * p.ReciprocalNumerator[0], w.im * p.ReciprocalNumerator[0]};
        const Complex n{bz.re * a.re - bz.im * a.im, bz.im * a.re + bz.re * a.im};
        const Complex d{a.re - bz.re, a.im - bz.im};
        q = quotient(n, d);
    }
    double zr = q.re * p.QuotientScale[0];
    double zi = q.im * p.QuotientScale[0];
    // One bad part replaces both, so z stays a pair from a single step. This must precede the
    // second phasor, whose sums use zr and zi.
    if (!finite(zr, zi)) {
        zr = dw.State1[0];
        zi = dw.State1[1];
    }
    b.Zr[0] = zr;
    b.Zi[0] = zi;

    // Second phasor and the sent magnitude and angle.
    const double a2 = p.DegToRad2[0] * b.Out3[0];
    const double er = (std::cos(a2) * b.Out2[0]) * p.SecondPhasorScale[0];
    const double ei = (std::sin(a2) * b.Out2[0]) * p.SecondPhasorScale[0];
    const double scale1 = p.FirstPhasorScale[0];
    // u and s are the real and imaginary parts of v * scale1 + z * e, with v = vr + j vi and e =
    // er + j ei.
    const double u = ((vr * scale1 + zr * er) - zi * ei) * p.OutputScale[0];
    const double s = ((scale1 * vi + er * zi) + zr * ei) * p.OutputScale[0];
    double em = rt_hypotd_snf(u, s);
    double ea = rt_atan2d_snf(s, u) * p.RadToDeg[0];
    if (!finite(em, ea)) {
        em = dw.State2[0];
        ea = dw.State2[1];
    }
    b.Em[0] = em;
    b.Ea[0] = ea;
}

void updateStates(const BlockIO& b, Work& dw) {
    // Runs after phasors, which still needs the old states as its fallback; delaysAndStep
    // publishes the new ones in the next step.
    dw.State0 = b.StopSum[0];
    dw.State1[0] = b.Zr[0];
    dw.State1[1] = b.Zi[0];
    dw.State2[0] = b.Em[0];
    dw.State2[1] = b.Ea[0];
}

}  // namespace Sm14
