#!/usr/bin/env python3
"""The grid at a fixed pacing beside the misses the machine's own timer forces, interleaved in one run.

Each round runs, for the same wall time each:
  grid        the main job as ./run.sh runs it (scripts/main-job.sh with TAVO_GRID_PACING and
              TAVO_GRID_STOP_TIME), its overruns per partition and in all from the runner's timing
              report. While it runs, the partitions' threads are read from /proc: the real-time
              thread of each (its core, policy and priority) and every other thread allowed on
              that core (printed: what runs beside the loop).
  reference   pacing_reference: one bare timer loop per real-time thread of the grid, on the same
              cores with the same policy and priority, absolute clock_nanosleep at the pacing; a
              period is missed when ANY of them woke later than the threshold.
  cyclictest  the same threads, cores, policy, priority and interval (all threads on the same
              deadlines: -d 0), its wakes later than the threshold summed over the threads. It counts
              wakes, not lost periods: a stall of many periods is one late wake there, while the grid
              and the bare loop count every period it took; so it is the second reference only.

The threshold: a grid period is lost (an overrun) when the master's step, started by its tick,
is still computing when the next tick is due: wake lateness + step time >= period. The step time
(the master's median from the grid's report of the same round, which includes its waits for the
slaves) is what the period leaves for lateness, so threshold = pacing - master's median step.

Other runs on the machine (their loops land on the same cores at the same priority) spoil a round:
each phase names the other processes' real-time threads it saw on the loops' cores.

Printed: per round the three counts; then the medians of the rounds and the ratio grid overruns /
reference misses of those medians (1 means the grid overruns exactly as often as the machine's
timer forces it to).

Usage: grid_pacing.py --build DIR --reference PATH [--seconds S] [--rounds N] [--pacing S] [--env NAME=VALUE]
(bench/grid_pacing.sh passes the build's files.) Needs root for the real-time settings.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NODES_FILE = os.path.join(ROOT, "models", "grid_nodes.txt")
STEP = 0.01  # the grid's model step (compiled into the partitions)
POLICIES = {0: "other", 1: "fifo", 2: "rr", 3: "batch", 5: "idle", 6: "deadline"}
REPORT_ROW = re.compile(r"^(\d+)\s+(\S+)\s+(\S+)\s+(\d+|n/a)\s+(\d+|n/a)\s+([0-9.]+|n/a)\s+([0-9.]+|n/a)\s+(\d+)$", re.M)


def programs():
    names = set()
    with open(NODES_FILE) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) == 3:
                names.add(words[2])
    return names


def cpu_list(text):
    cpus = set()
    for part in text.strip().split(","):
        if "-" in part:
            a, b = part.split("-")
            cpus.update(range(int(a), int(b) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


def threads_of(pid):
    """(tid, name, policy, priority, allowed cores, counters) of each thread of a process; the counters:
    minor and major page faults, voluntary and involuntary context switches so far."""
    out = []
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                status = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        allowed = re.search(r"^Cpus_allowed_list:\s*(\S+)", status, re.M)
        switches = dict(re.findall(r"^(voluntary_ctxt_switches|nonvoluntary_ctxt_switches):\s*(\d+)", status, re.M))
        counters = (int(fields[7]), int(fields[9]), int(switches.get("voluntary_ctxt_switches", 0)),
                    int(switches.get("nonvoluntary_ctxt_switches", 0)))
        out.append((int(tid), name, int(fields[38]), int(fields[37]), cpu_list(allowed.group(1)) if allowed else set(),
                    counters))
    return out


def parents():
    """pid -> parent pid of every process."""
    out = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
                out[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
            except (OSError, ValueError, IndexError):
                continue
    return out


def partition_pids(names, root):
    """The partitions of this run: processes of the grid's programs that descend from `root` (the
    runner). Other runs on the machine (the process ids are shared between isolated runs) are not
    ours."""
    up = parents()
    pids = {}
    for pid in up:
        try:
            exe = os.path.basename(os.readlink("/proc/%d/exe" % pid))
        except OSError:
            continue
        if exe not in names:
            continue
        p, hops = pid, 0
        while p > 1 and p != root and hops < 64:
            p, hops = up.get(p, 0), hops + 1
        if p == root:
            pids[pid] = exe
    return pids


def foreign_rt_threads(cores, ours, floor):
    """Real-time threads at `floor` or above of other processes (not kernel threads) allowed on one of
    `cores`: another run's loops contend with ours there."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in ours:
            continue
        try:
            if not os.readlink("/proc/%s/exe" % entry):
                continue
        except OSError:
            continue  # a kernel thread has no executable
        for t in threads_of(int(entry)):
            if t[2] in (1, 2) and t[3] >= floor and t[4] & cores:
                found.append("%s/%d" % (t[1], t[0]))
    return found


