#!/usr/bin/env python3
"""A master and two slaves (nodes 1, 2 and 7) started by the controller stand-in meet, run, pause
and stop together over the given medium; in the "kill" scenario one slave is killed while running
and the others must stop within 2 s with a clear message; in the "stall" scenario one slave is
stopped (SIGSTOP) for 3 s and its peers must fail the run on their own within the link bound,
naming it, rather than wait for it; in the "corrupt" scenario random bytes are written over a
live link segment and the run must fail within a few seconds; in the "lossy" scenario 0.5 % of the
UDP link datagrams are left out and the run must go on to its end as the "together" one does. Nothing of the run may be left: no
process, no shared-memory segment.

Usage: links_meeting_test.py SCENARIO MEDIUM --controller PATH --registry PATH --model PATH --console PATH --watchdog PATH
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_procs import Failure, check, kill_all, remove_segments, stop, wait_while_running, watchdog_root  # noqa: E402

PROGRESS = re.compile(r"steps=(\d+) counter=(\d+) time=\s*([0-9.]+) state=(\w+)")
NODES = [1, 2, 7]


class Run:
    def __init__(self, opts):
        self.opts = opts
        self.dir = tempfile.mkdtemp(prefix="tavo_links_%s_%s_" % (opts.scenario, opts.medium))
        self.base = "itl_%s_%s_%d" % (opts.scenario, opts.medium, os.getpid())
        root = watchdog_root(os.path.join(self.dir, "root"), os.path.abspath(opts.watchdog))
        self.env = dict(os.environ)
        self.env.pop("TaVoAuToRuN", None)
        self.env.update({"TAVO_PUBLIC_IP": "127.0.0.1", "REDHAWK_TAVORT_ROOT": root, "DISPLAY_PRINTF": "ON"})
        if opts.medium == "sci":
            # Our SCI library from the build tree, on a fabric of this run alone.
            self.env.update({"SCIHOME": opts.sci_home, "TAVO_SCI_FABRIC": self.base})
        if opts.medium == "firewire":
            # One card per machine on a fake FireWire bus of this run alone; the fake's interrupt module
            # sits in our root, beside the watchdog.
            self.env["TAVO_FAKE_OHCI_BUS"] = self.base
            open(os.path.join(root, "common", "bin", "OhciIsr.ko"), "w").close()
        if opts.scenario == "lossy":
            self.env["TAVO_TEST_UDP_LOSS"] = "5"
        self.log = open(os.path.join(self.dir, "controller.log"), "w+")
        self.ctl = subprocess.Popen(
            [sys.executable, opts.controller, "--model", opts.model, "--console", opts.console,
             "--registry", opts.registry, "--nodes", ",".join(map(str, NODES)), "--medium", opts.medium, "--name", self.base,
             "--out-dir", self.dir, "--log-dir", self.dir],
            stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT, env=self.env, text=True, cwd=self.dir)

    def output(self):
        # Read by name: the controller writes through the same open file (one shared offset), so a
        # seek here would make its next lines land over the start of the log.
        with open(self.log.name, errors="replace") as f:
            text = f.read()
        for name in sorted(os.listdir(self.dir)):
            if name.endswith(".log") and name != "controller.log":
                with open(os.path.join(self.dir, name)) as f:
                    text += "\n--- %s ---\n%s" % (name, f.read()[-3000:])
        return text

    def command(self, text):
        self.ctl.stdin.write(text + "\n")
        self.ctl.stdin.flush()

    def steps(self, node):
        try:
            with open(os.path.join(self.dir, "progress_%d.txt" % node)) as f:
                m = PROGRESS.search(f.read())
        except OSError:
            return -1
        return int(m.group(1)) if m else -1

    def wait_for(self, what, cond, timeout=30.0):
        wait_while_running(self.ctl, what, cond, self.output, timeout)

    def met(self):
        return "partitions met" in open(self.log.name).read()

    def pids(self):
        """Model processes of this run still alive."""
        out = subprocess.run(["pgrep", "-f", self.dir], capture_output=True, text=True).stdout.split()
        return [int(p) for p in out if int(p) != os.getpid() and int(p) != self.ctl.pid]

    def leftovers(self):
        # The link segments, and the meeting segment the partitions of this machine count in at each run.
        # Over FireWire each machine has an instance of its own, hence a meeting segment and a local map.
        inst = self.machine_instances() or [self.ids()[0]]
        machine_wide = {"TV_CPUU_SYNC_%s" % i for i in inst} | {"OHCI_LOCAL_MAP_%s" % i for i in inst}
        return [e for e in os.listdir("/dev/shm") if self.base in e or e in machine_wide or e.startswith("S") and
                e.endswith("_mem") and ("_%s_" % self.load_id()) in e]

    def machine_instances(self):
        m = re.search(r"machine instances: (.*)", open(self.log.name).read())
        return re.findall(r"node \d+ (\d+)", m.group(1)) if m else []

    def ids(self):
        m = re.search(r"instance (\d+), load (\d+)", open(self.log.name).read())
        return (m.group(1), m.group(2)) if m else ("none", "none")

    def load_id(self):
        return self.ids()[1]

    def cleanup(self):
        stop(self.ctl)
        kill_all(self.pids())
        remove_segments(self.leftovers())
        shutil.rmtree(self.dir, ignore_errors=True)


def all_advance(run, before, n=50):
    return lambda: all(run.steps(node) >= before[node] + n for node in NODES)


PAUSED = re.compile(r"\[(\d+)\]: PAUSE mode")


def paused_at(run):
    """The master's steps at each pause it reported on its console."""
    try:
        with open(os.path.join(run.dir, "console_1.log")) as f:
            return [int(m) for m in PAUSED.findall(f.read())]
    except OSError:
        return []


