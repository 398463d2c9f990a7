#!/usr/bin/env python3
"""Measures the shipped model process from outside, each figure beside its reference in the same run.

  steps      each wake-up (the timer wait's return) and each step's start against its own tick (the
             deadline of the tick that woke it), and apart from that the periods lost (ticks that no
             step took), of the real loop in
             the model process (shipped priority, memory lock and latency request, watchdog and host
             threads running), then cyclictest on the same core at the same priority with the same
             latency request; median, p99, p99.9, max and lost of both and their ratios. cyclictest's
             main thread, which wakes every 10 ms to collect the samples, runs on another core of the
             run, so that the measured core wakes once a period on both sides (left on the measured
             core, as cyclictest places it, its extra wake-ups most likely keep the processor under
             that core out of deep idle, and at 10 ms its own wake-ups come sooner); with
             --main-on-core that placement is measured too, each round, as a second reference. A lost
             period never makes the steps after it look late. A round during which another
             process's real-time thread at that priority was allowed on the core says so. With
             --clear-core the kernel's unbound threads are kept off the measured core for the
             section, for both sides alike (a kernel thread that runs there for milliseconds
             without a preemption point delays either side's wake-up), and put back after.
  replies    request-to-reply time of the host channel (a feedback request; its 1-byte
             acknowledgement and the reply on the reply connection) at 1 ms and 10 ms steps, beside a
             bare server that acknowledges at once and answers at its next tick of the same period
             (the loop serves the host once a step: the ratio's reference) and a bare TCP round trip
             of the same sizes, alternated one by one in the same run.
  lifecycle  exec to the first step (the process's own stamp of it) and SIGTERM to exit (the exit
             seen by a blocking wait on the process's descriptor, not by polling), beside a bare
             process that takes one tick of the same timer period.

Usage: loop_latency.py --model PATH --watchdog PATH [--reference PATH] [--reply-reference PATH] [--seconds S]
                       [SECTION ...]
(bench/loop_latency.sh passes the build's executables.) Needs root for the real-time settings.
"""
import argparse
import os
import random
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

from grid_pacing import cpu_list, foreign_rt_threads

HEADER = struct.Struct("<qq")  # the stamps file: {timer armed at, period}, then a RECORD per step
RECORD = struct.Struct("<qqq")  # {step start, tick served, the timer wait's return} (CLOCK_MONOTONIC ns)
SYSCMD_LEN = 4104
FEEDBACK = 16


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pct(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * (len(sorted_values) - 1)))))
    return sorted_values[k]


