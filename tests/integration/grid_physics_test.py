#!/usr/bin/python3
"""The physics of the whole grid run, from the outside.

Scenario "mat": the master's file-writer MAT files V_LD_mag.mat (its load bus voltage, per unit)
and P_11.mat (its load's active power, MW), read with scipy, hold before and after the 1.5 s switch
the values that the networks give (grid_reference.py: the generated network files solved as the
solver service solves them, with the partitions' arithmetic on top). The run goes to 10.5 s: the
master's writers hand the acquisition frames of 1000 samples (10 s) to the file. The window after
the switch ends before lv3's units change their set-point at 3 s.
Tolerances: P_11 exactly 0.5 before the switch (the default); after it the sum of the eight
slaves' powers, and V_LD_mag on both sides, within 1e-6 relative of the reference (the reference
solves the same networks in double precision). The switch itself must be visible: the two sides
differ by far more than the tolerances.

Scenario "frames": the master's acquisition group (its send block, group 1) reaches its host
console once the console has asked for it (memory for the group, frames of
tavo_grid.ACQ_SAMPLES samples, a free-running trigger, a host-ready per frame): frames come as
client 6 (group index + 6) with command 62, every one of the length its header announces, one
after another through the run. The run's stop time leaves 3 steps after its whole frames: they come in
a last short frame of 3 samples, or the master says why they were not sent.

Usage: tests/integration/grid_physics_test.py SCENARIO [--build DIR]   (DIR: build beside the sources by default;
run with Debian's /usr/bin/python3, the interpreter that has scipy)
"""
import argparse
import os
import re
import sys

try:
    import numpy as np
    import scipy.io
except ImportError as e:  # said at the start of main, after --help
    np = scipy = None
    MISSING = str(e)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "controller"))
sys.path.insert(0, HERE)
import grid_reference  # noqa: E402
import tavo_grid  # noqa: E402
from tavo_procs import Failure, check  # noqa: E402

STOP_TIME = 10.5
# Not a whole number of frames: its last steps make a last short frame.
FRAMES_STOP_TIME = 10.53
SWITCH = 1.5
UNITS_STEP = 3.0
TIMEOUT = 60.0
P_TOLERANCE = 1e-6
V_TOLERANCE = 1e-6


def series(path, name):
    """(time, value) of a file-writer variable: one row (or column) of times, one of values."""
    check(os.path.isfile(path), "no MAT file %s" % path)
    data = scipy.io.loadmat(path)
    check(name in data, "%s holds no variable %s (it holds %s)" % (path, name, sorted(k for k in data if not k.startswith("__"))))
    m = np.asarray(data[name], dtype=float)
    if m.ndim == 2 and m.shape[0] != 2 and m.shape[1] == 2:
        m = m.T
    check(m.ndim == 2 and m.shape[0] == 2 and m.shape[1] > 0, "%s: expected times and values, got shape %s" % (name, m.shape))
    return m[0], m[1]


def window(t, v, lo, hi):
    sel = (t >= lo) & (t <= hi)
    check(sel.any(), "no samples between %g and %g s" % (lo, hi))
    return v[sel]


def within(values, expected, tolerance, what):
    worst = float(np.max(np.abs(values - expected)))
    check(worst <= tolerance * abs(expected), "%s: expected %.9g within %g %%, worst deviation %.3g (values %.9g .. %.9g)"
          % (what, expected, 100 * tolerance, worst, float(np.min(values)), float(np.max(values))))


def s_mat(run, ref):
    run.execute()
    code = run.wait_end(TIMEOUT)
    check(code == 0, "the run failed (%d):\n%s" % (code, run.output()))
    master = os.path.join(run.dir, "node_1")
    tv, v = series(os.path.join(master, "V_LD_mag.mat"), "V_LD_mag")
    tp, p = series(os.path.join(master, "P_11.mat"), "P_11")
    check(min(tp[-1], tv[-1]) >= UNITS_STEP, "the files end at %g and %g s:\n%s" % (tp[-1], tv[-1], run.output()))
    # Before: from the first steps (the slaves' powers arrive one step late) up to the switch.
    within(window(tp, p, 0.1, SWITCH - 0.02), ref["P_before"], 1e-12, "P_11 before the switch")
    within(window(tv, v, 0.1, SWITCH - 0.02), ref["V_before"], V_TOLERANCE, "V_LD_mag before the switch")
    # After: the master takes the slaves' sums from the step at 1.5 s on.
    within(window(tp, p, SWITCH + 0.02, UNITS_STEP - 0.05), ref["P_after"], P_TOLERANCE, "P_11 after the switch")
    within(window(tv, v, SWITCH + 0.02, UNITS_STEP - 0.05), ref["V_after"], V_TOLERANCE, "V_LD_mag after the switch")
    print("grid physics: P_11 %.9g -> %.9g MW, V_LD_mag %.9g -> %.9g pu, as the reference" % (
        ref["P_before"], ref["P_after"], ref["V_before"], ref["V_after"]))


