#!/usr/bin/env python3
"""No process of a grid run outlives the process that started it. The runner killed (SIGKILL, no
clean-up of its own) while the partitions meet, while they run, at the interactive prompt and while
paused; the controller killed while the run runs and while it is paused, and the node process
killed while the run runs (the runner then lives on and must name the death, fail, and find
nothing to kill: every process of the run took its own stop path); the controller's input closed
while the run runs (its runner gone). In every case, within a generous bound, no process of the
run may be left (its folder in the process's working folder or command line, or the run's mark in
its environment) and none of the run's shared-memory segments and name locks.

Usage: grid_orphans_test.py --build DIR
"""
import argparse
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CONTROLLER_DIR = os.path.join(HERE, "..", "..", "platform", "controller")
RUNNER = os.path.join(CONTROLLER_DIR, "tavo_grid.py")
sys.path.insert(0, CONTROLLER_DIR)
import tavo_grid  # noqa: E402
from tavo_procs import Failure, kill_all, remove_segments, wait_within  # noqa: E402

# Generous: the run's own stop takes a fraction of a second; its longest bounded waits a few seconds.
GONE_WITHIN = 30.0
STARTED = re.compile(r"^grid: started the node \(port \d+\) .* in (\S+)$", re.M)


class Runner:
    """tavo_grid.py run as a user runs it, its output gathered as it comes."""

    def __init__(self, build, options):
        self.proc = subprocess.Popen([sys.executable, RUNNER, "--build", build, "--normal-priority", "--keep"] + options,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, bufsize=1)
        self.text = ""
        self.chunks = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        self.dir = None

    def read(self):
        for line in self.proc.stdout:
            self.chunks.put(line)
        self.chunks.put(None)

    def take(self, timeout):
        """Gathers the output for up to `timeout` s; False once it has ended."""
        try:
            chunk = self.chunks.get(timeout=timeout)
        except queue.Empty:
            return True
        if chunk is None:
            self.chunks.put(None)
            return False
        self.text += chunk
        return True

    def wait(self, pattern, timeout=60, after=0):
        end = time.monotonic() + timeout
        while True:
            m = re.compile(pattern, re.M).search(self.text, after)
            if m:
                return m
            if time.monotonic() > end:
                raise Failure("no %r from the runner within %g s:\n%s" % (pattern, timeout, self.text[-5000:]))
            if not self.take(0.1):
                raise Failure("the runner ended before %r:\n%s" % (pattern, self.text[-5000:]))

    def started(self):
        self.dir = self.wait(STARTED.pattern).group(1)

    def master_log_says(self, what, timeout=60):
        path = os.path.join(self.dir, "logs", "node_1.log")
        end = time.monotonic() + timeout
        while what not in tavo_grid.GridRun.read(path):
            if time.monotonic() > end:
                raise Failure("the master's log has no %r after %g s:\n%s" % (what, timeout, self.text[-5000:]))
            self.take(0.05)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def child(self, name):
        """The runner's child process whose command line holds `name`."""
        for task in os.listdir("/proc/%d/task" % self.proc.pid):
            with open("/proc/%d/task/%s/children" % (self.proc.pid, task)) as f:
                for pid in f.read().split():
                    if name in tavo_grid.GridRun.read("/proc/%s/cmdline" % pid):
                        return int(pid)
        raise Failure("the runner has no child %s" % name)

    def finish(self, timeout):
        """The runner's status once it ended within `timeout` s (None: still running, then killed)."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        while self.take(1):
            pass
        return self.proc.returncode


def run_processes(folder, besides=()):
    """The processes of the run in `folder` (other than this test and `besides`): by their working
    folder, their command line or the run's mark in their environment; (pid, command line) each."""
    mark = ("%s=%s" % (tavo_grid.RUN_MARK, folder)).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in (os.getpid(),) + tuple(besides):
            continue
        base = "/proc/" + entry
        try:
            with open(base + "/cmdline", "rb") as f:
                cmdline = f.read()
            with open(base + "/environ", "rb") as f:
                environ = f.read().split(b"\0")
            cwd = os.readlink(base + "/cwd")
        except OSError:
            continue
        if (cwd + "/").startswith(folder + "/") or os.fsencode(folder) in cmdline or mark in environ:
            found.append((int(entry), cmdline.replace(b"\0", b" ").decode(errors="replace")[:160]))
    return found


def wait_run_gone(folder, timeout=GONE_WITHIN, besides=()):
    """The run's processes still running `timeout` s on (none: all gone), and the seconds it took."""
    t0 = time.monotonic()
    while True:
        left = run_processes(folder, besides)
        if not left or time.monotonic() - t0 > timeout:
            return left, time.monotonic() - t0
        time.sleep(0.05)


def to_running(r, interactive):
    r.started()
    if interactive:
        r.wait(r"the run waits for your commands")
        at = len(r.text)
        r.send("run")
        r.wait(r"master: RUN mode at step [1-9]", after=at)
    else:
        r.master_log_says("RUN mode")


