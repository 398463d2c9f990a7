#!/usr/bin/python3
"""A reference computation of the grid's steady state, from the generated network files of the
model folder (the solver files that models/network writes and the solver service reads), for the
grid's physics test.

Each network is solved as the solver service does (platform/solver_service/GridletNetwork.h):
three uncoupled phases; branches as series admittances with an ideal ratio on the from side;
sources as an EMF behind an impedance; loads as constant admittances (P - jQ) / (3 Vnom^2) per
phase; unit injections as balanced currents. On top of the networks, the partitions' arithmetic:
- a slave's block power is 1e-6 x sum over the phases of V x conj(I), V the connection voltage
  (output 1) and I the current drawn from the source (output 2); a slave's total is the sum over
  its five blocks; before the master enables them the slaves run on their default source vectors,
  and after it on the master's Thevenin equivalent, which its arithmetic recovers exactly at any
  load: the feeder's source EMF behind its source and line impedance (models/network);
- lv3's first block (the network with units) carries its five units' currents: before 3 s each
  unit holds its 1000 W set-point per phase with no reactive part, so it injects 1000 / |V| A in
  phase with its bus voltage (a fixed point, solved here by iteration);
- the master's load is its solver block's input (P, Q in MW, Mvar): 3.5 and 1.8 before the switch
  at 1.5 s, the sums of the eight slaves' powers after it; V_LD_mag is the load bus voltage in per
  unit of 11 kV (output 4), P_11 the active power input.
Only numpy is needed.

Usage: tests/integration/grid_reference.py [MODEL_FOLDER]   (default: build/models/zelnet_1_sm_14 beside the
sources, where the build writes the network files); prints the reference figures
"""
import math
import os
import re
import sys

import numpy as np

DEG = 0.017453292519943295


def parse(path):
    """The numbers of a GridletNetwork object file: scalars and lists by name."""
    scalars, lists = {}, {}
    current = None
    inside = False  # within the object's own braces
    with open(path) as f:
        for raw in f:
            line = raw.strip()
            if not inside:
                inside = re.fullmatch(r"\w+ \{", line) is not None
                continue
            if current is not None:
                if line == "}":
                    current = None
                else:
                    lists[current].append(float(line))
                continue
            m = re.fullmatch(r"(\w+) \{", line)
            if m:
                current = m.group(1)
                lists[current] = []
                continue
            m = re.fullmatch(r"(\w+)=(.*)", line)
            if m:
                scalars[m.group(1)] = m.group(2)
    return scalars, lists


def rows(values, stride):
    return [values[i:i + stride] for i in range(0, len(values), stride)]


class Network:
    def __init__(self, path):
        s, l = parse(path)
        self.buses = int(s["busCount"])
        self.branches = rows(l.get("branches", []), 5)
        self.sources = rows(l.get("sources", []), 7)
        self.loads = rows(l.get("loads", []), 7)
        self.injections = rows(l.get("injections", []), 3)
        self.probes = rows(l.get("probes", []), 4)

    def solve(self, inputs=None):
        """Bus voltages [bus][phase] (bus 0 is ground) and the source currents [source][phase]."""
        n = self.buses * 3
        Y = np.zeros((n, n), dtype=complex)
        rhs = np.zeros(n, dtype=complex)
        node = lambda b, p: (int(b) - 1) * 3 + p if b > 0 else -1
        for f, t, r, x, a in self.branches:
            y = 1.0 / complex(r, x)
            for p in range(3):
                nf, nt = node(f, p), node(t, p)
                if nf >= 0:
                    Y[nf, nf] += y / (a * a)
                if nt >= 0:
                    Y[nt, nt] += y
                if nf >= 0 and nt >= 0:
                    Y[nf, nt] -= y / a
                    Y[nt, nf] -= y / a
        emf = []
        for bus, inV, inZ, e, ang, r, x in self.sources:
            per = []
            for p in range(3):
                mag = inputs[int(inV) + p] if inputs is not None and inV >= 0 else e
                deg = inputs[int(inV) + 3 + p] if inputs is not None and inV >= 0 else ang - 120.0 * p
                z = complex(inputs[int(inZ) + p], inputs[int(inZ) + 3 + p]) if inputs is not None and inZ >= 0 else complex(r, x)
                ev = mag * complex(math.cos(deg * DEG), math.sin(deg * DEG))
                Y[node(bus, p), node(bus, p)] += 1.0 / z
                rhs[node(bus, p)] += ev / z
                per.append((ev, z))
            emf.append(per)
        for bus, pw, qw, vn, inP, inQ, scale in self.loads:
            if inputs is not None and inP >= 0:
                pw = inputs[int(inP)] * scale
            if inputs is not None and inQ >= 0:
                qw = inputs[int(inQ)] * scale
            if abs(pw) < 1.0 and abs(qw) < 1.0:
                pw = 1.0
            y = complex(pw, -qw) / (3.0 * vn * vn)
            for p in range(3):
                Y[node(bus, p), node(bus, p)] += y
        if inputs is not None:
            for bus, inI, inA in self.injections:
                for p in range(3):
                    deg = inputs[int(inA)] - 120.0 * p
                    rhs[node(bus, p)] += inputs[int(inI)] * complex(math.cos(deg * DEG), math.sin(deg * DEG))
        v = np.linalg.solve(Y, rhs)
        volts = [[0j] * 3] + [[v[(b - 1) * 3 + p] for p in range(3)] for b in range(1, self.buses + 1)]
        currents = [[(ev - volts[int(src[0])][p]) / z for p, (ev, z) in enumerate(per)] for src, per in zip(self.sources, emf)]
        return volts, currents


