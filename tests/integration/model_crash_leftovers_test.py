#!/usr/bin/env python3
"""A model killed with SIGKILL leaves its rates memory (MRATE_*) and its per-process segments: the
next start of any other model removes them at once, judged by whether their holder lives, not by
their age. Real processes: the minimal test partition, run in auto-run mode.

Usage: model_crash_leftovers_test.py --model PATH --console PATH --watchdog PATH
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_process_test import Run, STEP  # noqa: E402
from tavo_procs import Failure, check, free_port, log_text  # noqa: E402


def crashed_model_leftovers_go_with_the_next_start(run):
    run.start()
    run.wait_steps(20)
    dead = run.proc.pid
    before = run.leftovers()
    rates = [e for e in before if e.startswith("MRATE_")]
    check(rates, "the model made no rates memory (%s)" % before)
    run.proc.kill()
    run.wait_exit()
    # Another model, started at once (its rates memory is well under a few seconds old).
    env = dict(run.env)
    env.update({"TAVO_TEST_MODEL_NAME": "other%s_1_sm_test" % run.base,
                "TAVO_TEST_MODEL_OUT": os.path.join(run.dir, "other.txt"),
                "TAVO_HOST_RECV_PORT": str(free_port()), "TAVO_HOST_SEND_PORT": str(free_port()),
                "MODEL_STOP_TIME": "0.05"})
    log = open(os.path.join(run.dir, "other.log"), "w+")
    other = subprocess.Popen([run.opts.model, "%g" % STEP, "1", "1", "0", "1", "2", "127.0.0.1"], cwd=run.dir,
                             env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        rc = other.wait(timeout=60)
    except subprocess.TimeoutExpired:
        other.kill()
        other.wait()
        raise Failure("the other model hangs:\n" + log_text(log))
    check(rc == 0, "the other model failed, rc %d:\n%s" % (rc, log_text(log)))
    left = [e for e in os.listdir("/dev/shm") if e in before]
    check(not left, "what the killed model (pid %d) left is kept by the next start: %s" % (dead, left))
    log.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    opts.model = os.path.abspath(opts.model)
    opts.console = os.path.abspath(opts.console)
    run = Run(opts, "crash_leftovers")
    try:
        crashed_model_leftovers_go_with_the_next_start(run)
        run.check_clean()
        print("PASS")
        return 0
    except Failure as e:
        print("FAIL: %s" % e)
        print("---- model output ----\n" + run.output())
        return 1
    finally:
        run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