def to_paused(r):
    to_running(r, True)
    at = len(r.text)
    r.send("pause")
    r.wait(r"master: PAUSE mode at step [1-9]", after=at)


def at_prompt(r):
    r.started()
    r.wait(r"the run waits for your commands")


# (case, the runner's options, how far the run goes, whom SIGKILL ends, what the runner, if alive, must say)
CASES = [
    ("the runner killed while the partitions meet", [], lambda r: r.started(), "runner", None),
    ("the runner killed while the run runs", [], lambda r: to_running(r, False), "runner", None),
    ("the runner killed at the interactive prompt", ["--interactive"], at_prompt, "runner", None),
    ("the runner killed while the run is paused", ["--interactive"], to_paused, "runner", None),
    ("the controller killed while the run runs", [], lambda r: to_running(r, False), "tavo_controller",
     r"FAILED: the controller \(pid %d\) died \(killed by signal 9\); the run was stopped"),
    ("the controller killed while the run is paused", ["--interactive"], to_paused, "tavo_controller",
     r"FAILED: the controller \(pid %d\) died \(killed by signal 9\); the run was stopped"),
    ("the node process killed while the run runs", [], lambda r: to_running(r, False), "tavo_node",
     r"FAILED: the node process \(tavo_node, pid %d\) ended during the run \(signal 9\)"),
]


def run_case(build, case, options, reach, victim, said):
    """Failures of one case."""
    bad = []
    r = Runner(build, ["--stop-time", "60" if "--interactive" in options else "120"] + options)
    try:
        reach(r)
        pid = r.proc.pid if victim == "runner" else r.child(victim)
        os.kill(pid, signal.SIGKILL)
        code = r.finish(GONE_WITHIN if victim != "runner" else 5)
        if victim != "runner":
            if code != 1:
                bad.append("the runner ended with %s, not status 1" % ("no end" if code is None else code))
            if not re.search(said % pid, r.text, re.M):
                bad.append("the runner did not say %r" % (said % pid))
            if "killing them" in r.text:
                bad.append("processes of the run did not stop by themselves; the runner had to kill them")
            if "nothing left behind" not in r.text:
                bad.append("the runner found things of the run left behind")
        left, took = wait_run_gone(r.dir)
        if left:
            bad.append("processes of the run still running %g s after the kill: %s" % (GONE_WITHIN, left))
            kill_all(p for p, _ in left)
        else:
            print("grid orphans: %s: every process of the run gone %.2f s after the kill" % (case, took))
        segs = tavo_grid.run_segments(tavo_grid.GridRun.read(os.path.join(r.dir, "logs", "controller.log")))
        if segs:
            bad.append("shared memory of the run left: %s" % segs)
            remove_segments(segs)
    except Failure as e:
        bad.append(str(e))
    finally:
        if r.proc.poll() is None:
            r.proc.kill()
            r.proc.wait()
        if r.dir:
            for p, _ in run_processes(r.dir):
                kill_all([p])
            shutil.rmtree(r.dir, ignore_errors=True)
    if bad:
        bad.append("the runner's output:\n%s" % r.text[-5000:])
    return ["%s: %s" % (case, b) for b in bad]


def closed_input_case(build):
    """The controller's input closed while its run runs (the runner that fed it gone): it stops the
    run as at a stop signal."""
    case = "the controller's input closed while the run runs"
    bad = []
    run = None
    try:
        run = tavo_grid.met_run(build, 120.0, 60.0, extra_env=tavo_grid.ACQ_ENV, real_time=False)
        run.execute(acquire=True)
        run.ctl.stdin.close()
        if not wait_within(run.ctl, GONE_WITHIN):
            bad.append("the controller still runs %g s after its input closed" % GONE_WITHIN)
        elif "asked to stop (the end of its input" not in run.controller_output():
            bad.append("the controller did not stop for the end of its input (status %s)" % run.ctl.returncode)
        # Its node process is this runner's to stop.
        left, _ = wait_run_gone(run.dir, besides=(run.node.pid,))
        segs = run.leftovers()
        if left or segs:
            bad.append("left behind: processes %s, segments %s" % (left, segs))
        if bad:
            bad.append("the controller's output:\n%s" % run.controller_output()[-4000:])
        else:
            print("grid orphans: %s: the controller stopped the run" % case)
    except Failure as e:
        bad.append(str(e))
    finally:
        if run is not None:
            run.cleanup()
    return ["%s: %s" % (case, b) for b in bad]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--only", help="run the cases whose name holds this text")
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    bad = []
    for case in CASES:
        if not opts.only or opts.only in case[0]:
            bad += run_case(build, *case)
    if not opts.only or opts.only in "the controller's input closed":
        bad += closed_input_case(build)
    for b in bad:
        print("grid orphans: FAILED: %s" % b)
    if not bad:
        print("grid orphans: killing the runner, the controller or the node process leaves nothing of the run")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