DEFAULT_SOURCE = [6374.144710164235] * 3 + [0.2645245657802096, -119.7354754342198, 120.2645245657802] + [3.86] * 3 + [11.34] * 3


def block_power(net, inputs):
    volts, currents = net.solve(inputs)
    s = sum(volts[1][p] * currents[0][p].conjugate() for p in range(3))
    return 1e-6 * s.real, 1e-6 * s.imag, volts


def feeder_source(master):
    """The source vectors the slaves take from the master after the switch: the master's source
    EMF behind its source and line impedance."""
    (_, _, _, e, ang, rs, xs), = master.sources
    (_, _, rl, xl, _), = master.branches
    return [e] * 3 + [ang, ang - 120.0, ang + 120.0] + [rs + rl] * 3 + [xs + xl] * 3


def dg_power(net, source=DEFAULT_SOURCE):
    """lv3's first block with its five units at their 1000 W set-point (t below 3 s)."""
    unit_buses = [int(b) for b, _, _ in net.injections]
    mags, angles = [0.0] * 5, [0.0] * 5
    for _ in range(50):
        p, q, volts = block_power(net, source + mags + angles)
        new = [1000.0 / abs(volts[b][0]) for b in unit_buses]
        angles = [math.degrees(math.atan2(volts[b][0].imag, volts[b][0].real)) for b in unit_buses]
        if max(abs(a - b) for a, b in zip(new, mags)) < 1e-12:
            break
        mags = new
    return p, q


def reference(model_folder):
    lv = Network(os.path.join(model_folder, "LV_CP_pf_solver.tavo"))
    dg = Network(os.path.join(model_folder, "LV_CP_pf_DG_solver.tavo"))
    master = Network(os.path.join(model_folder, "dOVU14Pins_ELV_solver.tavo"))
    source = feeder_source(master)
    p_lv, q_lv, _ = block_power(lv, source)
    p_dg, q_dg = dg_power(dg, source)
    # Seven slaves of five plain blocks (lv1, lv2, lv4, lv6, lv7, lv8 and the lv2 copy at node 7)
    # and lv3 (four plain blocks and the one with units).
    slaves_p = 7 * (5 * p_lv) + (4 * p_lv + p_dg)
    slaves_q = 7 * (5 * q_lv) + (4 * q_lv + q_dg)

    def load_voltage(p, q):
        volts, _ = master.solve([p, q])
        return abs(volts[2][0]) * math.sqrt(3.0) / 11000.0

    return {
        "slave_block_p": p_lv, "dg_block_p": p_dg,
        "P_before": 3.5, "Q_before": 1.8, "P_after": slaves_p, "Q_after": slaves_q,
        "V_before": load_voltage(3.5, 1.8), "V_after": load_voltage(slaves_p, slaves_q),
    }


def main():
    import argparse
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description="the grid's steady state before and after the switch, solved from the"
                                             " generated network files of the master's model folder")
    ap.add_argument("folder", nargs="?", default=os.path.join(here, "..", "..", "build", "models", "zelnet_1_sm_14"),
                    help="the master's model folder in the build tree (default: build/models/zelnet_1_sm_14)")
    opts = ap.parse_args()
    try:
        figures = reference(opts.folder)
    except (OSError, ValueError, KeyError) as e:
        print("grid_reference.py: cannot solve the networks of %s: %s" % (opts.folder, e), file=sys.stderr)
        return 1
    for k, v in figures.items():
        print("%-14s %.12g" % (k, v))
    return 0


if __name__ == "__main__":
    sys.exit(main())
