#!/usr/bin/env python3
"""The whole grid started by its runner (tavo_grid.py) with one damaged network file in a
partition's folder: a number of the loads table blanked, the count of the network's inputs
emptied, the format's header line gone. Each must fail the grid's start with status 1, the
runner's output naming the file and the line (the lv1 partition's own error), the partitions
never meeting, and no process or run folder left behind. The build's own copy of the file is never touched: the damage is made in the run's
partition folder, after the runner linked it there.

Usage: grid_damaged_files_test.py --build DIR
       grid_damaged_files_test.py --build DIR --inner CASE   (the runner, with the damage made)
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CONTROLLER = os.path.join(HERE, "..", "..", "platform", "controller")
PROGRAM = "zelnet_3_ss_lv1"
FILE = "LV_CP_pf_solver.tavo"


def blank_a_load(lines):
    """The third number of the loads table (its first load's active power), as a blank line."""
    start = lines.index("  loads {\n")
    lines[start + 4] = "\n"
    return start + 5


def empty_input_count(lines):
    at = next(i for i, l in enumerate(lines) if l.strip().startswith("inputCount="))
    lines[at] = "  inputCount=\n"
    return at + 1


def drop_header(lines):
    del lines[0]
    return 1


def stray_last_line(lines):
    """A line after the network's object that is no object, as the file's last line."""
    if not lines[-1].endswith("\n"):
        lines[-1] += "\n"
    lines.append("stray\n")
    return len(lines)


CASES = {"blank-load": blank_a_load, "empty-count": empty_input_count, "no-header": drop_header,
         "stray-last-line": stray_last_line}


def inner(build, case):
    """The runner's main with the file damaged in the partition's own folder of the run."""
    sys.path.insert(0, CONTROLLER)
    import tavo_grid  # noqa: E402

    linked = tavo_grid.GridRun.partition_folder

    def damaged_folder(self, node, program):
        exe = linked(self, node, program)
        if program == PROGRAM:
            path = os.path.join(os.path.dirname(exe), FILE)
            with open(path) as f:
                lines = f.readlines()
            line = CASES[case](lines)
            # The link into the build goes; the run's copy is damaged.
            os.unlink(path)
            with open(path, "w") as f:
                f.writelines(lines)
            print("grid damaged files: %s damaged at line %d (%s)" % (path, line, case), flush=True)
        return exe

    tavo_grid.GridRun.partition_folder = damaged_folder
    sys.argv = [sys.argv[0], "--build", build, "--stop-time", "1", "--normal-priority"]
    return tavo_grid.main()


def processes_in(folder):
    """The pids of processes whose command line or working folder lies in the folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().decode(errors="replace")
            cwd = os.readlink("/proc/%s/cwd" % pid)
        except OSError:
            continue
        if folder in cmd or cwd.startswith(folder):
            found.append(int(pid))
    return found


def outer(build):
    failures = []
    for case in CASES:
        proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--build", build, "--inner", case],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
        out = proc.stdout
        m = re.search(r"grid damaged files: (\S+) damaged at line (\d+)", out)
        why = []
        if m is None:
            why.append("the damage was not made")
        if proc.returncode != 1:
            why.append("the runner ended with status %d" % proc.returncode)
        if "the run succeeded" in out or "grid: the partitions met" in out:
            why.append("the run went on")
        if "Traceback" in out:
            why.append("a traceback")
        if m is not None:
            run_dir = os.path.dirname(os.path.dirname(m.group(1)))
            left = processes_in(run_dir)
            if left:
                why.append("processes left behind: %s" % left)
            if os.path.isdir(run_dir):
                why.append("the run folder %s was left behind" % run_dir)
        if m is not None:
            path, line = m.group(1), m.group(2)
            # The partition's log is part of what the runner prints of a failed start, or lies in the
            # run folder's logs; either way the file and its line are named.
            # The runner prints the failed partition's own lines.
            named = re.search(r"partition 3 \(ss_lv1, pid \d+\): ERROR: +Cannot load %s: error at line %s\b"
                              % (re.escape(FILE), line), out)
            if named is None:
                why.append("no line of the runner names %s and its line %s" % (FILE, line))
        if why:
            failures.append("%s: %s\n%s" % (case, "; ".join(why), out[-3000:]))
        else:
            print("grid damaged files: %s refused (status 1, the file and line %s named)" % (case, m.group(2)))
    if failures:
        print("grid damaged files: FAILED:\n" + "\n\n".join(failures))
        return 1
    print("grid damaged files: passed")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--inner", choices=sorted(CASES))
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    if opts.inner:
        return inner(build, opts.inner)
    return outer(build)


if __name__ == "__main__":
    sys.exit(main())
