#!/usr/bin/env python3
"""The main job's runner on a disk that fills while the grid runs: the run folder's file system (a
small tmpfs over the build's grid_runs, in a private mount namespace) is filled up once the
partitions have met. The partitions' logs, the consoles' logs and the MAT files are cut then, and
the runner must fail the run when the disk fills, not at the run's end (20 s of model time later),
with status 1, a final FAILED line naming the full disk of the run folder, no traceback, and
nothing of the run left running. The runner reads every process's output through pipes and writes
the logs as copies: a copy the disk refused is named (file and errno), a partition's line that it
could not write a file is repeated as it comes, and the report of the steps run until the stop
still gives every partition's steps, which the copies on the disk (the run folder is kept) no
longer hold.

Usage: grid_run_folder_full_test.py --build DIR   (root: it mounts a tmpfs; 77, skipped, otherwise)
"""
import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "controller"))
import tavo_grid  # noqa: E402
from grid_runner_process import RunnerProcess  # noqa: E402


STOP_TIME = 20
# Seconds from the fill to the runner's end: the run stopped and cleaned up, long before its end.
FOUND_WITHIN = 12


def folder_bytes(build):
    """What the runner copies into a run folder (a tmpfs takes no hard link into the build)."""
    total = 0
    for _, _, program in tavo_grid.GRID:
        src = os.path.join(build, "models", program)
        for name in os.listdir(src):
            path = os.path.join(src, name)
            if os.path.isfile(path) and not name.endswith(tavo_grid.RUN_OUTPUTS):
                total += os.path.getsize(path)
    return total


def fill(folder):
    """Writes a file in `folder` until its file system refuses more."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        page = b"\0" * (1 << 16)
        while True:
            try:
                if f.write(page) < len(page):
                    break
            except OSError:
                break
    small = b"\0" * 512
    with open(os.path.join(folder, "filler2"), "wb", buffering=0) as f:
        while True:
            try:
                if f.write(small) < len(small):
                    break
            except OSError:
                break


# A row of the timing report: node, steps, samples (the monitored steps it was made from).
REPORT_ROW = re.compile(r"^(\d+)\s+\S+\s+\S+\s+(\d+|n/a)\s.*\s(\d+)$", re.M)


def figures_from_output(text, refused):
    """Checks the report of the steps run until the stop: every partition's steps are given and the
    master ran some, and at least one partition's report holds monitored steps that the copy of its
    log on the disk lacks (the partitions print them at their end, into a full disk). The logs so cut."""
    rows = {node: (steps, int(samples)) for node, steps, samples in REPORT_ROW.findall(text)}
    want = {str(n) for n, _, _ in tavo_grid.GRID}
    if set(rows) != want or any(steps == "n/a" for steps, _ in rows.values()) or int(rows["1"][0]) == 0:
        raise AssertionError("the report does not give every partition's steps: %s\n%s" % (rows, text[-4000:]))
    cut = []
    for path in refused:
        m = re.fullmatch(r".*/node_(\d+)\.log", path)
        if m and m.group(1) in rows:
            with open(path, errors="replace") as f:
                if len(tavo_grid.GridRun.step_times(f.read())) < rows[m.group(1)][1]:
                    cut.append(os.path.basename(path))
    if not cut:
        raise AssertionError("no partition's log copy is cut: the full disk refused only %s\n%s" % (refused, text[-4000:]))
    return cut


def inside(build):
    """In the private mount namespace: the runs' folder on a small tmpfs, the run, the fill."""
    runs = os.path.join(build, "grid_runs")
    os.makedirs(runs, exist_ok=True)
    size = folder_bytes(build) + (24 << 20)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs", runs]).returncode != 0:
        print("grid run folder full: cannot mount a tmpfs; skipped")
        return 77
    out_path = os.path.join("/dev/shm", "grid_run_folder_full_%d.out" % os.getpid())
    # Kept on the tmpfs, which goes at the end: the copies are looked at after the run.
    os.environ["TAVO_GRID_KEEP"] = "1"
    try:
        with RunnerProcess(build, out_path, STOP_TIME) as run:
            try:
                run.wait_started()
                time.sleep(0.5)
                fill(runs)
                filled = time.monotonic()
                rc = run.wait_end(90, "the full disk")
                took = time.monotonic() - filled
                t = run.text()
                if took > FOUND_WITHIN:
                    raise AssertionError("the full disk failed the run %.1f s after it filled (a run of %g s):\n%s"
                                         % (took, STOP_TIME, t[-4000:]))
                if rc != 1:
                    raise AssertionError("the runner ended with status %d on a full disk:\n%s" % (rc, t[-4000:]))
                if "Traceback" in t:
                    raise AssertionError("a traceback:\n" + t[-4000:])
                final = run.final()
                if not any(re.search(r"the disk of the run folder \S+ takes no more data \(No space left on device\)", l)
                           for l in final):
                    raise AssertionError("the final lines do not name the full disk: %s\n%s" % (final, t[-4000:]))
                if "the run succeeded" in t:
                    raise AssertionError("success said:\n" + t[-4000:])
                if not re.search(r"^grid: nothing left behind$", t, re.M):
                    raise AssertionError("left behind:\n" + t[-4000:])
                refused = re.findall(r"^grid: cannot write the log (\S+): No space left on device", t, re.M)
                if not refused:
                    raise AssertionError("no log copy the full disk refused is named:\n" + t[-4000:])
                # A partition's own word that it could not write, repeated as it came (not only in the verdict).
                if not re.search(r"^grid: node \d+: .*Cannot (?:write to|open file) .*\(No space left on device\)", t, re.M):
                    raise AssertionError("no partition's failed write is repeated as it came:\n" + t[-4000:])
                cut = figures_from_output(t, refused)
                print("grid run folder full: passed in %.1f s (%s; the copies of %s lack steps reported)"
                      % (took, final[-1], ", ".join(cut)))
                return 0
            except AssertionError as e:
                print("grid run folder full: FAILED: %s" % e)
                return 1
    finally:
        subprocess.run(["umount", "-l", runs])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--inside", action="store_true")
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    if opts.inside:
        return inside(build)
    if os.geteuid() != 0:
        print("grid run folder full: needs root (a tmpfs in a private mount namespace); skipped")
        return 77
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                           "--build", build, "--inside"]).returncode


if __name__ == "__main__":
    sys.exit(main())