def pause_held(run, before, quiet=0.3, timeout=15.0):
    """Waits for the master to report the pause asked after `before` reports, then for every
    partition to come within a status period of the master and stay still: a loaded machine may
    hold a process off the processor for longer than any fixed wait."""
    end = time.monotonic() + timeout
    while len(paused_at(run)) <= before:
        check(time.monotonic() < end, "the master reported no pause within %.0f s:\n%s" % (timeout, run.output()))
        time.sleep(0.05)
    last = {n: run.steps(n) for n in NODES}
    since = time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.05)
        now = {n: run.steps(n) for n in NODES}
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet and min(now.values()) >= now[1] - 2:
            return now
    raise Failure("the partitions did not stop within %.0f s of the pause: %s" % (timeout, last))


def together(run):
    run.wait_for("the meeting", run.met)
    if run.opts.medium == "sci":
        seg = re.compile(r"tavosci_%s_n\d+_s\d+$" % re.escape(run.base))
        segs = [e for e in os.listdir("/dev/shm") if seg.match(e)]
        check(len(segs) == 8, "expected the 8 link segments of our SCI library, found %s" % segs)
    if run.opts.medium == "firewire":
        check(os.path.exists("/dev/shm/tavo_ohci_" + run.base), "the partitions met without our fake FireWire bus")
    run.command("execute")
    start = {n: 0 for n in NODES}
    run.wait_for("all partitions to run", all_advance(run, start))
    reported = len(paused_at(run))
    run.command("pause")
    held = pause_held(run, reported)
    time.sleep(0.5)
    check(all(run.steps(n) == held[n] for n in NODES), "a partition ran on after the pause: %s -> %s" % (
        held, {n: run.steps(n) for n in NODES}))
    # The partitions step in lock-step: none is more than a status period ahead.
    check(max(held.values()) - min(held.values()) <= 2, "partitions paused apart: %s" % held)
    run.command("execute")
    run.wait_for("all partitions to run again", all_advance(run, held))
    run.command("reset")
    run.ctl.wait(30)
    out = run.output()
    check(run.ctl.returncode == 0, "the controller reported a failure:\n" + out)


def kill(run):
    run.wait_for("the meeting", run.met)
    run.command("execute")
    run.wait_for("all partitions to run", all_advance(run, {n: 0 for n in NODES}))
    victim = find_pid(run, 7)
    os.kill(victim, signal.SIGKILL)
    killed = time.monotonic()
    run.ctl.wait(30)
    out = run.output()
    check("partition 7" in out and "stopping the others" in out, "no clear message about the lost partition:\n" + out)
    m = re.search(r"the others stopped in ([0-9.]+) s", out)
    check(m is not None and float(m.group(1)) < 2.0, "the others did not stop within 2 s:\n" + out)
    check(time.monotonic() - killed < 10, "the controller took too long")
    check("tavo_controller: done" in out, out)