class Model:
    """One model process in auto-run mode in a folder of its own."""

    def __init__(self, opts, step, extra_env=None):
        # In memory: the step stamps and the progress line are files the model maps and writes at
        # every step, and on a disk a page under writeback (any process's sync) holds the step that
        # writes it, a stall of the measurement's own that cyclictest never meets.
        self.dir = tempfile.mkdtemp(prefix="tavo_bench_", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "common", "bin"))
        os.symlink(os.path.abspath(opts.watchdog), os.path.join(root, "common", "bin", "watchdog"))
        self.recv_port, self.send_port = free_port(), free_port()
        self.out = os.path.join(self.dir, "progress.txt")
        self.env = dict(os.environ, TAVO_PUBLIC_IP="127.0.0.1", TaVoAuToRuN="RECONNECT",
                        TAVO_TEST_MODEL_NAME="bench_%d_%d_1_sm_test" % (os.getpid(), random.randrange(1 << 30)),
                        TAVO_TEST_MODEL_OUT=self.out, TAVO_TEST_MODEL_STEP="%g" % step,
                        TAVO_HOST_RECV_PORT=str(self.recv_port), TAVO_HOST_SEND_PORT=str(self.send_port),
                        REDHAWK_TAVORT_ROOT=root)
        self.env.update(extra_env or {})
        self.args = [opts.model, "%g" % step, "1", "1", "0", "1", "2", "127.0.0.1"]
        self.proc = None

    def start(self):
        self.spawn(self.args)

    def spawn(self, args):
        """Starts `args`, through the reference's launcher when there is one: t_exec is then the
        monotonic time the launcher read just before its exec (the harness's fork is not part of
        the start-up figure), else the time before the fork."""
        self.t_exec = time.monotonic()
        launcher = getattr(self, "reference", None)
        stamp = os.path.join(self.dir, "exec.bin")
        if launcher:
            with open(stamp, "wb") as f:
                f.write(b"\0" * 8)
            args = [launcher, "--exec", stamp] + list(args)
        self.proc = subprocess.Popen(args, cwd=self.dir, env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.exec_stamp = stamp if launcher else None

    def exec_time(self):
        if self.exec_stamp:
            with open(self.exec_stamp, "rb") as f:
                t = struct.unpack("<q", f.read(8))[0]
            if t > 0:
                return t / 1e9
        return self.t_exec

    def running(self):
        try:
            with open(self.out) as f:
                return "state=run" in f.read()
        except OSError:
            return False

    def wait_running(self, limit=10.0):
        end = time.monotonic() + limit
        while not self.running():
            if time.monotonic() > end or self.proc.poll() is not None:
                raise RuntimeError("the model did not start stepping")
            time.sleep(0.0002)
        return time.monotonic()

    def rt_core(self):
        for tid in os.listdir("/proc/%d/task" % self.proc.pid):
            with open("/proc/%d/task/%s/stat" % (self.proc.pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[38]) == 1:  # SCHED_FIFO: the loop
                with open("/proc/%d/task/%s/status" % (self.proc.pid, tid)) as f:
                    allowed = re.search(r"Cpus_allowed_list:\s+(\S+)", f.read()).group(1)
                return allowed, int(fields[37])
        return None, None

    def host_priority(self):
        """The highest real-time priority of the process's threads other than the loop (its host
        receive thread), or None."""
        best = None
        for tid in os.listdir("/proc/%d/task" % self.proc.pid):
            with open("/proc/%d/task/%s/stat" % (self.proc.pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[38]) in (1, 2) and int(tid) != self.proc.pid and int(fields[37]) > 0:
                best = max(best or 0, int(fields[37]))
        return best

    def close(self):
        # A stop signal, so the process removes its segments; a kill only when it does not end.
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def latency_row(name, late_us, lost):
    s = sorted(late_us)
    return {"name": name, "p50": pct(s, 50), "p99": pct(s, 99), "p999": pct(s, 99.9), "max": s[-1] if s else 0,
            "lost": lost, "n": len(s)}


PF_NO_SETAFFINITY = 0x04000000


class ClearedCore:
    """With --clear-core, the kernel's unbound threads (not the per-processor ones, not any process's)
    are kept off the measured core from the moment it is known to the end of the section, and each
    gets back its own processor set afterwards."""

    def __init__(self, enabled):
        self.enabled = enabled
        self.moved = {}  # pid -> (name, its processor set)

    def clear(self, core):
        if not self.enabled or not core:
            return
        cores = cpu_list(core)
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) in self.moved:
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    text = f.read()
                name = text[text.index("(") + 1:text.rindex(")")]
                fields = text.rsplit(")", 1)[1].split()
                if int(fields[1]) != 2 or int(fields[6]) & PF_NO_SETAFFINITY:
                    continue
                allowed = os.sched_getaffinity(int(pid))
                if not allowed & cores or not allowed - cores:
                    continue
                os.sched_setaffinity(int(pid), allowed - cores)
                self.moved[int(pid)] = (name, allowed)
            except (OSError, ValueError):
                continue  # gone, or one the kernel keeps where it is

    def restore(self):
        for pid, (_, allowed) in self.moved.items():
            try:
                os.sched_setaffinity(pid, allowed)
            except OSError:
                pass  # ended meanwhile

    def names(self):
        return sorted(set(name for name, _ in self.moved.values()))


def loop_steps(opts, step, cleared):
    n = int(opts.seconds / step)
    m = Model(opts, step, {"MODEL_STOP_TIME": "%g" % (opts.seconds + 0.5)})
    stamps = os.path.join(m.dir, "stamps.bin")
    with open(stamps, "wb") as f:
        f.truncate(HEADER.size + RECORD.size * (n + 200))
    m.env["TAVO_TEST_MODEL_STAMPS"] = stamps
    try:
        m.start()
        m.wait_running()
        time.sleep(0.2)
        core, prio = m.rt_core()
        cleared.clear(core)
        time.sleep(opts.seconds / 2)
        foreign = foreign_rt_threads(cpu_list(core), {m.proc.pid}, prio) if core and prio else []
        m.proc.wait(timeout=opts.seconds + 30)
        with open(stamps, "rb") as f:
            data = f.read()
    finally:
        m.close()
    armed, period = HEADER.unpack_from(data, 0)
    recs = [RECORD.unpack_from(data, HEADER.size + RECORD.size * i) for i in range((len(data) - HEADER.size) // RECORD.size)]
    recs = [r for r in recs if r[0] != 0][100:]  # past the first wait and the no-overrun window of a start
    if not recs or period <= 0:
        raise RuntimeError("no step stamps")
    # Each step against the deadline of the first tick after the previous step's (the tick that
    # woke it; ticks the kernel merged into that wake-up are later ones), as cyclictest measures a
    # wake against the deadline it slept for; the ticks no step took are counted apart as lost.
    # A step that woke periods late is that late once, and the steps after it are not. The wake-up
    # is the timer wait's own return, as cyclictest's; the step start adds the loop's work before
    # the model's step.
    deadline = lambda a: armed + (a[1] + 1) * period
    late = [(b[0] - deadline(a)) / 1000.0 for a, b in zip(recs, recs[1:])]
    woke = [(b[2] - deadline(a)) / 1000.0 for a, b in zip(recs, recs[1:])]
    lost = sum(max(0, b[1] - a[1] - 1) for a, b in zip(recs, recs[1:]))
    row = latency_row("loop wake-up (its wait's return)", woke, lost)
    row["foreign"] = foreign
    start = latency_row("loop step start", late, lost)
    return row, start, core, prio


def cyclictest(opts, step, core, prio, main_core):
    """cyclictest on `core` at `prio`: every sample's latency (its verbose list, in ns), so that the
    percentiles count the long wakes too (a histogram drops those beyond its last bucket). Its main
    thread on `main_core`, or where cyclictest puts it (the measured core) when that is None."""
    if shutil.which("cyclictest") is None:
        return None
    n = int(opts.seconds / step)
    interval = int(round(step * 1e6))
    cmd = ["cyclictest", "-q", "-m", "-p", str(prio or 99), "-t", "1", "-i", str(interval), "-l", str(n), "-v", "-N"]
    if core:
        cmd += ["-a", core]
    if main_core is not None:
        cmd += ["--mainaffinity=%d" % main_core]
    with tempfile.TemporaryFile("w+") as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL, text=True)
        try:
            time.sleep(opts.seconds / 2)
            foreign = foreign_rt_threads(cpu_list(core), {proc.pid}, prio) if core and prio else []
            proc.wait(timeout=opts.seconds + 60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        out.seek(0)
        text = out.read()
    values = [int(m.group(1)) / 1000.0 for m in re.finditer(r"^\s*0:\s+\d+:\s+(-?\d+)\s*$", text, re.M)]
    values = values[100:]  # as many as the loop's first steps left out
    if not values:
        raise RuntimeError("cyclictest gave no samples")
    # A wake that came periods late: the periods it skipped had no wake (as the loop's lost).
    lost = sum(int(v // interval) for v in values if v >= interval)
    row = latency_row("cyclictest" if main_core is not None else "cyclictest, main thread on the core", values, lost)
    row["foreign"] = foreign
    return row


def power_setting():
    parts = []
    for name in ("current_driver", "current_governor"):
        try:
            with open("/sys/devices/system/cpu/cpuidle/" + name) as f:
                parts.append("%s %s" % (name, f.read().strip()))
        except OSError:
            pass
    return ", ".join(parts) or "no cpuidle information"


def section_steps(opts):
    print("== step start against its own tick (us); both hold /dev/cpu_dma_latency at 0; %s" % power_setting())
    print("   loop and cyclictest alternate in %d rounds of %g s; figures are the medians over the rounds"
          % (opts.rounds, opts.seconds))
    cleared = ClearedCore(opts.clear_core)
    try:
        for step in opts.periods:
            steps_of_period(opts, step, cleared)
    finally:
        cleared.restore()
    if opts.clear_core:
        print("kernel threads kept off the measured core: %s" % (", ".join(cleared.names()) or "none"))


def steps_of_period(opts, step, cleared):
    ratio = lambda a, b: a / b if b else float("inf")
    keys = ("p50", "p99", "p999", "max")
    loops, starts, cycs, cycs_on = [], [], [], []
    core = prio = main_core = None
    for _ in range(opts.rounds):
        loop, start, core, prio = loop_steps(opts, step, cleared)
        loops.append(loop)
        starts.append(start)
        others = sorted(os.sched_getaffinity(0) - cpu_list(core)) if core else []
        main_core = others[0] if others else None
        cyc = cyclictest(opts, step, core, prio, main_core)
        if cyc:
            cycs.append(cyc)
        if cyc and opts.main_on_core and main_core is not None:
            cycs_on.append(cyclictest(opts, step, core, prio, None))
    print("-- step %g s, loop core %s priority %s, cyclictest's main thread on %s" % (
        step, core, prio, "core %d" % main_core if main_core is not None else "the measured core (no other core in the run's set)"))
    print("%-44s %9s %9s %9s %9s %7s" % ("source", "median", "p99", "p99.9", "max", "lost"))
    for rows in (loops, starts, cycs, cycs_on):
        for i, r in enumerate(rows):
            print("%-44s %9.1f %9.1f %9.1f %9.1f %7d" % ("%s, round %d" % (r["name"], i + 1), r["p50"], r["p99"],
                                                          r["p999"], r["max"], r["lost"]))
            if r.get("foreign"):
                print("   warning: real-time threads of other processes at this priority or above shared the core"
                      " mid-round (another run on the machine): %s" % ", ".join(r["foreign"][:12]))
    med = lambda rows, k: statistics.median(r[k] for r in rows)

    def ratio_line(label, rows, refs, lost=True):
        lost_text = " %7s" % ("%d/%d" % (sum(r["lost"] for r in rows), sum(r["lost"] for r in refs))) if lost else ""
        print("%-44s %9.2f %9.2f %9.2f %9.2f%s" % (label, *(ratio(med(rows, k), med(refs, k)) for k in keys), lost_text))

    if cycs:
        ratio_line("ratio of the medians, wake-up / cyclictest", loops, cycs)
        ratio_line("ratio of the medians, step start / cyclictest", starts, cycs, lost=False)
        if cycs_on:
            ratio_line("ratio, wake-up / cyclictest main on the core", loops, cycs_on)
        # The single worst wake-up of each side over the whole run, against twice cyclictest's.
        worst_loop = max(loops, key=lambda r: r["max"])
        worst_cyc = max(cycs, key=lambda r: r["max"])
        print("worst wake-up: loop %.1f us (round %d), cyclictest %.1f us (round %d); loop / cyclictest %.2f (%s twice"
              " cyclictest's worst)" % (worst_loop["max"], loops.index(worst_loop) + 1, worst_cyc["max"],
                                        cycs.index(worst_cyc) + 1, ratio(worst_loop["max"], worst_cyc["max"]),
                                        "within" if worst_loop["max"] <= 2 * worst_cyc["max"] else "beyond"))
    else:
        print("cyclictest not found (package rt-tests): no reference")


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise RuntimeError("connection closed")
        data += chunk
    return data


def host_request():
    body = struct.pack("<iBH", SYSCMD_LEN, FEEDBACK, 1).ljust(SYSCMD_LEN, b"\0")
    return struct.pack("<ii", 0, len(body)) + body


def read_reply(s):
    head = recv_exact(s, 39)
    total = struct.unpack_from("<i", head, 35)[0]
    rest = recv_exact(s, total - 39)
    s.sendall(bytes([total & 0xFF]))
    return struct.unpack_from("<h", head + rest, 9)[0]


def echo_server(listener, stop):
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reply = b"\0" * 50
    try:
        while not stop:
            recv_exact(conn, 8 + SYSCMD_LEN)
            conn.sendall(b"\1")
            conn.sendall(reply)
            recv_exact(conn, 1)
    except (RuntimeError, OSError):
        pass
    conn.close()


def section_replies(opts):
    print("== host request to reply (us), beside a bare server that answers at its next tick of the same period"
          " (host_reply_reference, its tick thread on the loop's core at its priority, its receive thread at the"
          " model's host thread priority: the reference of the ratio)"
          " and a bare TCP round trip of the same sizes (the goal's floor), alternated one by one in the same run")
    print("%-8s %-12s %9s %9s %9s %9s" % ("step", "source", "median", "p90", "p99", "max"))
    for step in (0.001, 0.01):
        m = Model(opts, step)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        stop = []
        server = threading.Thread(target=echo_server, args=(listener, stop), daemon=True)
        server.start()
        ticked = None
        try:
            m.start()
            m.wait_running()
            core, prio = m.rt_core()
            cmd = [opts.reply_reference, "%g" % step, str(8 + SYSCMD_LEN), "50"]
            if core and prio:
                cmd += [core.split(",")[0].split("-")[0], str(prio)]
                if m.host_priority():
                    cmd += [str(m.host_priority())]
            ticked = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
            tick = socket.create_connection(("127.0.0.1", int(ticked.stdout.readline())))
            tick.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            req = socket.create_connection(("127.0.0.1", m.recv_port))
            req.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            rep = socket.create_connection(("127.0.0.1", m.send_port))
            rep.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            echo = socket.create_connection(listener.getsockname())
            echo.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            msg = host_request()
            host, ref, bare = [], [], []
            req.sendall(msg)  # the first reply comes after the path notification
            recv_exact(req, 1)
            while read_reply(rep) != FEEDBACK:
                pass
            for _ in range(opts.samples):
                time.sleep(random.uniform(0.0003, step + 0.0023))
                t0 = time.perf_counter()
                req.sendall(msg)
                recv_exact(req, 1)
                while read_reply(rep) != FEEDBACK:
                    pass
                host.append((time.perf_counter() - t0) * 1e6)
                time.sleep(random.uniform(0.0003, step + 0.0023))
                t0 = time.perf_counter()
                tick.sendall(msg)
                recv_exact(tick, 51)
                tick.sendall(b"\1")
                ref.append((time.perf_counter() - t0) * 1e6)
                time.sleep(random.uniform(0.0003, step + 0.0023))
                t0 = time.perf_counter()
                echo.sendall(msg)
                recv_exact(echo, 51)
                echo.sendall(b"\1")
                bare.append((time.perf_counter() - t0) * 1e6)
            stop.append(1)
            for name, v in (("host", host), ("bare at tick", ref), ("bare TCP", bare)):
                v = sorted(v)
                print("%-8g %-12s %9.0f %9.0f %9.0f %9.0f" % (step, name, pct(v, 50), pct(v, 90), pct(v, 99), v[-1]))
            h, r, b = statistics.median(host), statistics.median(ref), statistics.median(bare)
            goal = step * 1e6 + 2 * b
            print("%-8g %-12s %9.2fx  host / bare at tick (medians); goal: median within one step + 2x bare TCP"
                  " = %.0f us: %s" % (step, "ratio", h / r, goal, "met" if h <= goal else "NOT met"))
            for s in (req, rep, echo, tick):
                s.close()
        finally:
            m.close()
            listener.close()
            if ticked is not None:
                try:
                    ticked.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    ticked.kill()
                    ticked.wait()


def wait_exit(proc, limit):
    """Blocks until `proc` ends (at most `limit` s) and returns the monotonic time it was seen
    ending: a wait on the process's descriptor wakes at the exit itself."""
    try:
        fd = os.pidfd_open(proc.pid)
    except (AttributeError, OSError):
        fd = None
    if fd is None:
        # No process descriptor: a blocking waitpid, bounded by a kill after the limit.
        killer = threading.Timer(limit, lambda: proc.poll() is None and proc.kill())
        killer.start()
        proc.wait()
        seen = time.monotonic()
        killer.cancel()
        return seen
    try:
        p = select.poll()
        p.register(fd, select.POLLIN)
        if not p.poll(limit * 1000.0):
            raise RuntimeError("the model did not end within %g s" % limit)
        seen = time.monotonic()
    finally:
        os.close(fd)
    proc.wait()  # reaps it; it has already ended
    return seen


class BareProcess(Model):
    """The reference of the lifecycle (lifecycle_reference): a bare process that arms a timer of the
    same period, stamps its first tick into the same stamps file, writes the same progress line and
    waits for SIGTERM, whose default action ends it; the same harness starts, watches and stops it."""

    def start(self):
        self.spawn([self.reference, self.args[1], self.out, self.env["TAVO_TEST_MODEL_STAMPS"]])


def first_step(m):
    """CLOCK_MONOTONIC seconds of the first step's stamp (the process's own clock reading, so that
    the harness's polling for the progress line is not part of the figure)."""
    with open(m.env["TAVO_TEST_MODEL_STAMPS"], "rb") as f:
        t = HEADER.unpack_from(f.read(HEADER.size * 2), HEADER.size)[0]
    if t <= 0:
        raise RuntimeError("no first step stamp")
    return t / 1e9


def section_lifecycle(opts):
    print("== exec to first step and SIGTERM to exit (ms), %d runs, alternated with a bare process" % opts.runs)
    print("   (reference: lifecycle_reference, a bare process that execs, takes one tick of the same 1 ms timer"
          " period and stamps it, then ends at SIGTERM by its default action; both start through its launcher,"
          " which stamps the time just before it execs them; the first step is each process's own stamp; the exit"
          " is seen by a blocking wait)")
    figures = {"model": ([], []), "bare": ([], [])}
    for _ in range(opts.runs):
        for name, kind in (("model", Model), ("bare", BareProcess)):
            m = kind(opts, 0.001)
            m.reference = opts.reference
            stamps = os.path.join(m.dir, "stamps.bin")
            with open(stamps, "wb") as f:
                f.truncate(HEADER.size * 4)
            m.env["TAVO_TEST_MODEL_STAMPS"] = stamps
            starts, stops = figures[name]
            try:
                m.start()
                m.wait_running()
                starts.append((first_step(m) - m.exec_time()) * 1e3)
                time.sleep(0.2)
                t0 = time.monotonic()
                m.proc.send_signal(signal.SIGTERM)
                stops.append((wait_exit(m.proc, 30) - t0) * 1e3)
            finally:
                m.close()
    for i, what in enumerate(("exec -> first step", "SIGTERM -> exit")):
        med = {}
        for name in ("model", "bare"):
            v = sorted(figures[name][i])
            med[name] = pct(v, 50)
            print("%-20s %-6s median %7.1f  min %7.1f  max %7.1f" % (what, name, med[name], v[0], v[-1]))
        print("%-20s ratio  %.1fx (medians); the model takes %.1f ms more (the harness's own part, the same on both"
              " sides, cancels in the difference)" % (what, med["model"] / med["bare"] if med["bare"] > 0 else float("nan"),
                                                      med["model"] - med["bare"]))
    print("(the first start of a boot reads the CPU speed from the kernel or measures it; later starts read the cached"
          " figure)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sections", nargs="*", default=["steps", "replies", "lifecycle"])
    ap.add_argument("--model", required=True)
    ap.add_argument("--watchdog", required=True)
    ap.add_argument("--reference", help="lifecycle_reference, the bare process of the lifecycle")
    ap.add_argument("--reply-reference", help="host_reply_reference, the bare server of the replies")
    ap.add_argument("--seconds", type=float, default=10.0, help="per step measurement")
    ap.add_argument("--periods", type=lambda t: [float(x) for x in t.split(",")], default=[0.001, 0.01])
    ap.add_argument("--rounds", type=int, default=3, help="alternations of loop and cyclictest per step")
    ap.add_argument("--clear-core", action="store_true",
                    help="steps: keep the kernel's unbound threads off the measured core, for both sides")
    ap.add_argument("--main-on-core", action="store_true",
                    help="steps: also run cyclictest with its main thread on the measured core, each round")
    ap.add_argument("--samples", type=int, default=300, help="round trips per step")
    ap.add_argument("--runs", type=int, default=10, help="start-ups and shut-downs")
    opts = ap.parse_args()
    opts.model, opts.watchdog = os.path.abspath(opts.model), os.path.abspath(opts.watchdog)
    if "lifecycle" in opts.sections and not opts.reference:
        ap.error("the lifecycle needs --reference (lifecycle_reference)")
    if "replies" in opts.sections and not opts.reply_reference:
        ap.error("the replies need --reply-reference (host_reply_reference)")
    opts.reference = opts.reference and os.path.abspath(opts.reference)
    opts.reply_reference = opts.reply_reference and os.path.abspath(opts.reply_reference)
    if os.geteuid() != 0:
        print("note: not root: the loop runs without its real-time priority, lock and latency request")
    for s in opts.sections:
        {"steps": section_steps, "replies": section_replies, "lifecycle": section_lifecycle}[s](opts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