class Watch(threading.Thread):
    """Reads the partitions' threads every half second once `running` is set (the runner said the
    master's loop is paced: every loop has its policy, set at its first run cycle) and keeps the
    first and the last complete view."""

    def __init__(self, names, expected):
        super().__init__(daemon=True)
        self.names, self.expected = names, expected
        self.root = 0  # the runner's pid, set once it started
        self.foreign = set()  # other processes' real-time threads seen on the loops' cores
        self.view = None   # the last complete view
        self.first = None  # the first complete view (the loops running)
        self.first_at = self.last_at = 0.0
        self.done = threading.Event()
        self.running = threading.Event()

    def run(self):
        while not self.done.wait(0.5):
            if not self.running.is_set():
                continue
            pids = partition_pids(self.names, self.root)
            view = {pid: (exe, threads_of(pid)) for pid, exe in pids.items()}
            loop_set = loop_threads(view)
            if loop_set:
                cores = set().union(*(t[4] for _, _, t in loop_set))
                self.foreign.update(foreign_rt_threads(cores, set(pids), min(t[3] for _, _, t in loop_set)))
            rt = [t for _, (_, ts) in view.items() for t in ts if t[2] in (1, 2)]
            loops = [t for _, (_, ts) in view.items() for t in ts if t[2] in (1, 2) and len(t[4]) == 1]
            if len(pids) >= self.expected and len(loops) >= self.expected and rt:
                self.view, self.last_at = view, time.monotonic()
                if self.first is None:
                    self.first, self.first_at = view, self.last_at


def loop_threads(view):
    """Per partition, its loop: the real-time thread bound to one core at the highest priority."""
    loops = []
    for pid, (exe, ts) in sorted(view.items()):
        cands = [t for t in ts if t[2] in (1, 2) and len(t[4]) == 1]
        if cands:
            loops.append((pid, exe, max(cands, key=lambda t: t[3])))
    return loops


def print_view(view):
    """The loops' cores, policy and priority; then every other thread of the partitions allowed on a
    loop's core: pinned beside a loop, or free to run on the loops' cores (counted by kind)."""
    loops = loop_threads(view)
    loop_ids = {t[0] for _, _, t in loops}
    cores = {next(iter(t[4])) for _, _, t in loops}
    print("  loops: %s" % ", ".join("%s core %d %s %d" % (exe, next(iter(t[4])), POLICIES.get(t[2], t[2]), t[3])
                                    for _, exe, t in loops))
    kinds = {}
    for pid, (exe, ts) in view.items():
        for t in ts:
            on = t[4] & cores
            if t[0] in loop_ids or not on:
                continue
            where = "pinned to core %d" % next(iter(on)) if len(t[4]) == 1 else "allowed on %d cores" % len(t[4])
            key = "%s %d, %s" % (POLICIES.get(t[2], t[2]), t[3], where)
            kinds[key] = kinds.get(key, 0) + 1
    for key in sorted(kinds):
        print("  beside the loops: %d threads %s" % (kinds[key], key))
    sys.stdout.flush()


def print_counters(first, last, steps):
    """What each loop thread went through between the first and the last view of the run (`steps`
    periods apart): page faults and context switches (a loop that sleeps once a step switches
    voluntarily once a step; an involuntary switch is a preemption)."""
    before = {t[0]: t[5] for _, _, t in loop_threads(first)}
    rows = []
    for _, exe, t in loop_threads(last):
        if t[0] in before:
            d = [a - b for a, b in zip(t[5], before[t[0]])]
            rows.append("%s %d/%d faults, %d sleeps (%.2f a step), %d preempted" % (exe, d[0], d[1], d[2], d[2] / max(1, steps),
                                                                                   d[3]))
    print("  loops over %d periods of the run (minor/major faults, sleeps, preemptions): %s" % (steps, "; ".join(rows)))
    sys.stdout.flush()


