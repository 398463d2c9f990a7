#!/usr/bin/env python3
"""The whole grid model from the outside, as ./run.sh runs it (platform/controller/tavo_grid.py):
nine partition processes started by the controller stand-in meet, run to the stop time past the
1.5 s switch and stop cleanly, with a complete timing report; or one partition is killed while
they run and the others must stop within 2 s with a clear message. Nothing of a run may be left.

The scenario udp makes the same run over UDP links, each partition a simulated machine of its own.

Faults from outside, each of which must end the run bounded, failed, with its cause named on the
runner's output and nothing left: stop_<node> stops a partition (SIGSTOP) for 3 s; watchdog gives
lv3 a watchdog that reports it did not step; node_kill kills the node process; full_disk points a
master's file writer at /dev/full; corrupt_link writes random bytes over a live link segment;
lost_pause pauses a run that nothing will resume; console_kill kills the master's host console.
every_core runs it on cores that each hold a partition (none left to the rest): it must keep its
periods as well as the machine lets a bare timer loop keep them, one per core at the partitions'
policy and priority, beside the grid for the same time (a machine that misses a quarter of the
periods itself cannot judge: the test says so and skips, status 77). mode1 runs the grid as fast as it goes (simulation mode 1). paced asks the master for a pacing it cannot keep (refused: the run must not start at another pace),
then runs paced at 2 ms a step.

Usage: grid_run_test.py SCENARIO --build DIR
       (SCENARIO: run, udp, every_core, mode1, kill_<node>, stop_<node>, watchdog, node_kill, full_disk, corrupt_link,
                  lost_pause, paced, console_kill)
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_grid  # noqa: E402
from tavo_procs import Failure, check  # noqa: E402

STOP_TIME = 2.0
TIMEOUT = 60.0


class Skipped(Exception):
    """The scenario cannot judge on this machine now: said, and the test skipped (status 77)."""


def partition_pid(run, node):
    """The pid of the partition process at `node`, from its command line (program, step, node)."""
    out = subprocess.run(["pgrep", "-af", os.path.join(run.dir, "node_%d" % node) + "/"], capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 4 and words[3] == str(node):
            return int(words[0])
    raise Failure("no process at node %d:\n%s" % (node, out))


def s_run(run):
    run.execute()
    code = run.wait_end(TIMEOUT)
    out = run.output()
    check(code == 0, "the controller reported a failure (%d):\n%s" % (code, out))
    rows = run.report()
    expected = int(round(STOP_TIME / tavo_grid.STEP))
    for r in rows:
        # Every partition ran to the stop time, past the switch at 1.5 s, and its steps were timed.
        check(r["steps"] == expected, "node %d ran %s steps, not %d:\n%s" % (r["node"], r["steps"], expected, out))
        check(r["samples"] >= expected - 2 and "median" in r and r["p99"] >= r["median"] > 0,
              "node %d: no timing of its steps: %s" % (r["node"], r))
    logs = {n: run.read(os.path.join(run.logs, "node_%d.log" % n)) for n, _, _ in tavo_grid.GRID}
    # The lv2 program at node 7 runs under a name of its own; the one at node 4 under its own name.
    check("Model 'zelnet_7_ss_lv2'" in logs[7] and "Model 'zelnet_4_ss_lv2'" in logs[4],
          "the two copies of the lv2 program:\n%s\n%s" % (logs[4][-2000:], logs[7][-2000:]))
    # Every slave stops on the master's stop; the master stops at its stop time.
    check("STOP asked by the model" in logs[1] or "Stop Simulation detected" in logs[1], "the master's stop:\n" + logs[1][-3000:])
    run.print_report(rows)


def s_kill(run, node):
    run.execute()
    # Running: every partition's ring of steps grows; give the run a moment past its start.
    time.sleep(0.5)
    victim = partition_pid(run, node)
    os.kill(victim, signal.SIGKILL)
    killed = time.monotonic()
    run.wait_end(TIMEOUT)
    out = run.controller_output()
    check(re.search(r"partition %d \(pid %d\) ended \(signal 9\); stopping the others" % (node, victim), out) is not None,
          "no clear message about the lost partition:\n" + run.output())
    m = re.search(r"the others stopped in ([0-9.]+) s", out)
    check(m is not None and float(m.group(1)) < 2.0, "the others did not stop within 2 s:\n" + out)
    check(time.monotonic() - killed < 15, "the controller took too long to finish")
    check("tavo_controller: done (1)" in out, "a lost partition must fail the run:\n" + out)


def ended_failed(run, started, cause, bound=12.0):
    """The run ended by itself within `bound` s of `started`, failed, with `cause` (a pattern) on
    the controller's output, which the runner repeats."""
    try:
        code = run.wait_end(bound + 10)
    except Failure as e:
        raise Failure("the run did not end by itself: %s" % e)
    took = time.monotonic() - started
    out = run.controller_output()
    check(code != 0 and "tavo_controller: done (1)" in out, "the fault did not fail the run (%d):\n%s" % (code, run.output()))
    check(re.search(cause, out) is not None, "the cause (%s) is not named:\n%s" % (cause, run.output()))
    check(took < bound, "the run took %.1f s to end after the fault" % took)
    return out