def stall(run):
    run.wait_for("the meeting", run.met)
    run.command("execute")
    run.wait_for("all partitions to run", all_advance(run, {n: 0 for n in NODES}))
    victim = find_pid(run, 7)
    os.kill(victim, signal.SIGSTOP)
    try:
        # The peers of the stopped partition give up after the link bound (1 s by default), while
        # it is still stopped: a run never waits for a partition that does not step.
        end = time.monotonic() + 3.0
        failed = False
        while time.monotonic() < end and not failed:
            log = open(run.log.name).read()
            # A partition's own end, or the controller's verdict on the stopped one.
            failed = "ended (exit status" in log or "the run failed" in log
            time.sleep(0.05)
    finally:
        # The controller may already have ended the stopped partition once its peers failed.
        try:
            os.kill(victim, signal.SIGCONT)
        except ProcessLookupError:
            pass
    run.ctl.wait(30)
    out = run.output()
    check(failed, "no partition failed while node 7 was stopped:\n" + out)
    check(run.ctl.returncode != 0, "the controller reported success for a stalled run:\n" + out)
    check(re.search(r"no data from node 7 \(\w+\) for \d+ steps|node 7 \(\w+\) took no data for \d+ steps", out),
          "no message naming the stalled partition:\n" + out)


def corrupt(run):
    run.wait_for("the meeting", run.met)
    run.command("execute")
    run.wait_for("all partitions to run", all_advance(run, {n: 0 for n in NODES}))
    inst, load = run.ids()
    name = "/dev/shm/S1_R2_%s_%s_mem" % (inst, load)
    check(os.path.exists(name), "no link segment %s" % name)
    with open(name, "r+b") as f:
        f.write(os.urandom(os.path.getsize(name)))
    hit = time.monotonic()
    run.ctl.wait(30)
    out = run.output()
    check(run.ctl.returncode != 0, "the controller reported success after the segment was destroyed:\n" + out)
    check(time.monotonic() - hit < 10, "the run took %.1f s to end" % (time.monotonic() - hit))
    check(re.search(r"link with node [12] \(\w+\) is broken|no data from node [127]", out),
          "no message about the broken link:\n" + out)


def lossy(run):
    run.wait_for("the meeting", run.met)
    run.command("execute")
    # A few thousand steps: some tens of datagrams are lost on the way and asked for again.
    run.wait_for("all partitions to run", all_advance(run, {n: 0 for n in NODES}, 3000), timeout=60)
    run.command("reset")
    run.ctl.wait(30)
    out = run.output()
    check(run.ctl.returncode == 0, "the run failed over a lossy network:\n" + out)


def find_pid(run, node):
    out = subprocess.run(["pgrep", "-af", run.opts.model], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[1] == run.opts.model and parts[3] == str(node) and parts[5] == run.load_id():
            return int(parts[0])
    # The controller's lines say whether the run had already ended, and why.
    raise Failure("no process for node %d:\n%s\ncontroller so far:\n%s" % (node, out, run.output()[-4000:]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=["together", "kill", "stall", "corrupt", "lossy"])
    ap.add_argument("medium", choices=["shm", "udp", "sci", "firewire"])
    ap.add_argument("--controller", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    ap.add_argument("--registry", required=True)
    ap.add_argument("--sci-home", default="")
    opts = ap.parse_args()
    run = Run(opts)
    try:
        {"together": together, "kill": kill, "stall": stall, "corrupt": corrupt, "lossy": lossy}[opts.scenario](run)
        left = run.leftovers()
        check(not left, "segments left: %s" % left)
        print("links %s %s: passed" % (opts.scenario, opts.medium))
        return 0
    except Failure as e:
        print("links %s %s: FAILED: %s" % (opts.scenario, opts.medium, e))
        return 1
    finally:
        run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