def s_frames(run, ref):
    run.execute(acquire=True)
    code = run.wait_end(TIMEOUT)
    check(code == 0, "the run failed (%d):\n%s" % (code, run.output()))
    console = run.read(os.path.join(run.logs, "console_1.log"))
    check(re.search(r"^reply client=6 cmd=62 ", console, re.M) is not None, "no acquisition frame reached the master's console:\n"
          + console[-3000:] + run.output())
    counts = [int(c) for c in re.findall(r"^frame group=1 count=(\d+) bytes=\d+$", console, re.M)]
    check("longer than announced" not in console, "a frame longer than its header says:\n" + console[-3000:])
    # One frame a host-ready, the next asked when one arrives: the group goes on sending, frame
    # after frame, and every step the master ran is in a frame (but the last steps of a frame the
    # run ended before filling).
    steps = run.report()[0]["steps"]
    first, lost = run.frame_samples()
    check(lost == 0, "%d samples lost between frames:\n%s" % (lost, console[-3000:]))
    # The host asks for the group before the run: its first frame holds the first step.
    check(first == 0, "the first frame started at pass %d:\n%s" % (first, console[-3000:]))
    want = tavo_grid.frames_expected(steps or 0)
    # Every step run is a sample received, but for the last frame's that the run ended before filling.
    received = sum(int(c) for c in re.findall(r"^samples group=1 first=\d+ count=(\d+) gap=\d+$", console, re.M))
    check(received >= (steps or 0) - (tavo_grid.ACQ_SAMPLES - 1) and received >= want * tavo_grid.ACQ_SAMPLES,
          "%d samples received for %d steps:\n%s" % (received, steps, console[-3000:]))
    check(steps == int(round(FRAMES_STOP_TIME / tavo_grid.STEP)), "the master ran %s steps:\n%s" % (steps, run.output()))
    check(counts == list(range(1, len(counts) + 1)) and len(counts) >= want,
          "frames received %s, want %d in a row for %d steps:\n%s" % (counts, want, steps, console[-3000:]))
    # The steps after the whole frames: a last frame of their count, or the master's word why not.
    rest = steps - want * tavo_grid.ACQ_SAMPLES
    held = [int(c) for c in re.findall(r"^samples group=1 first=\d+ count=(\d+) gap=\d+$", console, re.M)]
    unsent = run.last_steps_unsent(1)
    check(rest > 0, "the stop time %g s left no step after the whole frames" % FRAMES_STOP_TIME)
    check((len(counts) == want + 1 and held[-1:] == [rest]) or (len(counts) == want and unsent is not None),
          "the last %d steps: frames of %s samples received, the master said %s:\n%s"
          % (rest, held[-3:], unsent, console[-3000:]))
    failures = tavo_grid.verdict(run, code)
    check(not failures, "the runner failed the run: %s" % failures)
    print("grid physics: %d frames of group 1 reached the master's console, %d whole ones expected; the last %d"
          " steps %s" % (len(counts), want, rest, "in a short frame" if unsent is None else "not sent: %s" % unsent[1]))


def main():
    ap = argparse.ArgumentParser(description="the physics of the whole grid run: mat (the master's MAT files against"
                                             " a reference solve of the networks) or frames (its acquisition frames)")
    ap.add_argument("scenario", choices=["mat", "frames"])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"),
                    help="the build folder (default: build beside the sources)")
    opts = ap.parse_args()
    if scipy is None:
        print("grid physics %s: FAILED: %s (run it with /usr/bin/python3, which has Debian's python3-scipy)"
              % (opts.scenario, MISSING))
        return 1
    ref = grid_reference.reference(os.path.join(opts.build, "models", "zelnet_1_sm_14"))
    # The test must be able to see the switch at all.
    check(abs(ref["P_after"] - ref["P_before"]) > 20 * P_TOLERANCE * ref["P_before"], "reference: no visible switch %s" % ref)
    run = None
    try:
        # Normal priority: the run shares the machine with the rest of the suite.
        env = tavo_grid.ACQ_ENV if opts.scenario == "frames" else None
        stop_time = FRAMES_STOP_TIME if opts.scenario == "frames" else STOP_TIME
        run = tavo_grid.met_run(opts.build, stop_time, TIMEOUT, real_time=False, extra_env=env)
        {"mat": s_mat, "frames": s_frames}[opts.scenario](run, ref)
        run.stop()
        # Every process of the run judged by its end: the node process's status, no sanitizer report.
        faults = run.process_faults()
        check(not faults, "the run's processes: %s" % "; ".join(faults))
        check(not run.pids() and not run.leftovers(), "left behind: %s %s" % (run.pids(), run.leftovers()))
        print("grid physics %s: passed" % opts.scenario)
        return 0
    except Failure as e:
        print("grid physics %s: FAILED: %s" % (opts.scenario, e))
        return 1
    finally:
        if run is not None:
            run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
