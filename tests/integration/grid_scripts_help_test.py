#!/usr/bin/env python3
"""Every script the README names answers --help (and -h) at once with its usage and exits 0, without
building, installing or making a folder: each runs with cmake, ninja, apt-get, sudo and clang
replaced by stand-ins that note any call, from a folder outside the sources, so a script that would
build, install or take "--help" for its build folder is caught. The bench scripts take their build
folder the same way, absolute or relative to the current directory: both name the same folder."""
import os
import stat
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# (the script as the README names it, a word its usage must hold)
SCRIPTS = [
    ("run.sh", "TAVO_GRID_STOP_TIME"),
    ("test.sh", "TAVO_BUILD_DIR"),
    (".ci/run", "TAVO_CI_KEEP_BUILDS"),
    ("scripts/main-job.sh", "TAVO_GRID_MEDIUM"),
    ("bench/loop_latency.sh", "BUILD_DIR"),
    ("bench/grid_pacing.sh", "BUILD_DIR"),
    ("bench/http_keepalive_vs_nginx.sh", "BUILD_DIR"),
    ("tools/run_fuzzers.sh", "FUZZ_SECONDS"),
    ("platform/controller/tavo_grid.py", "--stop-time"),
    ("tests/integration/grid_physics_test.py", "--build"),
    ("tests/integration/grid_machines_test.py", "--build"),
    ("tests/integration/grid_reference.py", "folder"),
    ("bench/grid_pacing.py", "--pacing"),
    ("bench/loop_latency.py", "--seconds"),
]
STAND_INS = ("cmake", "ninja", "apt-get", "sudo", "clang", "clang++", "make")


def main():
    bad = []
    with tempfile.TemporaryDirectory() as root:
        bin_dir = os.path.join(root, "bin")
        os.makedirs(bin_dir)
        calls = os.path.join(root, "calls")
        for name in STAND_INS:
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s $*\" >> %s\nexit 1\n" % (name, calls))
            os.chmod(path, stat.S_IRWXU)
        cwd = os.path.join(root, "elsewhere")
        os.makedirs(cwd)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        for script, word in SCRIPTS:
            path = os.path.join(ROOT, script)
            if not os.access(path, os.X_OK):
                bad.append("%s has no run bit: it does not run as the README shows it" % script)
                continue
            for flag in ("--help", "-h"):
                t0 = time.monotonic()
                try:
                    p = subprocess.run([path, flag], cwd=cwd, env=env, capture_output=True, text=True, timeout=30)
                except subprocess.TimeoutExpired:
                    bad.append("%s %s: no answer within 30 s" % (script, flag))
                    continue
                took = time.monotonic() - t0
                text = p.stdout + p.stderr
                if p.returncode != 0 or "usage" not in text.lower() or word not in text:
                    bad.append("%s %s: status %d, %r (want its usage with %r)" % (script, flag, p.returncode,
                                                                                   text[-400:], word))
                if took > 10:
                    bad.append("%s %s took %.1f s" % (script, flag, took))
        if os.path.exists(calls):
            with open(calls) as f:
                bad.append("a --help built or installed: %s" % f.read().strip().replace("\n", "; "))
        # A build folder without the benchmarks' programs, named absolute and relative to where the
        # script runs: both refusals name that folder, never one joined to the sources.
        build = os.path.join(cwd, "some_build")
        os.makedirs(build)
        for script in ("bench/loop_latency.sh", "bench/grid_pacing.sh"):
            for given in (build, "some_build"):
                p = subprocess.run([os.path.join(ROOT, script), given], cwd=cwd, env=env, capture_output=True,
                                   text=True, timeout=30)
                if p.returncode == 0 or "not built in %s " % build not in p.stderr:
                    bad.append("%s %s: status %d, %r (want it to name %s)" % (script, given, p.returncode,
                                                                             p.stderr[-300:], build))
        os.rmdir(build)
        made = os.listdir(cwd)
        if made:
            bad.append("a --help made %s in the current directory" % made)
    for b in bad:
        print("grid scripts help: FAILED: %s" % b)
    if not bad:
        print("grid scripts help: passed (%d scripts)" % len(SCRIPTS))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
