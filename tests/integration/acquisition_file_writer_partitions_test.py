#!/usr/bin/env python3
"""File-writer groups that span partitions: the acquisition test partition runs as a master and a
slave (nodes 1 and 2, started by the controller stand-in) whose file-writer groups 26, 27 and 28
are each registered in both, so the partitions synchronise them as shared groups. Each partition
writes its own files (named after its node: TAVO_TEST_WRITER_NODE_NAMES); read back with scipy, every file of every partition holds every step that
partition ran (every second one for group 27), in order, its last unfinished packet included.

Usage: acquisition_file_writer_partitions_test.py --controller PATH --registry PATH --model PATH
                                                  --console PATH --watchdog PATH
"""
import argparse
import json
import os
import subprocess
import sys

from controller_run import ControllerRun  # noqa: E402
from tavo_procs import Failure, check  # noqa: E402

NODES = [1, 2]
# 350 steps of 1 ms: packets of 50 end whole, of 20 (every second step) and 1000 do not; 1100
# steps: one packet of 1000 and a tenth.
STOP_TIMES = (0.35, 1.1)
# The files of the groups, their variable and the steps between two of their samples.
FILES = [("V_LD_mag.mat", "V_LD_mag", 1), ("P_11.mat", "P_11", 2), ("W_1000.mat", "W_1000", 1)]
READ_MAT = """
import json, sys, scipy.io
m = scipy.io.loadmat(sys.argv[1])[sys.argv[2]]
print(json.dumps(m.tolist()))
"""


def read_mat(path, var):
    r = subprocess.run(["/usr/bin/python3", "-c", READ_MAT, path, var], capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "scipy could not read %s: %s" % (path, r.stderr[-2000:]))
    return json.loads(r.stdout)


def check_file(path, var, steps, skip):
    """Every `skip`-th of the `steps` a partition ran is one column: time k ms, output and state k."""
    rows = read_mat(path, var)
    t, values = rows[0], rows[-1]
    want = list(range(0, steps, skip))
    check(len(t) == len(want), "%s holds %d columns, the partition took %d samples" % (path, len(t), len(want)))
    check(values == want, "%s: the values are not the steps sampled: %r ... %r" % (path, values[:5], values[-5:]))
    check(all(abs(a - 0.001 * b) < 1e-9 for a, b in zip(t, values)), "%s: the time row is not the steps' time" % path)


def main():
    ap = argparse.ArgumentParser()
    for name in ("controller", "registry", "model", "console", "watchdog"):
        ap.add_argument("--" + name, required=True)
    opts = ap.parse_args()
    for name in ("controller", "registry", "model", "console", "watchdog"):
        setattr(opts, name, os.path.abspath(getattr(opts, name)))
    for stop_time in STOP_TIMES:
        if one_run(opts, stop_time) != 0:
            return 1
    return 0


def one_run(opts, stop_time):
    run = ControllerRun(opts, NODES, "tavo_acq_partitions_", "iap_%d" % os.getpid(),
                        env={"MODEL_STOP_TIME": str(stop_time), "TAVO_TEST_WRITER_NODE_NAMES": "1"}, medium="shm")
    try:
        run.wait_for("the meeting", lambda: "partitions met" in run.read("controller.log"))
        run.command("execute")
        run.wait_for("the end of the run", lambda: run.ctl.poll() is not None, timeout=90)
        out = run.output()
        check(run.ctl.returncode == 0, "the controller reported a failure (%d):\n%s" % (run.ctl.returncode, out))
        want = int(round(stop_time * 1000))
        steps = {n: run.steps(n) for n in NODES}
        check(all(s is not None and s >= want for s in steps.values()),
              "the partitions ran %s steps, %d wanted:\n%s" % (steps, want, out))
        for node in NODES:
            for name, var, skip in FILES:
                check_file(os.path.join(run.dir, "n%d_%s" % (node, name)), var, steps[node], skip)
        print("acquisition file writers across partitions, stop time %g s: passed (%s steps)" % (stop_time, steps))
        return 0
    except Failure as e:
        print("acquisition file writers across partitions, stop time %g s: FAILED: %s" % (stop_time, e))
        return 1
    finally:
        run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