def s_stop(run, node):
    run.execute()
    time.sleep(0.5)
    victim = partition_pid(run, node)
    os.kill(victim, signal.SIGSTOP)
    stopped = time.monotonic()
    try:
        # Resumed after 3 s, as a partition held up by the machine would be; the run must not go on.
        while run.ctl.poll() is None and time.monotonic() - stopped < 3.0:
            time.sleep(0.05)
    finally:
        try:
            os.kill(victim, signal.SIGCONT)
        except OSError:
            pass
    # The stopped partition is named (by the controller, or by a peer's link that it starved), or
    # the run's lack of progress is.
    ended_failed(run, stopped, r"partition %d \(\S+, pid %d\) is stopped|the run is stuck|"
                 r"no data from node %d \(|node %d \(\S+\) took no data" % (node, victim, node, node))


def s_watchdog(build):
    # lv3's watchdog reports at once that its model did not step; the others' watchdogs are the real one.
    build = os.path.abspath(build)
    real = os.path.join(build, "platform", "watchdog", "watchdog")
    fake = os.path.join(build, "grid_runs", "watchdog_reports_%d" % os.getpid())
    os.makedirs(os.path.dirname(fake), exist_ok=True)
    with open(fake, "w") as f:
        f.write('#!/bin/sh\ncase "$1" in *_5_ss_lv3_*) (sleep 1; echo "watchdog: model $PPID did not step for 5000 ms" >&2) & ;; esac\n'
                'exec "%s" "$@"\n' % real)
    os.chmod(fake, 0o755)
    return fake


def s_watchdog_run(run):
    cause = r"failure: partition 5 \(ss_lv3, pid \d+\): watchdog: model \d+ did not step for 5000 ms"
    try:
        run.execute()
    except Failure as e:
        # On a slow start the report comes before the master waits in its loop: the run ended on it.
        check(re.search(cause, str(e)) is not None, "the run ended before it ran, not on the watchdog's report: %s" % e)
    ended_failed(run, time.monotonic(), cause)


def s_corrupt_link(run):
    # Random bytes over the link segment from lv8 to the master while they run.
    inst, load = run.ids()
    seg = "/dev/shm/S10_R1_%s_%s_mem" % (inst, load)
    check(os.path.exists(seg), "no link segment %s" % seg)
    run.execute()
    time.sleep(0.5)
    with open(seg, "r+b") as f:
        f.write(os.urandom(os.fstat(f.fileno()).st_size))
    ended_failed(run, time.monotonic(), r"failure: |partition \d+ \(pid \d+\) ended \(")


def s_lost_pause(run):
    # A pause that nothing of this run asked for or will resume (a stray pause request).
    run.execute()
    time.sleep(0.5)
    run.command("pause")
    ended_failed(run, time.monotonic(), r"failure: the run is stuck: .*\(the master paused, and nothing resumes this run\)")