def run_grid(opts, seconds, names, expected):
    env = dict(os.environ, TAVO_PUBLIC_IP="127.0.0.1", TAVO_GRID_PACING="%g" % opts.pacing,
               TAVO_GRID_STOP_TIME="%g" % (seconds / opts.pacing * STEP))
    env.update(opts.env)
    watch = Watch(names, expected)
    watch.start()
    proc = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "main-job.sh"), opts.build], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    watch.root = proc.pid
    lines = []
    for line in proc.stdout:
        lines.append(line)
        if "the master's loop is paced" in line:
            watch.running.set()
    proc.wait()
    watch.done.set()
    watch.join()
    out = "".join(lines)
    if proc.returncode != 0:
        sys.stdout.write(out[-3000:])
        raise SystemExit("grid_pacing: the grid run failed (status %d)" % proc.returncode)
    rows = {}
    for m in REPORT_ROW.finditer(out):
        rows[int(m.group(1))] = {"subsys": m.group(2), "steps": m.group(4), "overruns": m.group(5),
                                 "median": m.group(6)}
    if 1 not in rows or rows[1]["overruns"] == "n/a" or rows[1]["median"] == "n/a":
        sys.stdout.write(out[-3000:])
        raise SystemExit("grid_pacing: the runner's report names no master overrun count or step time")
    total = sum(int(r["overruns"]) for r in rows.values() if r["overruns"] != "n/a")
    return {"rows": rows, "total": total, "steps": int(rows[1]["steps"]), "median": float(rows[1]["median"]),
            "view": watch.view, "first": watch.first, "window": watch.last_at - watch.first_at,
            "foreign": sorted(watch.foreign)}


def run_watched(cmd, loops, **kw):
    """Runs a reference to its end while other processes' real-time threads on the loops' cores are
    looked for every half second: (completed process, their names)."""
    cores = set().union(*(t[4] for _, _, t in loops))
    floor = min(t[3] for _, _, t in loops)
    proc = subprocess.Popen(cmd, **kw)
    seen = set()
    while True:
        try:
            out, err = proc.communicate(timeout=0.5)
            break
        except subprocess.TimeoutExpired:
            seen.update(foreign_rt_threads(cores, {proc.pid}, floor))
    return subprocess.CompletedProcess(cmd, proc.returncode, out, err), sorted(seen)


