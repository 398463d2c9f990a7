#!/usr/bin/env python3
"""The main job's interactive mode driven through a pipe, as a user at its prompt would: run, pause,
one step, resume, the latest acquired values by signal name, the signals by group, the parameters
with their values, set a parameter by its name, stop. The master's mode lines must follow the
commands (one step from a pause at step N reaches step N + 1, and the run resumes at step N + 2), a
command that does not apply (a pause while paused, a resume or a step while running) is told as the
master's word, the values must be those of the last sample of a frame before the pause, named in
the group's order or as asked (the active power is its default before the switch), a file writer's
group must answer its signal's current value read from the master, the master must apply the
parameter and "params" show the value the master holds, a wrong name, count or number must be
refused by name,
the speed figures must leave the time paused out, the stop must end the run within a bound, and
nothing of the run may be left. A run started from the prompt whose partitions are
ended from outside long before its stop time, with no stop typed, must fail; one started by a step
and a resume (no "run") must have every step in a frame.

Usage: grid_interactive_test.py --build DIR
"""
import argparse
import math
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from grid_runner_process import RUNNER, stop_runner  # noqa: E402
import tavo_grid  # noqa: E402


class Session:
    def __init__(self, build, options=()):
        self.proc = subprocess.Popen([sys.executable, RUNNER, "--build", build, "--interactive", "--stop-time", "60",
                                      "--normal-priority"] + list(options), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.text = ""
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            chunk = self.proc.stdout.read(1)
            if not chunk:
                self.lines.put(None)
                return
            self.lines.put(chunk)

    def wait(self, pattern, timeout, after=0):
        """The first match of `pattern` in the output past offset `after`, waiting up to `timeout` s."""
        end = time.monotonic() + timeout
        while True:
            m = re.compile(pattern, re.M).search(self.text, after)
            if m:
                return m
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r within %g s:\n%s" % (pattern, timeout, self.text[-6000:]))
            try:
                c = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if c is None:
                raise AssertionError("the runner ended before %r:\n%s" % (pattern, self.text[-6000:]))
            self.text += c
            while not self.lines.empty():
                c = self.lines.get()
                if c is None:
                    self.lines.put(None)
                    break
                self.text += c

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def run_then_pause(self, running_s):
        """From the prompt: run, and pause `running_s` s after the master runs; the step it paused
        at and where that line ends in the output."""
        at = self.wait(r"the run waits for your commands", 60).end()
        at = self.wait(r"grid> ", 10, at).end()
        self.send("run")
        at = self.wait(r"master: RUN mode at step 1$", 30, at).end()
        time.sleep(running_s)
        self.send("pause")
        m = self.wait(r"master: PAUSE mode at step ([1-9]\d*)$", 30, at)
        return int(m.group(1)), m.end()

    def end(self):
        stop_runner(self.proc)


VALUES = re.compile(r"^(?:grid> )*values of group 1 at pass (\d+) \(t = [0-9.e+-]+ s\): Out4=(\S+) ActivePower=(\S+)"
                    r" ReactivePower=(\S+)$", re.M)


def latest_values(s, paused, at):
    """Asks "values" until a frame has come (the pause may come before the first frame is full)."""
    for _ in range(50):
        s.send("values")
        m = s.wait(r"values of group 1 at pass .*$|values: no frame of group 1 .*$", 10, at)
        at = m.end()
        v = VALUES.match(m.group(0))
        if v is None:
            assert "no frame" in m.group(0), "values answered %r" % m.group(0)
            s.send("step")
            time.sleep(0.2)
            paused += 1
            continue
        got = {"pass": int(v.group(1)), "Out4": float(v.group(2)), "ActivePower": float(v.group(3)),
               "ReactivePower": float(v.group(4)), "end": at, "paused": paused}
        assert got["pass"] <= paused + 1, "values of pass %d while paused at step %d" % (got["pass"], paused)
        assert (got["pass"] + 1) % 50 == 0, "not the last sample of a frame of 50: pass %d" % got["pass"]
        if got["pass"] < 150:
            assert got["ActivePower"] == 3.5, "ActivePower before the switch: %r" % got
        assert 0.95 <= got["Out4"] <= 1.05, "the load bus voltage is not near 1 per unit: %r" % got
        return got
    raise AssertionError("no frame of group 1 after 50 steps:\n" + s.text[-4000:])


def ended_by_itself(build):
    """A run started from the prompt whose partitions are ended from outside (SIGTERM: each takes
    its orderly stop) long before the stop time, with no stop typed: the run is short of its stop
    time and must fail, not succeed."""
    s = Session(build)
    try:
        at = s.wait(r"the run waits for your commands", 60).end()
        pids = [int(p.split(":")[1]) for p in s.wait(r"^tavo_controller: pids: ([0-9: ]+)$", 10).group(1).split()]
        at = s.wait(r"grid> ", 10, at).end()
        s.send("run")
        at = s.wait(r"master: RUN mode at step 1$", 30, at).end()
        time.sleep(0.5)
        for pid in pids:
            os.kill(pid, signal.SIGTERM)
        at = s.wait(r"the run ended", 60, at).end()
        s.wait(r"nothing left behind|left behind:", 30, at)
        s.proc.stdin.close()
        rc = s.proc.wait(30)
        # The rest of its output, to its end.
        for c in iter(lambda: s.lines.get(timeout=30), None):
            s.text += c
        final = [l for l in s.text.splitlines() if l.startswith("grid: FAILED: ")]
        assert rc == 1 and "the run succeeded" not in s.text, (
            "a run ended from outside early ended with status %d:\n%s" % (rc, s.text[-4000:]))
        assert final, "no FAILED line:\n" + s.text[-4000:]
        return final[-1]
    finally:
        s.end()


def started_by_step(build):
    """A run whose first commands are a step and a resume, not "run": the acquisition is asked for
    before the first step, so every step is in a frame and the run, stopped at the prompt, succeeds."""
    s = Session(build)
    try:
        at = s.wait(r"the run waits for your commands", 60).end()
        at = s.wait(r"grid> ", 10, at).end()
        s.send("step")
        time.sleep(0.5)
        s.send("resume")
        at = s.wait(r"master: RUN mode at step \d+$", 30, at).end()
        time.sleep(1.2)
        s.send("stop")
        s.wait(r"nothing left behind|left behind:", 30, at)
        s.proc.stdin.close()
        rc = s.proc.wait(30)
        for c in iter(lambda: s.lines.get(timeout=30), None):
            s.text += c
        line = re.search(r"^grid: acquisition: .*$", s.text, re.M)
        assert rc == 0 and line and " from pass 0, 0 samples lost" in line.group(0), (
            "a run started by a step and a resume ended with status %d:\n%s" % (rc, s.text[-4000:]))
        return line.group(0)
    finally:
        s.end()


def every_core_a_partition():
    """Whether the grid's partitions would hold every core this test may use (core 0 is left to the
    other threads when it is among them): the placement then shields every partition's cores, and a
    shielded partition prints nothing while it runs (its parameter and step-time lines among them),
    which is what this test reads."""
    allowed = os.sched_getaffinity(0)
    return len(allowed) == 1 or (0 not in allowed and len(allowed) <= len(tavo_grid.GRID))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    opts = ap.parse_args()
    if every_core_a_partition():
        print("grid interactive: skipped: the %d partitions would hold every core this test may use (%s), so they"
              " would run shielded and print nothing while they run" % (len(tavo_grid.GRID), sorted(os.sched_getaffinity(0))))
        return 77
    try:
        early = ended_by_itself(opts.build)
        stepped = started_by_step(opts.build)
    except AssertionError as e:
        print("grid interactive: FAILED: %s" % e)
        return 1
    s = Session(opts.build)
    try:
        paused, at = s.run_then_pause(1.0)
        # The latest values of group 1 by signal name: before the switch at 1.5 s the active power
        # is the default, 3.5, exactly, and the frame's last sample is at most the pause's step.
        first = latest_values(s, paused, at)
        at, paused = first["end"], first["paused"]
        # Signals by name, and the groups' signals listed.
        s.send("values ReactivePower Out4")
        at = s.wait(r"values of group 1 at pass \d+ \(t = [0-9.e+-]+ s\): ReactivePower=\S+ Out4=\S+$", 10, at).end()
        s.send("signals")
        at = s.wait(r"group 1 \(sent to the host, frames of 50 samples\): Out4 ActivePower ReactivePower$", 10, at).end()
        at = s.wait(r"file writer P_11.mat \(variable P_11, in .*\): ActivePower$", 10, at).end()
        # The parameters with their current values, read from the master.
        s.send("params DefaultActivePower DefaultReactivePower")
        at = s.wait(r"DefaultActivePower = 3.5$", 10, at).end()
        at = s.wait(r"DefaultReactivePower = 1.8$", 10, at).end()
        # A pause of a paused run does not apply: the master's word is told.
        s.send("pause")
        at = s.wait(r"master: pause: the run is already paused$", 30, at).end()
        # Paused longer than the stall time: a pause is not a stuck run.
        time.sleep(2.0)
        s.send("step")
        m = s.wait(r"master: SINGLE STEP mode: one step taken, now at step (\d+)$", 30, at)
        assert int(m.group(1)) == paused + 1, "one step from the pause at %d reached step %s:\n%s" % (
            paused, m.group(1), s.text[-4000:])
        at = m.end()
        s.send("resume")
        m = s.wait(r"master: RUN mode at step (\d+)$", 30, at)
        assert int(m.group(1)) == paused + 2, "one step from the pause at %d, then resumed at %s:\n%s" % (
            paused, m.group(1), s.text[-4000:])
        at = m.end()
        # Neither a resume nor a step applies to a running run.
        s.send("resume")
        at = s.wait(r"master: resume: the run is not paused$", 30, at).end()
        s.send("step")
        at = s.wait(r"master: step: the run is not paused", 30, at).end()
        # Any group of the master: a group it has not is refused naming those it has; a file writer's
        # group (not sent to the host) answers its signal's current value, read from the master.
        s.send("values 99")
        m = s.wait(r"values: the master has no acquisition group 99 \(its groups: 1 \(sent to the host\), .*$", 10, at)
        at = m.end()
        writer = re.search(r"(\d+) \(file writer P_11\.mat", m.group(0))
        assert writer and writer.group(1) != "1", "the file writer's own group is not named: %r" % m.group(0)
        s.send("values %s" % writer.group(1))
        m = s.wait(r"values of group %s \(file writer P_11\.mat \(variable P_11\)\), the master's current values:"
                   r" ActivePower=(\S+)$" % writer.group(1), 10, at)
        assert math.isfinite(float(m.group(1))) and float(m.group(1)) > 0, "the active power read: %r" % m.group(0)
        at = m.end()
        # A parameter of the master by its name, through a parameter request; the master applies it.
        s.send("set DefaultActivePower 4.25")
        # A master whose cores are all shielded (the partitions hold every core this test may use)
        # says nothing while it runs: the runner then reads the value back.
        at = s.wait(r"master: 1 parameter\(s\) updated at step \d+|master: the change is in: DefaultActivePower = 4.25,"
                    r" read from it", 30, at).end()
        # The value the master holds now, read from it.
        s.send("params DefaultActivePower")
        at = s.wait(r"DefaultActivePower = 4.25$", 10, at).end()
        s.send("set NoSuchParameter 1")
        at = s.wait(r"the master has no parameter 'NoSuchParameter'", 10, at).end()
        s.send("set DefaultActivePower 1 2")
        at = s.wait(r"set DefaultActivePower: 1 value\(s\) wanted, 2 given", 10, at).end()
        s.send("set DefaultActivePower 1e999")
        at = s.wait(r"set DefaultActivePower: 1e999 is not a finite number", 10, at).end()
        s.send("nonsense")
        at = s.wait(r"unknown command 'nonsense'", 10, at).end()
        # Typed ahead: the resume waits for the pause to take effect, so the run goes on.
        s.send("pause")
        s.send("resume")
        at = s.wait(r"master: PAUSE mode at step \d+$", 30, at).end()
        at = s.wait(r"master: RUN mode at step \d+$", 30, at).end()
        s.send("stop")
        stopped = time.monotonic()
        at = s.wait(r"the run ended", 20, at).end()
        at = s.wait(r"nothing left behind|left behind:", 20, at).end()
        went = s.wait(r"the run went [\d.]+ times real time \(([\d.]+) s of model time.*; ([\d.]+) s paused left out\)",
                      20, at)
        steps = s.wait(r"its steps went ([\d.]+) times real time", 20, went.end())
        s.proc.stdin.close()
        s.proc.wait(30)
        took = time.monotonic() - stopped
        assert took < 20, "the stop took %.1f s" % took
        assert "failure:" not in s.text and "is stuck" not in s.text, "a driven run failed:\n" + s.text[-4000:]
        assert "nothing left behind" in s.text, "left behind:\n" + s.text[-4000:]
        # A run stopped short of its stop time: the speed is of the model time the master ran.
        row = re.search(r"^1\s+sm_14\s+\S+\s+(\d+)\s", s.text, re.M)
        assert row and went and abs(float(went.group(1)) - int(row.group(1)) * 0.01) < 1e-6, (
            "the speed's model time is not the master's %s steps:\n%s" % (row and row.group(1), s.text[-3000:]))
        # The pauses held the run more than the 2 s slept in one of them; the real-time steps then went
        # at about real time, not a fraction of it.
        assert float(went.group(2)) > 1.9, "paused time left out: %s s:\n%s" % (went.group(2), s.text[-3000:])
        assert steps and 0.5 < float(steps.group(1)) < 2.0, "the steps' speed with the pauses left out:\n" + s.text[-3000:]
        print("grid interactive: passed (paused at step %d, resumed at %d; values at pass %d: Out4 %g, ActivePower %g,"
              " ReactivePower %g; %s s paused, the steps at %s times real time; ended from outside: %s; started by a"
              " step: %s)" % (paused, paused + 2, first["pass"], first["Out4"], first["ActivePower"],
                              first["ReactivePower"], went.group(2), steps.group(1), early, stepped))
        return 0
    except AssertionError as e:
        print("grid interactive: FAILED: %s" % e)
        return 1
    finally:
        s.end()


if __name__ == "__main__":
    sys.exit(main())