def s_console_kill(run):
    # The master's host console killed while the run runs: its frames and replies are lost.
    run.execute()
    time.sleep(0.5)
    console = [p for p in tavo_grid.run_processes(run.dir) if tavo_grid.writes_to(p, run.outputs["console_1.log"])]
    check(len(console) == 1, "the master's console is not found: %s" % console)
    os.kill(console[0], signal.SIGKILL)
    ended_failed(run, time.monotonic(), r"failure: the host console \(pid %d\) of partition 1 \(sm_14, pid \d+\) ended"
                 r" \(signal 9\) during the run" % console[0])


def s_node_kill(run):
    run.execute()
    time.sleep(0.5)
    run.node.kill()
    killed = time.monotonic()
    try:
        run.wait_end(TIMEOUT)
    except Failure as e:
        check("the node process (tavo_node, pid %d) ended during the run (signal 9)" % run.node.pid in str(e),
              "the node's end is not named: %s" % e)
        check(time.monotonic() - killed < 10, "the run took %.1f s to end" % (time.monotonic() - killed))
        check(run.ctl.poll() is not None, "the controller still runs")
        return
    raise Failure("the run went on without its node process:\n" + run.output())


def s_full_disk(run):
    # The master's voltage writer writes into a full device: every write fails.
    os.symlink("/dev/full", os.path.join(run.dir, "node_1", "V_LD_mag.mat"))
    run.execute()
    code = run.wait_end(TIMEOUT)
    failures = tavo_grid.verdict(run, code)
    check(any("V_LD_mag.mat" in f and "could not write" in f for f in failures),
          "the lost file is not named among the failures %s:\n%s" % (failures, run.output()))
    print("grid full_disk: the runner's failures: %s" % failures)


def every_core_a_partition():
    """Binds this test (and so the run it starts) to cores of its affinity without core 0, no more
    than the grid has partition processes: each core holds a partition, none is left to the rest."""
    cores = sorted(os.sched_getaffinity(0) - {0})[:len(tavo_grid.GRID)]
    check(len(cores) >= 2, "the test needs two cores besides core 0 (it may use %s)" % sorted(os.sched_getaffinity(0)))
    os.sched_setaffinity(0, cores)
    return set(cores)


# A bare timer loop on one core at this process's policy and priority (the grid tests' partitions run
# at normal priority): absolute waits on the deadlines start + k periods of CLOCK_MONOTONIC, each
# wake's lateness in microseconds printed; a loop more than a period late finds its next deadlines
# passed, so each period it lost is counted.
BARE_LOOP = """
import os, sys, time
core, period, count = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
os.sched_setaffinity(0, {core})
print("ready", flush=True)
start = float(sys.stdin.readline())
late = []
for k in range(count):
    deadline = start + (k + 1) * period
    left = deadline - time.monotonic()
    if left > 0:
        time.sleep(left)
    late.append(int((time.monotonic() - deadline) * 1e6))
print(" ".join(map(str, late)))
"""
# The share of its periods a bare loop may miss before the machine cannot judge the grid's.
JUDGE_MOST = 0.25
# Periods the grid may lose beyond twice the ones the machine made the bare loops miss: its start's
# first steps (the grace the executive forgives) and a partition's hand-overs.
LOST_SLACK = 10


