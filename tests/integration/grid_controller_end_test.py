#!/usr/bin/env python3
"""The controller stand-in's end of a run, with plain processes in place of partitions: once one
partition has ended well, the others end by themselves (their last frames and prints reach their
consoles), a later failure among them still fails the run, and one that does not end within the
grace is stopped; a partition that ends well without its loop having reported the end of its run
fails it."""
import io
import os
import struct
import subprocess
import sys
import tempfile
import time
from contextlib import redirect_stdout

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_controller  # noqa: E402


def controller(scripts):
    """A controller whose partitions at nodes 1, 2, ... run the shell scripts given."""
    ctl = tavo_controller.Controller.__new__(tavo_controller.Controller)
    ctl.nodes = list(range(1, len(scripts) + 1))
    ctl.parts = {}
    ctl.reported = set()
    for n, script in zip(ctl.nodes, scripts):
        p = tavo_controller.Partition(n, n == 1)
        p.program = ("ss_%d" % n, "/bin/sh")
        p.proc = subprocess.Popen(["/bin/sh", "-c", script])
        ctl.parts[n] = p
    return ctl


def run_time_memory(folder, steps, over):
    """A descriptor on a stand-in of a partition's run-time memory: its step counter and reset flag."""
    path = os.path.join(folder, "rt_%d_%d" % (steps, over))
    with open(path, "wb") as f:
        f.write(b"\0" * (tavo_controller.RT_RESET_FLAG + 4))
        f.seek(tavo_controller.RT_NB_CYCLE)
        f.write(struct.pack("<d", steps))
        f.seek(tavo_controller.RT_RESET_FLAG)
        f.write(struct.pack("<i", 1 if over else 0))
    return os.open(path, os.O_RDONLY)


def early_end_cases():
    """A partition that ends with status 0 without its loop having reported the end of its run (its
    run-time memory's reset flag clear) left the run half-way: the run fails, naming it and its step."""
    bad = []
    tavo_controller.END_GRACE = 1.0
    # (the first partition's run-time memory: steps, reset flag; the result; the line wanted)
    for steps, over, want, line in [
        (300, True, 0, "partition 1 (ss_1, pid %d) finished (exit status 0); ending the others"),
        (113, False, 1, "partition 1 (pid %d) ended (exit status 0 at step 113, the end of its run not reported);"
                        " stopping the others"),
    ]:
        with tempfile.TemporaryDirectory() as folder:
            ctl = controller(["exit 0", "exec sleep 30"])
            ctl.parts[1].rt_fd = run_time_memory(folder, steps, over)
            ctl.parts[1].proc.wait()
            out = io.StringIO()
            with redirect_stdout(out):
                got = ctl.ended([1])
            os.close(ctl.parts[1].rt_fd)
            for p in ctl.parts.values():
                if p.proc.poll() is None:
                    p.proc.kill()
                    p.proc.wait()
            line = line % ctl.parts[1].proc.pid
            if got != want or line not in out.getvalue():
                bad.append("steps %d, over %s: result %d (want %d), %r, want %r" % (steps, over, got, want, out.getvalue(), line))
    return bad


def main():
    bad = []
    # (the others' scripts, the run's result, each other's exit status, the longest the end may take)
    cases = [
        (["sleep 0.4; exit 0", "sleep 0.2; exit 0"], 0, [0, 0], 2.5),
        (["sleep 0.3; exit 3"], 1, [3], 2.5),
        (["trap '' TERM; exec sleep 30"], 1, [-9], 8.0),
        (["exec sleep 30"], 0, [-15], 5.0),
    ]
    # A short grace keeps the last two cases quick; the first two end well within it.
    tavo_controller.END_GRACE = 1.0
    for others, want, statuses, bound in cases:
        ctl = controller(["exit 0"] + others)
        first = ctl.parts[1].proc
        first.wait()
        t0 = time.monotonic()
        got = ctl.ended([1])
        took = time.monotonic() - t0
        codes = [ctl.parts[n].proc.returncode for n in ctl.nodes[1:]]
        if got != want or codes != statuses or took > bound:
            bad.append("%s: result %d (want %d), statuses %s (want %s), %.2f s" % (others, got, want, codes,
                                                                                  statuses, took))
        for p in ctl.parts.values():
            if p.proc.poll() is None:
                p.proc.kill()
                p.proc.wait()
    bad += early_end_cases()
    for b in bad:
        print("FAILED: %s" % b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
