#!/usr/bin/env python3
"""The runner's timing report from the partitions' printed monitoring rings: the master's step
time holds its wait for the slaves' values, a slave's leaves out its wait for the master's (the
step's "Idle wait for comm"), and a partition that printed no ring is "not measured". The p99 is
the 99th percentile (between the two ranks around it, not the largest step), and step 0 (the
start's first hand-over) is no step of the statistics."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_grid  # noqa: E402


def probe(name, duration):
    return "%s:\n\t\tstart = 0.100000000, stop = 0.200000000, duration = %.3f\n" % (name, duration)


def ring_step(step, major, comm_wait):
    """One step of a printed ring: 10 us of IOs, the major computation (which holds the wait),
    2 us of minor computation and the derived wait probe."""
    return ("========== Step [%d] ==========\n" % step + probe("Synchronized IOs", 10.0) +
            probe("Multi-Receive", comm_wait + 1.0) + probe("Major computation time", major) +
            probe("Minor computation time", 2.0) + probe("Idle wait for comm", comm_wait) +
            " Number of Overruns: -1\n")


def percentile_cases():
    """200 steps of 1 .. 200 us of major computation and a step 0 of a second: the median is 100.5,
    the p99 199.01 (the largest, 200, is the maximum, not the p99), and step 0 changes neither."""
    bad = []
    ring = ring_step(0, 1e6, 0.0) + "".join(ring_step(k, float(k), 0.0) for k in range(1, 201))
    with tempfile.TemporaryDirectory() as logs:
        for node, _, _ in tavo_grid.GRID:
            with open(os.path.join(logs, "node_%d.log" % node), "w") as f:
                f.write(" [200]: Reset\n" + ring)
        run = tavo_grid.GridRun.__new__(tavo_grid.GridRun)
        run.logs = logs
        master = run.report()[0]
    # Each step's time is its major computation plus 10 us of IOs and 2 us of minor computation.
    for what, want in (("samples", 200), ("median", 100.5 + 12.0), ("p99", 1.0 + 0.99 * 199.0 + 12.0)):
        if abs(master.get(what, -1) - want) > 1e-6:
            bad.append("200 steps and a step 0: %s %s, expected %s" % (what, master.get(what), want))
    for ordered, share, want in (([5.0], 0.99, 5.0), ([1.0, 3.0], 0.5, 2.0), ([], 0.99, None)):
        got = tavo_grid.percentile(ordered, share)
        if got != want:
            bad.append("percentile(%s, %g) = %s, expected %s" % (ordered, share, got, want))
    return bad


def probe_name_cases():
    """A step's time takes the probes named exactly: a longer name that ends with a wanted one is
    another probe, the spaces around a name are not its, a probe before the ring's first step is no
    step's, and a step printed twice is the later print alone (its probes not merged)."""
    bad = []
    head = "========== Step [%d] ==========\n"
    # (case, ring text, step -> expected time with the comm wait left out)
    cases = [
        ("a longer name", head % 1 + probe("Major computation time", 100.0) + probe("XMajor computation time", 50.0) +
         probe("Pre Major computation time", 25.0), {1: 100.0}),
        ("spaces around the name", head % 1 + probe("  Major computation time  ", 100.0) +
         probe("- Minor computation time", 3.0), {1: 103.0}),
        ("a probe before the first step", probe("Major computation time", 999.0) + head % 1 +
         probe("Minor computation time", 2.0), {1: 2.0}),
        ("a step printed twice", head % 1 + probe("Major computation time", 100.0) + probe("Minor computation time", 2.0) +
         head % 1 + probe("Major computation time", 40.0), {1: 40.0}),
        ("a name twice in a step", head % 1 + probe("Major computation time", 100.0) + probe("Major computation time", 7.0),
         {1: 7.0}),
        ("the comm wait left out, a step without a wanted probe", head % 1 + probe("Major computation time", 100.0) +
         probe("Idle wait for comm", 60.0) + head % 2 + probe("Multi-Receive", 5.0) + "text after the ring\n", {1: 40.0}),
    ]
    for case, ring, want in cases:
        got = tavo_grid.GridRun.step_times(ring, without_comm_wait=True)
        if got.keys() != want.keys() or any(abs(got[k] - want[k]) > 1e-9 for k in want):
            bad.append("step times, %s: %s, expected %s" % (case, got, want))
    return bad


def main():
    bad = probe_name_cases()
    # The same two steps at every node: 9900 us of major computation of which 9700 us wait.
    ring = ring_step(1, 9900.0, 9700.0) + ring_step(2, 9950.0, 9700.0) + ring_step(2, 9950.0, 9700.0)
    with tempfile.TemporaryDirectory() as logs:
        for i, (node, _, _) in enumerate(tavo_grid.GRID):
            with open(os.path.join(logs, "node_%d.log" % node), "w") as f:
                f.write(" [2]: Reset\nTotal of 0 Overrun\n" + ring if i != len(tavo_grid.GRID) - 1 else "nothing\n")
        run = tavo_grid.GridRun.__new__(tavo_grid.GridRun)
        run.logs = logs
        rows = run.report()
    master, slaves, silent = rows[0], rows[1:-1], rows[-1]
    # (row, what, expected value)
    for row, what, want in [(master, "median", (9912.0 + 9962.0) / 2), (master, "samples", 2), (master, "steps", 2)] + \
            [(r, "median", (212.0 + 262.0) / 2) for r in slaves] + [(r, "p99", 212.0 + 0.99 * 50.0) for r in slaves]:
        if abs(row.get(what, -1) - want) > 1e-6:
            bad.append("node %d: %s %s, expected %s" % (row["node"], what, row.get(what), want))
    bad += percentile_cases()
    if silent["steps"] is not None or silent["overruns"] is not None or "median" in silent or silent["samples"] != 0:
        bad.append("a partition without a ring is measured: %s" % silent)
    for b in bad:
        print("grid report: FAILED: %s" % b)
    if not bad:
        print("grid report: ok")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