class BareLoops:
    """One bare timer loop per core, beside the grid for `count` periods once started."""

    def __init__(self, cores, period, count):
        self.period, self.count = period, count
        self.procs = [subprocess.Popen([sys.executable, "-S", "-c", BARE_LOOP, str(c), repr(period), str(count)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) for c in sorted(cores)]
        # Their start-up (an interpreter each) is no period of theirs: all wait for one start.
        for p in self.procs:
            if p.stdout.readline().strip() != "ready":
                raise Failure("a bare timer loop did not start")

    def start(self):
        at = time.monotonic() + 0.02
        for p in self.procs:
            p.stdin.write("%r\n" % at)
            p.stdin.flush()

    def missed(self, threshold_us):
        """Periods in which any loop woke later than `threshold_us` (a lock-step grid loses the period
        when one of its processes is that late), or None when a loop gave no account."""
        lates = []
        for p in self.procs:
            out, _ = p.communicate(timeout=60)
            words = out.split()
            if p.returncode != 0 or len(words) != self.count:
                return None
            lates.append([int(w) for w in words])
        return sum(1 for k in range(self.count) if any(l[k] > threshold_us for l in lates))

    def end(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()


def s_every_core(run, cores):
    # Each partition's first run step used to wait a second at the run switch for a flag nothing
    # sets: the master lost some 100 periods, and its overruns, in the grace of the run's first
    # steps, said 0. The run keeps its periods as well as the machine keeps a bare loop's.
    expected = int(round(STOP_TIME / tavo_grid.STEP))
    loops = BareLoops(cores, tavo_grid.STEP, expected)
    try:
        # Started with the grid's execution: the same 2 s of the machine.
        run.prepare()
        loops.start()
        run.execute()
        code = run.wait_end(TIMEOUT)
        out = run.output()
        check(code == 0, "the controller reported a failure (%d):\n%s" % (code, out))
        master = run.report()[0]
        check(master["steps"] == expected, "the master ran %s steps, not %d" % (master["steps"], expected))
        check(master["overruns"] is not None and "median" in master, "the master's report has no overruns or step time:"
              "\n%s" % out)
        # A period is lost when the master's step, started late by its tick, still runs at the next.
        threshold = tavo_grid.STEP * 1e6 - master["median"]
        missed = loops.missed(threshold)
    finally:
        loops.end()
    check(missed is not None, "the bare timer loops gave no account of their periods")
    if missed > JUDGE_MOST * expected:
        raise Skipped("the machine itself missed %d of %d periods of 10 ms in bare timer loops on cores %s: it cannot"
                      " judge the grid's (which lost %d)" % (missed, expected, sorted(cores), master["overruns"]))
    allowed = 2 * missed + LOST_SLACK
    check(master["overruns"] <= allowed,
          "the master lost %s periods in its %d steps on cores %s, where bare timer loops beside it missed %d (at most"
          " %d allowed):\n%s" % (master["overruns"], expected, sorted(cores), missed, allowed, out))
    print("grid every_core: the master lost %d periods of %d, bare timer loops on its cores %d" % (
        master["overruns"], expected, missed))
    for node, _, _ in tavo_grid.GRID:
        m = re.search(r"assigned to logical cpu (\d+)", run.read(os.path.join(run.logs, "node_%d.log" % node)))
        check(m is not None and int(m.group(1)) in cores, "node %d placed outside %s: %s" % (node, sorted(cores), m and m.group(0)))


def s_mode1(run):
    run.execute(acquire=True)
    code = run.wait_end(TIMEOUT)
    check(code == 0, "the controller reported a failure (%d):\n%s" % (code, run.output()))
    # As fast as it goes, no consumer may drop a sample: every frame whole, no loss line anywhere.
    failures = tavo_grid.verdict(run, code)
    check(not failures, "the runner's verdict on a mode 1 run: %s:\n%s" % ("; ".join(failures), run.output()))
    rows = run.report()
    expected = int(round(STOP_TIME / tavo_grid.STEP))
    for r in rows:
        check(r["steps"] == expected, "node %d ran %s steps, not %d:\n%s" % (r["node"], r["steps"], expected, run.output()))
    # No overrun is counted as fast as possible: the report says so rather than print 0.
    check(rows[0]["overruns"] is None, "overruns of a simulation run: %s" % rows[0])
    check("simulation mode 1" in run.controller_output(), "not run in mode 1:\n" + run.controller_output())
    ph = run.phases()
    check(ph["execute"] is not None and ph["execute"] > 0, "no execute phase: %s" % ph)
    # The stop phase starts at the master's stop, not at a partition's end after its ring's print.
    check("stopped" in run.times, "the master's stop was not seen in its console's log:\n%s" % run.output())
    # The steps' own speed, from the master's running statistic of its whole step (its first step
    # is not in it): every step counted, each no longer than the execution took.
    steps = tavo_grid.stepping(run.read(os.path.join(run.logs, "node_1.log")))
    check(steps is not None and steps[0] == expected - 1 and 0 < steps[1] * 1e-6 * steps[0] <= ph["execute"],
          "the master's step statistic %s for %d steps in %s s" % (steps, expected, ph["execute"]))
    run.print_report(rows)
    run.print_phases()


def s_paced(run):
    # Below the software timer's shortest step: the master answers with a refusal.
    run.pacing = 0.00001
    try:
        run.execute()
        raise Failure("a pacing of 10 us a step was not refused:\n" + run.output())
    except Failure as e:
        check("refused the pacing" in str(e), "not the refusal: %s" % e)
    run.pacing = 0.002
    run.execute()
    code = run.wait_end(TIMEOUT)
    check(code == 0, "the paced run failed (%d):\n%s" % (code, run.output()))
    expected = int(round(STOP_TIME / tavo_grid.STEP))
    for r in run.report():
        check(r["steps"] == expected, "node %d ran %s steps, not %d:\n%s" % (r["node"], r["steps"], expected, run.output()))
    run.print_phases()


def s_udp(run):
    out = run.controller_output()
    check("medium udp" in out, "the run is not over UDP:\n" + out)
    # Nine machines: nine rates memories, each partition the boss of its own.
    check(len(run.instances()) == len(tavo_grid.GRID), "one instance per simulated machine:\n" + out)
    s_run(run)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario")
    ap.add_argument("--build", required=True)
    opts = ap.parse_args()
    m = re.fullmatch(r"(kill|stop)_(\d+)", opts.scenario)
    simple = {"run": s_run, "udp": s_udp, "mode1": s_mode1, "watchdog": s_watchdog_run, "node_kill": s_node_kill,
              "full_disk": s_full_disk, "corrupt_link": s_corrupt_link, "lost_pause": s_lost_pause, "paced": s_paced,
              "console_kill": s_console_kill, "every_core": lambda run: s_every_core(run, cores)}
    if opts.scenario not in simple and m is None:
        print("unknown scenario %s" % opts.scenario)
        return 2
    run = None
    try:
        cores = every_core_a_partition() if opts.scenario == "every_core" else None
        # Normal priority: the run shares the machine with the rest of the suite.
        kw = {"medium": "udp" if opts.scenario == "udp" else "shm", "echo": True}
        if opts.scenario == "mode1":
            # As the main job runs it: the master's group acquired, its frames judged.
            kw["mode"] = 1
            kw["extra_env"] = tavo_grid.ACQ_ENV
        if opts.scenario == "watchdog":
            kw["watchdog"] = s_watchdog(opts.build)
        run = tavo_grid.met_run(opts.build, STOP_TIME, TIMEOUT, real_time=False, **kw)
        if m is not None:
            (s_kill if m.group(1) == "kill" else s_stop)(run, int(m.group(2)))
        else:
            simple[opts.scenario](run)
        run.stop()
        # Every process of the run judged by its end: the node process's status (but where the
        # scenario kills it) and no sanitizer report in any log of the run.
        faults = [f for f in run.process_faults() if not (opts.scenario == "node_kill" and "the node process" in f)]
        check(not faults, "the run's processes: %s" % "; ".join(faults))
        left = run.pids()
        check(not left, "processes left: %s" % left)
        segs = run.leftovers()
        check(not segs, "segments left: %s" % segs)
        print("grid %s: passed" % opts.scenario)
        return 0
    except Failure as e:
        print("grid %s: FAILED: %s" % (opts.scenario, e))
        return 1
    except Skipped as e:
        print("grid %s: skipped: %s" % (opts.scenario, e))
        return 77
    finally:
        if run is not None:
            run.cleanup()
        if opts.scenario == "watchdog":
            try:
                os.unlink(os.path.join(opts.build, "grid_runs", "watchdog_reports_%d" % os.getpid()))
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main())
