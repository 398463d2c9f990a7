#!/usr/bin/env python3
"""File-writer groups on a disk that fills: the acquisition test partition runs with its model
folder on a tiny tmpfs (a private mount namespace), filled before it starts, whole or to a few
pages. The first MAT packet the disk refuses is named at once (file and errno) on the partition's
own output, which is not on that disk, and the run fails then, long before its stop time, with a
failure exit status. A file that took some columns keeps every whole one, and the partition says
up to which time; nothing of the run is left behind.

Usage: acquisition_disk_full_test.py --model PATH --console PATH --watchdog PATH
       (root: it mounts a tmpfs; 77, skipped, otherwise)
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_process_test as mp  # noqa: E402

STOP_STEPS = 600  # the stop time in steps of 1 ms: 12 packets of group 26 (50 steps), 15 of group 27
# Unflushed, the packets stayed in the files' 4 KB buffers: the first refusal came at step 201.
FAILED_BY = 150
# A disk that fills late: a packet of group 26 is 50 steps, its file's buffer held 170 more.
LATE_BY = 100
DISK_KB = 64
KEPT = re.compile(r"MAT-file (\S+)/V_LD_mag\.mat keeps the (\d+) whole columns on disk, its samples up to "
                  r"t = (\S+) s")


def mat_columns(path):
    """(rows, columns, last column's first value) of a V4 file written whole, or None."""
    with open(path, "rb") as f:
        raw = f.read()
    if len(raw) < 20:
        return None
    _, rows, columns, _, name = struct.unpack_from("<5i", raw)
    start = 20 + name
    if rows <= 0 or len(raw) != start + 8 * rows * columns:
        return None
    last = struct.unpack_from("<d", raw, start + 8 * rows * (columns - 1))[0] if columns else None
    return rows, columns, last


def run_case(opts, what, free_kb):
    run = mp.Run(opts, "disk_full")
    disk = os.path.join(run.dir, "disk")
    kept_dir = os.path.join(run.dir, "kept")
    os.mkdir(disk, 0o700)
    os.mkdir(kept_dir, 0o700)
    run.log = open(os.path.join(run.dir, "model.log"), "w+")
    try:
        # The filler takes the disk's blocks but `free_kb`; the model's files can still be created.
        # Its MAT files are copied out before the namespace (and its tmpfs) goes.
        fill = ("cat /dev/zero > %s/filler 2>/dev/null" % disk if free_kb == 0 else
                "head -c %d /dev/zero > %s/filler" % ((DISK_KB - free_kb) * 1024, disk))
        script = ("mount --make-rprivate / && mount -t tmpfs -o size=%dk,mode=0700 tmpfs %s || exit 77; %s; "
                  "cd %s && \"$0\" \"$@\"; rc=$?; cp %s/*.mat %s/ 2>/dev/null; exit $rc"
                  % (DISK_KB, disk, fill, disk, disk, kept_dir))
        args = ["%g" % mp.STEP, "1", "1", "0", "1", "2", "127.0.0.1"]
        env = dict(run.env, MODEL_STOP_TIME="%g" % (STOP_STEPS * mp.STEP))
        start = time.monotonic()
        run.proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script, opts.model] + args, cwd=run.dir, env=env,
                                    stdout=run.log, stderr=subprocess.STDOUT)
        try:
            rc = run.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise mp.Failure("the run on a full disk hangs:\n" + mp.log_text(run.log))
        took = time.monotonic() - start
        out = mp.log_text(run.log)
        if rc == 77:
            return None
        mp.check(rc == 1, "exit status %d on a full disk (a signal is negative):\n%s" % (rc, out[-6000:]))
        named = [n for n in ("V_LD_mag.mat", "P_11.mat")
                 if "Cannot write to %s/%s (No space left on device)" % (disk, n) in out]
        mp.check(named, "no line names a file the full disk refused, with its errno:\n" + out[-6000:])
        progress = run.progress()
        mp.check(progress is not None, "no progress of the run:\n" + out[-6000:])
        if not free_kb:
            mp.check(progress["steps"] < FAILED_BY,
                     "the run went on to step %d of %d after its files were refused (found at the close only?):\n%s"
                     % (progress["steps"], STOP_STEPS, out[-6000:]))
        else:
            said = KEPT.search(out)
            mp.check(said is not None, "no line says what V_LD_mag.mat keeps:\n" + out[-6000:])
            columns, until = int(said.group(2)), float(said.group(3))
            mp.check(columns > 0, "no column kept of those written before the disk filled:\n" + out[-6000:])
            got = mat_columns(os.path.join(kept_dir, "V_LD_mag.mat"))
            mp.check(got is not None, "V_LD_mag.mat is not a whole MAT file")
            rows, on_disk, last = got
            mp.check(rows == 3 and on_disk == columns and abs(last - until) < 1e-9,
                     "V_LD_mag.mat holds %d rows, %d columns up to %s; said %d columns up to %s"
                     % (rows, on_disk, last, columns, until))
            mp.check(abs(until - (columns - 1) * mp.STEP) < 1e-9,
                     "the kept samples are not the first ones: %d columns up to t = %s" % (columns, until))
            # The refused packet is the one after the kept columns: the run stops within it.
            mp.check(progress["steps"] - columns < LATE_BY,
                     "the run went on to step %d, %d steps after the last sample its file kept (t = %s s)"
                     % (progress["steps"], progress["steps"] - columns, until))
        run.check_clean()
        return "%s: %s named, the run failed at step %d of %d, %.1f s" % (what, ", ".join(named), progress["steps"],
                                                                          STOP_STEPS, took)
    finally:
        run.cleanup()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    opts.model = os.path.abspath(opts.model)
    opts.console = os.path.abspath(opts.console)
    try:
        for what, free_kb in (("full from the start", 0), ("filled after some columns", 16)):
            said = run_case(opts, what, free_kb)
            if said is None:
                print("SKIP: a private mount namespace needs root")
                return 77
            print("ok   %s" % said)
        print("PASS disk_full")
        return 0
    except mp.Failure as e:
        print("FAIL disk_full: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
