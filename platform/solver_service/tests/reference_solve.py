#!/usr/bin/python3
"""Reference for the solver service tests: reads a GridletNetwork solver file (text object format),
builds the nodal admittance matrix densely with numpy and solves it, then prints one output per
line (repr of the float). Usage: reference_solve.py <solver file> <input0> <input1> ..."""
import cmath
import math
import sys

import numpy as np


def read_tables(path):
    scalars, tables, current = {}, {}, None
    with open(path) as f:
        for raw in f:
            line = raw.strip()
            if line.endswith("{"):
                name = line[:-1].strip()
                if name in ("branches", "sources", "loads", "injections", "probes"):
                    current = tables.setdefault(name, [])
            elif line == "}":
                current = None
            elif current is not None:
                current.append(float(line))
            elif "=" in line:
                key, value = line.split("=", 1)
                scalars[key] = value
    return int(scalars["busCount"]), tables


def rows(table, stride):
    return [table[i:i + stride] for i in range(0, len(table), stride)]


def main():
    bus_count, t = read_tables(sys.argv[1])
    u = [float(v) for v in sys.argv[2:]]
    n = bus_count * 3
    Y = np.zeros((n, n), dtype=complex)
    rhs = np.zeros(n, dtype=complex)
    idx = lambda bus, p: (bus - 1) * 3 + p

    def stamp(i, j, y):
        if i >= 0 and j >= 0:
            Y[i, j] += y

    for f, to, r, x, a in rows(t.get("branches", []), 5):
        y = 1 / complex(r, x)
        for p in range(3):
            nf = idx(int(f), p) if f > 0 else -1
            nt = idx(int(to), p) if to > 0 else -1
            stamp(nf, nf, y / a / a)
            stamp(nt, nt, y)
            stamp(nf, nt, -y / a)
            stamp(nt, nf, -y / a)
    src = []
    for bus, inV, inZ, e0, ang0, r0, x0 in rows(t.get("sources", []), 7):
        per = []
        for p in range(3):
            e = cmath.rect(u[int(inV) + p], math.radians(u[int(inV) + 3 + p])) if inV >= 0 else cmath.rect(e0, math.radians(ang0 - 120 * p))
            z = complex(u[int(inZ) + p], u[int(inZ) + 3 + p]) if inZ >= 0 else complex(r0, x0)
            Y[idx(int(bus), p), idx(int(bus), p)] += 1 / z
            rhs[idx(int(bus), p)] += e / z
            per.append((e, z))
        src.append((int(bus), per))
    loads = []
    for bus, P, Q, vn, inP, inQ, scale in rows(t.get("loads", []), 7):
        P = u[int(inP)] * scale if inP >= 0 else P
        Q = u[int(inQ)] * scale if inQ >= 0 else Q
        if abs(P) < 1.0 and abs(Q) < 1.0:
            P = 1.0
        y = complex(P, -Q) / (3 * vn * vn)
        for p in range(3):
            Y[idx(int(bus), p), idx(int(bus), p)] += y
        loads.append((int(bus), y))
    for bus, inI, inA in rows(t.get("injections", []), 3):
        for p in range(3):
            rhs[idx(int(bus), p)] += cmath.rect(u[int(inI)], math.radians(u[int(inA)] - 120 * p))
    V = np.linalg.solve(Y, rhs)
    Zbus = np.linalg.inv(Y)
    volt = lambda bus, p: V[idx(bus, p)] if bus > 0 else 0j
    branches = rows(t.get("branches", []), 5)
    for kind, el, p, scale in rows(t["probes"], 4):
        kind, el, p = int(kind), int(el), int(p)
        if kind in (1, 2):
            q = volt(el, p)
        elif kind in (3, 4):
            bus, per = src[el]
            e, z = per[p]
            q = (e - volt(bus, p)) / z
        elif kind in (5, 6):
            f, to, r, x, a = branches[el]
            q = (volt(int(f), p) / a - volt(int(to), p)) / complex(r, x)
        elif kind in (7, 8):
            q = scale * Zbus[idx(el, p), idx(el, p)]
        elif kind in (9, 10):
            bus, y = loads[el]
            q = scale * y.conjugate() / abs(volt(bus, p)) ** 2
        else:
            bus, y = loads[el]
            q = y * volt(bus, p)
        if kind in (1, 3, 5, 11):
            out = abs(q) * scale
        elif kind in (2, 4, 6, 12):
            out = math.degrees(cmath.phase(q))
        elif kind in (7, 9):
            out = q.real
        else:
            out = q.imag
        print(repr(out))


if __name__ == "__main__":
    main()