def run_reference(opts, seconds, loops, threshold):
    cpus = ",".join(str(next(iter(t[4]))) for _, _, t in loops)
    policy, prio = POLICIES.get(loops[0][2][2], "fifo"), loops[0][2][3]
    done, foreign = run_watched([opts.reference, "--cpus", cpus, "--policy", policy, "--prio", str(prio), "--period-us",
                                 "%d" % round(opts.pacing * 1e6), "--seconds", "%g" % seconds, "--threshold-us",
                                 "%g" % threshold], loops, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = done.stdout
    m = re.search(r"^reference .*missed=(\d+) max_us=(-?\d+)", out, re.M)
    if not m:
        sys.stdout.write(out)
        raise SystemExit("grid_pacing: pacing_reference gave no figures")
    return {"missed": int(m.group(1)), "max": int(m.group(2)), "text": out, "foreign": foreign}


def run_cyclictest(opts, seconds, loops, threshold):
    if shutil.which("cyclictest") is None:
        return None
    cpus = ",".join(str(next(iter(t[4]))) for _, _, t in loops)
    policy, prio = POLICIES.get(loops[0][2][2], "fifo"), loops[0][2][3]
    interval = round(opts.pacing * 1e6)
    limit = int(max(2 * interval, threshold + 1))
    with tempfile.NamedTemporaryFile("r", suffix=".hist") as hist:
        cmd = ["cyclictest", "-q", "-m", "--threads=%d" % len(loops), "-a", cpus, "-p", str(prio), "--policy=%s" % policy,
               "-i", str(interval), "-d", "0", "-l", str(int(seconds * 1e6 / interval)), "--histogram=%d" % limit,
               "--histfile=%s" % hist.name]
        done, foreign = run_watched(cmd, loops, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        text = hist.read()
    if done.returncode != 0 or "# Total:" not in text:
        print("  cyclictest failed (status %d): %s" % (done.returncode, done.stderr.strip()[-300:]))
        return None
    over = 0
    for line in text.splitlines():
        if line.startswith("#"):
            m = re.match(r"# Histogram Overflows:((?:\s+\d+)+)", line)
            if m:
                over += sum(int(v) for v in m.group(1).split()[:len(loops)])
            continue
        words = line.split()
        if len(words) > 1 and words[0].isdigit() and int(words[0]) > threshold:
            over += sum(int(v) for v in words[1:len(loops) + 1])
    return {"missed": over, "foreign": foreign}


def med(values):
    return statistics.median(values) if values else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--reference", required=True)
    ap.add_argument("--seconds", type=float, default=60.0, help="wall time of each run (default 60)")
    ap.add_argument("--rounds", type=int, default=3, help="alternations of grid and references (default 3)")
    ap.add_argument("--pacing", type=float, default=0.001, help="seconds of wall clock per step (default 0.001)")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                    help="a setting for the grid's run alone (its partitions inherit it), to measure a variant")
    opts = ap.parse_args()
    pairs = [e.split("=", 1) for e in opts.env]
    if any(len(p) != 2 or not p[0] for p in pairs):
        ap.error("--env takes NAME=VALUE")
    opts.env = dict(pairs)
    names = programs()
    with open(NODES_FILE) as f:
        expected = sum(1 for line in f if len(line.split("#", 1)[0].split()) == 3)
    grids, refs, cycs, thresholds = [], [], [], []
    loops = None
    print("grid at a %g ms pacing beside the machine's timer, %d rounds of %g s each (load %.1f %.1f %.1f)%s"
          % ((opts.pacing * 1e3, opts.rounds, opts.seconds) + os.getloadavg() +
             (", the grid with %s" % " ".join("%s=%s" % kv for kv in sorted(opts.env.items())) if opts.env else "",)))
    for r in range(opts.rounds):
        g = run_grid(opts, opts.seconds, names, expected)
        if g["view"] is not None:
            loops = loop_threads(g["view"])
            if r == 0:
                print_view(g["view"])
            print_counters(g["first"], g["view"], round(g["window"] / opts.pacing))
        if not loops:
            raise SystemExit("grid_pacing: no real-time thread of the partitions was seen during the run")
        threshold = opts.pacing * 1e6 - g["median"]
        ref = run_reference(opts, opts.seconds, loops, threshold)
        cyc = run_cyclictest(opts, opts.seconds, loops, threshold)
        grids.append(g["total"])
        refs.append(ref["missed"])
        thresholds.append(threshold)
        if cyc is not None:
            cycs.append(cyc["missed"])
        per = " ".join("%d:%s" % (n, row["overruns"]) for n, row in sorted(g["rows"].items()))
        print("round %d (load %.1f): grid %d overruns in %d steps (per node %s; master step median %.1f us) |"
              " reference %d periods missed (threshold %.0f us, max %d us) | cyclictest %s wakes over the threshold"
              " | ratio %s"
              % (r + 1, os.getloadavg()[0], g["total"], g["steps"], per, g["median"], ref["missed"], threshold,
                 ref["max"], cyc["missed"] if cyc is not None else "n/a",
                 "%.2f" % (g["total"] / ref["missed"]) if ref["missed"] else "n/a"))
        for phase, names_seen in (("grid", g["foreign"]), ("reference", ref["foreign"]),
                                  ("cyclictest", cyc["foreign"] if cyc is not None else [])):
            if names_seen:
                print("  warning: real-time threads of other processes at the loops' priority shared their cores during"
                      " this round's %s run (another run on the machine): %s" % (phase, ", ".join(names_seen[:9])))
        sys.stdout.flush()
    print("reference: %d bare timer loops (one per partition's real-time thread, same cores, policy and priority),"
          " absolute clock_nanosleep at %g us; a period is missed when any wakes later than %g us - the master's"
          " median step (%.0f us)" % (len(loops), opts.pacing * 1e6, opts.pacing * 1e6, med(thresholds)))
    mg, mr = med(grids), med(refs)
    ratio = "%.2f" % (mg / mr) if mr > 0 else ("1.00 (both 0)" if mg == 0 else "inf (reference 0)")
    line = "medians of %d rounds: grid %g overruns, reference %g missed periods" % (opts.rounds, mg, mr)
    if cycs:
        line += ", cyclictest %g late wakes (summed over threads; a stall counts once)" % med(cycs)
    print(line)
    print("ratio grid overruns / reference misses: %s" % ratio)
    if cycs:
        mc = med(cycs)
        print("ratio grid overruns / cyclictest late wakes: %s" % ("%.2f" % (mg / mc) if mc > 0 else "n/a (cyclictest 0)"))


if __name__ == "__main__":
    main()
