#!/usr/bin/env python3
"""Runs the test partition with monitoring on and checks the printed log of the last steps against
the loop's own step counter: at pause and at reset, the ring's steps are the last steps run, in
order, each with its probe lines in the printed format.

Usage: monitoring_process_test.py SCENARIO --model PATH --console PATH --watchdog PATH
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_process_test as mpt  # noqa: E402

check = mpt.check
HEADER = re.compile(r"========== Step \[(\d+)\] ==========")
PROBE = re.compile(r"(Sync Handler Jitter|Total Step Size|Total idle):\n\t\tstart = \d+\.\d{9}, "
                   r"stop = \d+\.\d{9}, duration = -?\d+\.\d{3}")
LOGSTEP = 5


def ring_blocks(text):
    """The step numbers of each printed ring, in print order."""
    steps = [int(m.group(1)) for m in HEADER.finditer(text)]
    return [steps[i:i + LOGSTEP] for i in range(0, len(steps), LOGSTEP)]


def step_texts(text):
    """(step, text up to the next header) for each printed step."""
    heads = list(HEADER.finditer(text))
    return [(int(m.group(1)), text[m.end():heads[i + 1].start() if i + 1 < len(heads) else len(text)])
            for i, m in enumerate(heads)]


def s_monitoring_log_at_pause_and_reset(run):
    run.start(extra_env={"MONITORING": "ON", "MONITORING_DISPLAY": "ALL",
                         "MONITORING_LOGSTEP": str(LOGSTEP), "MONITORING_DISPLAY_MODE": "3"})
    held = mpt.pause_and_hold(run)
    time.sleep(0.3)
    out = run.output()
    check("Monitoring is enabled" in out, "monitoring not on:\n" + out)
    blocks = ring_blocks(out)
    check(len(blocks) == 1 and len(blocks[0]) == LOGSTEP, "one ring of %d steps expected at pause, got %s"
          % (LOGSTEP, blocks))
    ring = blocks[0]
    check(ring == list(range(ring[0], ring[0] + LOGSTEP)), "ring steps not consecutive: %s" % ring)
    # The last record closed before the pause is the step the counter had reached then.
    check(held - 2 <= ring[-1] <= held, "last logged step %d, counter held at %d" % (ring[-1], held))
    # The loop stamps these two at every step; "Total idle" only where the step did not overrun (a
    # sanitizer build overruns often), so it is not asked of each step.
    for step, block in step_texts(out):
        names = set(PROBE.findall(block))
        check({"Sync Handler Jitter", "Total Step Size"} <= names,
              "step %d lacks probe lines in the printed format (has %s):\n%s" % (step, sorted(names), out))
    check(out.count("\tmin = ") > 0, "no statistics line:\n" + out)
    check(out.count(" Number of Overruns: ") == LOGSTEP, "overrun lines:\n" + out)
    mpt.finish_with_reset(run)
    blocks = ring_blocks(run.output())
    check(len(blocks) == 2 and blocks[1] == ring, "the reset prints the same ring again: %s" % blocks)


SCENARIOS = {k[2:]: v for k, v in globals().items() if k.startswith("s_")}

if __name__ == "__main__":
    mpt.SCENARIOS.clear()
    mpt.SCENARIOS.update(SCENARIOS)
    sys.exit(mpt.main())
