#!/usr/bin/env python3
"""The runner's timing report from the partitions' printed monitoring rings: the master's step
time holds its wait for the slaves' values, a slave's leaves out its wait for the master's (the
step's "Idle wait for comm"), and a partition that printed no ring is "not measured"."""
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


def main():
    bad = []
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
            [(r, "median", (212.0 + 262.0) / 2) for r in slaves] + [(r, "p99", 262.0) for r in slaves]:
        if abs(row.get(what, -1) - want) > 1e-6:
            bad.append("node %d: %s %s, expected %s" % (row["node"], what, row.get(what), want))
    if silent["steps"] is not None or silent["overruns"] is not None or "median" in silent or silent["samples"] != 0:
        bad.append("a partition without a ring is measured: %s" % silent)
    for b in bad:
        print("grid report: FAILED: %s" % b)
    if not bad:
        print("grid report: ok")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
