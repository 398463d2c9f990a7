#!/usr/bin/env python3
"""A partition's run-time memory (RT_) or system memory (TV_TR_SYS_) written over with random bytes
while it runs, tried from outside on a real model process: the partition finds it within a few
steps, names the memory and its node on standard error and fails the run.

Usage: damaged_memory_test.py --model PATH --console PATH --watchdog PATH
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_process_test import Run  # noqa: E402
from tavo_procs import Failure, check  # noqa: E402

CASES = [
    # (segment prefix, what the partition must say)
    ("RT_", "the run-time memory /dev/shm/RT_%s of node 1 is damaged"),
    ("TV_TR_SYS_", "the system memory /dev/shm/TV_TR_SYS_%s is damaged"),
]


def damage(run, prefix):
    run.start()
    run.wait_steps(50)
    pid = run.proc.pid
    names = [e for e in os.listdir("/dev/shm") if e.startswith(prefix) and e.endswith("_%d" % pid)]
    check(len(names) == 1, "no single %s segment of the process: %s" % (prefix, os.listdir("/dev/shm")))
    path = os.path.join("/dev/shm", names[0])
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.write(os.urandom(size))
    written = time.monotonic()
    rc = run.wait_exit(timeout=20)
    took = time.monotonic() - written
    out = run.output()
    said = CASES_TEXT[prefix] % names[0][len(prefix):]
    check(rc != 0, "%s: the run ended with success after its memory was damaged:\n%s" % (prefix, out))
    check(said in out, "%s: no line naming the damaged memory (%r):\n%s" % (prefix, said, out))
    check(took < 5.0, "%s: the damage was found only after %.1f s" % (prefix, took))
    print("%s: exit status %d %.3f s after the damage" % (prefix, rc, took))


CASES_TEXT = dict(CASES)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    opts.model = os.path.abspath(opts.model)
    opts.console = os.path.abspath(opts.console)
    for prefix, _ in CASES:
        run = Run(opts, "dm_" + prefix.strip("_").lower())
        try:
            damage(run, prefix)
            run.check_clean()
        except Failure as e:
            print("FAIL: %s" % e)
            return 1
        finally:
            run.cleanup()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
