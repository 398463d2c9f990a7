#!/usr/bin/python3
"""Reference for the solver service tests, formulated independently of the nodal admittance
matrix the solver builds: the networks are radial (one source, a tree of branches), so each phase
is solved by the backward/forward sweep on branch currents (Kirchhoff's current law summed up the
tree, Kirchhoff's voltage law walked down it) until the voltages stop moving. Driving-point
impedances are the voltage a 1 A injection makes with the source EMF shorted. Reads a
GridletNetwork solver file (text object format) and prints one output per line (repr of the
float). Usage: reference_solve.py <solver file> <input0> <input1> ..."""
import cmath
import math
import sys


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


class Radial:
    """One phase of a radial network rooted at its source bus."""

    def __init__(self, bus_count, branches, root):
        self.children = {b: [] for b in range(1, bus_count + 1)}
        self.parent = {}
        adjacent = {b: [] for b in range(1, bus_count + 1)}
        for k, (f, to, r, x, a) in enumerate(branches):
            if f <= 0 or to <= 0:
                raise SystemExit("reference: a branch to ground is not radial")
            adjacent[int(f)].append((k, int(f), int(to)))
            adjacent[int(to)].append((k, int(f), int(to)))
        self.order, seen, stack = [], {root}, [root]
        while stack:
            bus = stack.pop()
            self.order.append(bus)
            for k, f, to in adjacent[bus]:
                other = to if bus == f else f
                if other in seen:
                    continue
                if bus != f:
                    raise SystemExit("reference: a branch points towards the source")
                seen.add(other)
                self.children[bus].append((k, other))
                self.parent[other] = k
                stack.append(other)
        if len(seen) != bus_count:
            raise SystemExit("reference: not every bus is reached from the source")
        self.branches = branches
        self.root = root

    def sweep(self, e, zs, shunt, inject):
        """Voltages for source EMF e behind zs, shunt admittances and injected currents per bus."""
        v = {b: e for b in self.order}
        for _ in range(10000):
            drawn = {}
            for bus in reversed(self.order):
                i = shunt.get(bus, 0) * v[bus] - inject.get(bus, 0)
                for k, child in self.children[bus]:
                    i += drawn[child] / self.branches[k][4]
                drawn[bus] = i
            new = {self.root: e - zs * drawn[self.root]}
            for bus in self.order:
                for k, child in self.children[bus]:
                    f, to, r, x, a = self.branches[k]
                    new[child] = new[bus] / a - complex(r, x) * drawn[child]
            moved = max(abs(new[b] - v[b]) for b in self.order)
            v = new
            if moved <= 1e-13 * max(1.0, max(abs(x) for x in v.values())):
                return v
        raise SystemExit("reference: the sweep did not converge")


def main():
    bus_count, t = read_tables(sys.argv[1])
    u = [float(v) for v in sys.argv[2:]]
    branches = rows(t.get("branches", []), 5)
    sources = rows(t.get("sources", []), 7)
    if len(sources) != 1:
        raise SystemExit("reference: one source expected")
    bus_s, inV, inZ, e0, ang0, r0, x0 = sources[0]
    bus_s = int(bus_s)
    tree = Radial(bus_count, branches, bus_s)
    loads = []
    for bus, P, Q, vn, inP, inQ, scale in rows(t.get("loads", []), 7):
        P = u[int(inP)] * scale if inP >= 0 else P
        Q = u[int(inQ)] * scale if inQ >= 0 else Q
        if abs(P) < 1.0 and abs(Q) < 1.0:
            P = 1.0
        loads.append((int(bus), complex(P, -Q) / (3 * vn * vn)))
    phases = []
    for p in range(3):
        e = cmath.rect(u[int(inV) + p], math.radians(u[int(inV) + 3 + p])) if inV >= 0 else cmath.rect(e0, math.radians(ang0 - 120 * p))
        zs = complex(u[int(inZ) + p], u[int(inZ) + 3 + p]) if inZ >= 0 else complex(r0, x0)
        shunt = {}
        for bus, y in loads:
            shunt[bus] = shunt.get(bus, 0) + y
        inject = {}
        for bus, inI, inA in rows(t.get("injections", []), 3):
            inject[int(bus)] = inject.get(int(bus), 0) + cmath.rect(u[int(inI)], math.radians(u[int(inA)] - 120 * p))
        phases.append((e, zs, shunt, tree.sweep(e, zs, shunt, inject)))
    volt = lambda bus, p: phases[p][3][bus] if bus > 0 else 0j
    for kind, el, p, scale in rows(t["probes"], 4):
        kind, el, p = int(kind), int(el), int(p)
        e, zs, shunt, _ = phases[p]
        if kind in (1, 2):
            q = volt(el, p)
        elif kind in (3, 4):
            q = (e - volt(bus_s, p)) / zs
        elif kind in (5, 6):
            f, to, r, x, a = branches[el]
            q = (volt(int(f), p) / a - volt(int(to), p)) / complex(r, x)
        elif kind in (7, 8):
            q = scale * tree.sweep(0j, zs, shunt, {el: 1.0})[el]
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
