#!/usr/bin/env python3
"""File-writer groups on a disk that is full: the acquisition test partition runs with its model
folder on a tiny tmpfs (a private mount namespace), filled up before it starts. Its MAT packets
cannot be written: the first one is named at once (file and errno) on the partition's own output,
which is not on that disk, and the run fails then, long before its stop time, with a failure exit
status; nothing of the run is left behind.

Usage: acquisition_disk_full_test.py --model PATH --console PATH --watchdog PATH
       (root: it mounts a tmpfs; 77, skipped, otherwise)
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_process_test as mp  # noqa: E402

STOP_STEPS = 400  # the stop time in steps of 1 ms: 8 packets of group 26, 10 of group 27
# The first packets (group 27's at step 40, group 26's at step 50) are refused: the run stops
# within a few steps of them. Unflushed, the packets stay in the files' buffers until the close.
FAILED_BY = 150


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    opts.model = os.path.abspath(opts.model)
    opts.console = os.path.abspath(opts.console)
    run = mp.Run(opts, "disk_full")
    disk = os.path.join(run.dir, "disk")
    os.mkdir(disk, 0o700)
    log = open(os.path.join(run.dir, "model.log"), "w+")
    run.log = log
    try:
        # The filler takes every block the tmpfs has; the model's files can still be created.
        script = ("mount --make-rprivate / && mount -t tmpfs -o size=64k,mode=0700 tmpfs %s || exit 77; "
                  "cat /dev/zero > %s/filler 2>/dev/null; cd %s && exec \"$0\" \"$@\"" % (disk, disk, disk))
        args = ["%g" % mp.STEP, "1", "1", "0", "1", "2", "127.0.0.1"]
        env = dict(run.env, MODEL_STOP_TIME="%g" % (STOP_STEPS * mp.STEP))
        start = time.monotonic()
        run.proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script, opts.model] + args, cwd=run.dir, env=env,
                                    stdout=log, stderr=subprocess.STDOUT)
        try:
            rc = run.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise mp.Failure("the run on a full disk hangs:\n" + mp.log_text(log))
        took = time.monotonic() - start
        out = mp.log_text(log)
        if rc == 77:
            print("SKIP: a private mount namespace needs root")
            return 77
        mp.check(rc == 1, "exit status %d on a full disk (a signal is negative):\n%s" % (rc, out[-6000:]))
        named = [n for n in ("V_LD_mag.mat", "P_11.mat")
                 if "Cannot write to %s/%s (No space left on device)" % (disk, n) in out]
        mp.check(named, "no line names a file the full disk refused, with its errno:\n" + out[-6000:])
        progress = run.progress()
        mp.check(progress is not None, "no progress of the run:\n" + out[-6000:])
        mp.check(progress["steps"] < FAILED_BY,
                 "the run went on to step %d of %d after its files were refused (found at the close only?):\n%s"
                 % (progress["steps"], STOP_STEPS, out[-6000:]))
        run.check_clean()
        print("PASS disk_full (%s named, the run failed at step %d of %d, %.1f s)"
              % (", ".join(named), progress["steps"], STOP_STEPS, took))
        return 0
    except mp.Failure as e:
        print("FAIL disk_full: %s" % e)
        return 1
    finally:
        run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
