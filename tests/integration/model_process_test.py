#!/usr/bin/env python3
"""Runs the minimal test partition as a real model process, in auto-run mode 2 (software timer),
and drives it with the host console over loopback. Each scenario works in a temporary folder with
its own model name and free ports, and checks afterwards that no shared-memory segment and no
watchdog of the run is left; it removes them itself (and kills the process) on any failure.

Usage: model_process_test.py SCENARIO --model PATH --console PATH --watchdog PATH
"""
import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_procs import Failure, check, free_port, kill_all, log_text, remove_segments, watchdog_root  # noqa: E402

STEP = 0.001
PROGRESS = re.compile(r"steps=(\d+) counter=(\d+) time=\s*([0-9.]+) state=(\w+)(?:\s+overruns=(\d+))?")


class Run:
    def __init__(self, opts, scenario):
        self.opts = opts
        self.dir = tempfile.mkdtemp(prefix="tavo_it_%s_" % scenario)
        # The segments of a run all carry the base name (the rates memory only the part before
        # the partition suffix).
        self.base = "itm_%s_%d" % (scenario, os.getpid())
        self.name = self.base + "_1_sm_test"
        self.out = os.path.join(self.dir, "progress.txt")
        self.recv_port = free_port()
        self.send_port = free_port()
        while self.send_port == self.recv_port:
            self.send_port = free_port()
        root = watchdog_root(os.path.join(self.dir, "root"), os.path.abspath(opts.watchdog))
        self.env = dict(os.environ)
        self.env.update({
            "TAVO_PUBLIC_IP": "127.0.0.1",
            "TaVoAuToRuN": "RECONNECT",
            "TAVO_TEST_MODEL_NAME": self.name,
            "TAVO_TEST_MODEL_OUT": self.out,
            "TAVO_HOST_RECV_PORT": str(self.recv_port),
            "TAVO_HOST_SEND_PORT": str(self.send_port),
            "REDHAWK_TAVORT_ROOT": root,
            "DISPLAY_PRINTF": "ON",
        })
        self.proc = None
        self.log = None

    def start(self, args=None, extra_env=None, drop=()):
        env = dict(self.env)
        env.update(extra_env or {})
        for k in drop:
            env.pop(k, None)
        # Progress of an earlier process must not be taken for this one's.
        if os.path.exists(env["TAVO_TEST_MODEL_OUT"]):
            os.unlink(env["TAVO_TEST_MODEL_OUT"])
        if args is None:
            args = ["%g" % STEP, "1", "1", "0", "1", "2", "127.0.0.1"]
        self.log = open(os.path.join(self.dir, "model.log"), "w+")
        self.proc = subprocess.Popen([self.opts.model] + args, cwd=self.dir, env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def progress(self):
        try:
            with open(self.out) as f:
                m = PROGRESS.search(f.read())
        except OSError:
            return None
        if not m:
            return None
        return {"steps": int(m.group(1)), "counter": int(m.group(2)), "time": float(m.group(3)),
                "state": m.group(4), "overruns": int(m.group(5) or 0)}

    def wait_steps(self, n, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            p = self.progress()
            if p and p["steps"] >= n:
                return p
            if self.proc.poll() is not None:
                # It may have ended just after its progress was read, with the steps run.
                p = self.progress()
                check(p is not None and p["steps"] >= n, "model ended early:\n" + self.output())
                return p
            time.sleep(0.02)
        raise Failure("model did not reach %d steps (progress %s)" % (n, self.progress()))

    def console(self, *commands, wait=0.5, host="127.0.0.1", source=None):
        words = []
        for c in commands:
            if words:
                words.append(",")
            words.extend(c.split())
        cmd = [self.opts.console, "--recv-port", str(self.recv_port), "--send-port", str(self.send_port),
               "--wait", str(wait), "--host", host] + (["--source", source] if source else []) + words
        r = subprocess.run(cmd, cwd=self.dir, env=self.env, capture_output=True, text=True, timeout=60)
        return r.stdout + r.stderr

    def wait_exit(self, timeout=30.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("model did not end:\n" + self.output())

    def output(self):
        return log_text(self.log)

    def leftovers(self):
        left = [e for e in os.listdir("/dev/shm") if self.base in e]
        return left

    def watchdogs(self):
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if self.name in cmd and "watchdog" in cmd:
                found.append(int(pid))
        return found

    def check_clean(self):
        time.sleep(0.1)
        # A watchdog whose model was killed ends on its next check of the model.
        end = time.monotonic() + 3.0
        while self.watchdogs() and time.monotonic() < end:
            time.sleep(0.05)
        check(not self.leftovers(), "shared memory left: %s" % self.leftovers())
        check(not self.watchdogs(), "watchdog left: %s" % self.watchdogs())

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        kill_all(self.watchdogs())
        remove_segments(self.leftovers())
        if self.log:
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class RawHost:
    """A host written apart from the console, for what the console never does: several reply
    connections, a host that stops reading, requests in bulk."""
    SYSCMD_LEN = 4104
    REPLY_HEADER = 39  # through the total length

    def __init__(self, run):
        self.run = run
        self.req = None

    def connect_requests(self):
        self.req = socket.create_connection(("127.0.0.1", self.run.recv_port))
        self.req.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.req

    def connect_replies(self, rcvbuf=None, source=None):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if source:
            s.bind((source, 0))
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.connect(("127.0.0.1", self.run.send_port))
        return s

    @staticmethod
    def system(code):
        body = struct.pack("<iBH", RawHost.SYSCMD_LEN, code, 1).ljust(RawHost.SYSCMD_LEN, b"\0")
        return struct.pack("<ii", 0, len(body)) + body

    def send_system(self, code, ack=True):
        self.req.sendall(self.system(code))
        if ack:
            self.req.settimeout(5)
            check(self.req.recv(1) != b"", "request connection closed before the acknowledgement")

    @staticmethod
    def read_reply(s, timeout):
        """One reply (acknowledged) as (client, cmd), or None when none comes in time."""
        s.settimeout(timeout)
        data = b""
        try:
            while len(data) < RawHost.REPLY_HEADER:
                chunk = s.recv(RawHost.REPLY_HEADER - len(data))
                if not chunk:
                    return None
                data += chunk
            total = struct.unpack_from("<i", data, 35)[0]
            while len(data) < total:
                chunk = s.recv(total - len(data))
                if not chunk:
                    return None
                data += chunk
        except socket.timeout:
            return None
        s.sendall(bytes([total & 0xFF]))
        return struct.unpack_from("<h", data, 2)[0], struct.unpack_from("<h", data, 9)[0]

    def reply_of(self, s, code, timeout=3.0):
        """Reads replies on `s` until the one of system command `code`; True when it came."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r = self.read_reply(s, end - time.monotonic())
            if r is None:
                return False
            if r == (0, code):
                return True
        return False


def pause_and_hold(run):
    """Pauses a running model; returns its counter once it holds still."""
    run.wait_steps(20)
    check(run.watchdogs(), "no watchdog runs beside the model")
    run.console("pause")
    time.sleep(0.3)
    first = run.progress()["counter"]
    time.sleep(0.5)
    second = run.progress()["counter"]
    check(first == second, "counter moved while paused: %d -> %d" % (first, second))
    return second


def finish_with_reset(run):
    run.console("reset", wait=1.0)
    rc = run.wait_exit()
    check(rc == 0, "exit status %d after reset:\n%s" % (rc, run.output()))


def s_autorun_stop_time(run):
    run.start(extra_env={"MODEL_STOP_TIME": "0.2"})
    rc = run.wait_exit()
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    p = run.progress()
    check(p and p["state"] == "end", "model not terminated: %s" % p)
    check(abs(p["steps"] - 200) <= 1, "expected 200 steps to the stop time, got %s" % p)
    check(abs(p["time"] - 0.2) <= STEP + 1e-9, "stopped at time %s" % p)
    check("Synchronized with  software timer." in run.output(), "software timer not used:\n" + run.output())


def s_console_pause(run):
    run.start()
    pause_and_hold(run)
    finish_with_reset(run)


def s_console_single_step(run):
    run.start()
    held = pause_and_hold(run)
    run.console("step", "sleep 0.2", "step", "sleep 0.2", "step", wait=0.5)
    time.sleep(0.3)
    now = run.progress()["counter"]
    check(now == held + 3, "three single steps moved the counter from %d to %d" % (held, now))
    finish_with_reset(run)


def rate(run, seconds=1.0):
    a = run.progress()
    t0 = time.monotonic()
    time.sleep(seconds)
    b = run.progress()
    return (b["steps"] - a["steps"]) / (time.monotonic() - t0)


def s_console_step_size(run):
    # The host's step size paces the clock, not the model time. A loaded machine loses 1 ms steps, so
    # the 1 ms rate is no reference: the 4 ms run must stay at or under its own rate, and run.
    run.start()
    run.wait_steps(50)
    pause_and_hold(run)
    out = run.console("calc-step 0.004", "execute", wait=0.5)
    check("status=22" not in out, "step size refused:\n" + out)
    time.sleep(0.3)
    slow = rate(run)
    check(0 < slow < 1.0 / 0.004 * 1.25, "%.0f steps per second at a 4 ms step" % slow)
    finish_with_reset(run)


def s_console_execute(run):
    run.start()
    held = pause_and_hold(run)
    run.console("execute")
    run.wait_steps(run.progress()["steps"] + 100)
    check(run.progress()["counter"] > held + 50, "execute did not resume the run")
    finish_with_reset(run)


def s_console_reset(run):
    run.start()
    run.wait_steps(50)
    out = run.console("reset", wait=1.0)
    rc = run.wait_exit()
    check(rc == 0, "exit status %d after reset:\n%s" % (rc, run.output()))
    check(run.progress()["state"] == "end", "model not terminated after reset")
    check("cmd=13" in out or "Reset" in run.output(), "no reset feedback:\n" + out)


def s_console_stop(run):
    run.start()
    held = pause_and_hold(run)
    # Execute with a stop time: the model runs on and stops by itself at that time.
    stop = round((held + 150) * STEP, 6)
    run.console("execute %g" % stop)
    rc = run.wait_exit()
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    p = run.progress()
    check(abs(p["time"] - stop) <= STEP + 1e-9, "stopped at %s, stop time %g" % (p, stop))


def s_signal_stop(run):
    run.start()
    run.wait_steps(50)
    run.proc.send_signal(signal.SIGTERM)
    rc = run.wait_exit()
    check(rc == 0, "exit status %d after SIGTERM:\n%s" % (rc, run.output()))


def s_watchdog_gone(run):
    # A dead watchdog stops the run: the process closes down cleanly, says why at the default
    # print level, and the stop is a failure for whoever started it.
    run.start()
    run.wait_steps(50)
    dogs = run.watchdogs()
    check(len(dogs) == 1, "expected one watchdog, found %s" % dogs)
    os.kill(dogs[0], signal.SIGKILL)
    rc = run.wait_exit()
    check(rc == 1, "exit status %d:\n%s" % (rc, run.output()))
    check("WATCHDOG (%d) is gone. Stopping!" % dogs[0] in run.output(), "no watchdog line:\n" + run.output())


def s_foreign_host_refused(run):
    # Only the controller's host (the seventh argument) may drive the process.
    run.start(args=["%g" % STEP, "1", "1", "0", "1", "2", "127.0.0.9:4000"])
    run.wait_steps(20)
    run.console("pause", wait=0.5)
    before = run.progress()["steps"]
    time.sleep(0.3)
    check(run.progress()["steps"] > before, "a host that is not the controller paused the model")
    run.proc.send_signal(signal.SIGTERM)
    rc = run.wait_exit()
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))


def s_allowed_peers_setting(run):
    # The setting widens who may connect.
    run.start(args=["%g" % STEP, "1", "1", "0", "1", "2", "127.0.0.9:4000"],
              extra_env={"TAVO_HOST_ALLOWED_PEERS": "127.0.0.1"})
    pause_and_hold(run)
    finish_with_reset(run)


def s_remote_controller_reaches_the_ports(run):
    # A controller elsewhere than the loopback default reaches the host ports at its own side of the
    # machine (here 127.0.0.2, standing for another host) and drives the model; others stay refused.
    run.start(args=["%g" % STEP, "1", "1", "0", "1", "2", "127.0.0.2:4000"])
    run.wait_steps(20)
    out = run.console("pause", wait=0.5, host="127.0.0.2", source="127.0.0.2")
    check("cannot connect" not in out, "the controller's host cannot reach the ports:\n" + out)
    time.sleep(0.2)
    held = run.progress()["steps"]
    time.sleep(0.3)
    check(run.progress()["steps"] == held, "the controller's pause was not applied:\n" + out)
    run.console("execute", wait=0.3, host="127.0.0.2", source="127.0.0.2")
    run.wait_steps(held + 20)
    run.console("pause", wait=0.5, host="127.0.0.2", source="127.0.0.3")
    before = run.progress()["steps"]
    time.sleep(0.3)
    check(run.progress()["steps"] > before, "a host that is not the controller paused the model")
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


def expect_failure(run, args=None, env=None, text=None):
    run.start(args=args, extra_env=env)
    rc = run.wait_exit()
    check(rc == 1, "exit status %d, expected 1:\n%s" % (rc, run.output()))
    if text:
        check(text in run.output(), "missing %r in:\n%s" % (text, run.output()))


def s_bad_arguments(run):
    expect_failure(run, args=["0.001", "1", "1", "0", "1", "2"], text="Invalid number of arguments received")


def s_block_start_failure(run):
    expect_failure(run, env={"TAVO_TEST_FAIL": "start"}, text="Simulink icon initialization error.")


def s_run_time_error(run):
    expect_failure(run, env={"TAVO_TEST_FAIL": "step:50"}, text="test model error during the run")


def s_timing_engine_failure(run):
    expect_failure(run, env={"TAVO_TEST_FAIL": "engine"}, text="Failed to initialize sample time engine")


def s_error_exit_status(run):
    # Every run that ends on an executive error exits non-zero; the table covers each way there.
    run.false_root = watchdog_root(os.path.join(run.dir, "false_root"), shutil.which("false"))
    cases = [
        ("step differs from the model's", None, {"TAVO_TEST_MODEL_STEP": "0.01"}, "Error code 42"),
        ("hardware mode without a timer", ["%g" % STEP, "1", "1", "0", "1", "0", "127.0.0.1"], None,
         "synchronized with a hardware timer"),
        ("watchdog that ends at once", None, {"REDHAWK_TAVORT_ROOT": run.false_root}, "is gone. Stopping!"),
        ("watchdog that cannot be run", None, {"REDHAWK_TAVORT_ROOT": run.dir}, "cannot be run (No such file"),
        ("system memory not created", None, {"TAVO_TEST_MODEL_NAME": run.base + "_" + "x" * 240 + "_1_sm_test"},
         "cannot create the system memory"),
        ("logical node outside the tables", ["%g" % STEP, "65", "1", "0", "1", "2", "127.0.0.1"], None,
         "Invalid argument: Logical node = 65"),
        ("node that wraps", ["%g" % STEP, "65537", "1", "0", "1", "2", "127.0.0.1"], None,
         "Invalid argument: Logical node = 65537"),
        ("step that is not finite", ["inf", "1", "1", "0", "1", "2", "127.0.0.1"], None, "Invalid argument: calc step"),
    ]
    for what, args, env, text in cases:
        run.start(args=args, extra_env=env)
        rc = run.wait_exit(timeout=20)
        check(rc == 1, "%s: exit status %d, expected 1:\n%s" % (what, rc, run.output()))
        check(text in run.output(), "%s: missing %r in:\n%s" % (what, text, run.output()))
        run.check_clean()


def s_restart_after_crash(run):
    # A model killed without closing down never blocks the next start of a model on the machine,
    # and the segments it named after its pid are removed by that start.
    for sig in (signal.SIGKILL, signal.SIGKILL, signal.SIGSEGV):
        run.start()
        run.wait_steps(20)
        dead = run.proc.pid
        before = run.leftovers()
        run.proc.send_signal(sig)
        run.wait_exit()
        time.sleep(0.1)
        # (Any start of a model on the machine reclaims them; the next start here at the latest.)
        check([e for e in before if e.endswith("_%d" % dead)], "no segment of the process (%s)" % before)
        time.sleep(0.1)
        run.start(extra_env={"MODEL_STOP_TIME": "0.05"})
        rc = run.wait_exit()
        check(rc == 0, "start after a crash failed, rc %d:\n%s" % (rc, run.output()))
        left = [e for e in run.leftovers() if e.endswith("_%d" % dead)]
        check(not left, "segments of the dead process kept: %s" % left)


def s_crash_inside_the_registry_lock(run):
    # A model killed while it holds the node registry's lock never blocks the next start of a model,
    # while another model runs on; that start also removes what the killed one left.
    budget_end = time.monotonic() + 100  # the test's own limit is 120 s
    run.start()
    run.wait_steps(20, timeout=40)
    alive, alive_log = run.proc, run.log

    def other(tag, extra):
        env = dict(run.env)
        env.update({"TAVO_TEST_MODEL_NAME": "%s%s_1_sm_test" % (run.base, tag),
                    "TAVO_TEST_MODEL_OUT": os.path.join(run.dir, "progress_%s.txt" % tag),
                    "TAVO_HOST_RECV_PORT": str(free_port()), "TAVO_HOST_SEND_PORT": str(free_port())})
        env.update(extra)
        log = open(os.path.join(run.dir, "model_%s.log" % tag), "w+")
        args = ["%g" % STEP, "1", "1", "0", "1", "2", "127.0.0.1"]
        return subprocess.Popen([run.opts.model] + args, cwd=run.dir, env=env, stdout=log,
                                stderr=subprocess.STDOUT), log

    # A start under a sanitizer beside other tests can take far longer than alone (0.7 s): the
    # holder is waited for until it reaches the lock or ends, its own lock wait being bounded; the
    # guard only keeps the whole case inside the test's budget.
    marker = os.path.join(run.dir, "in_lock")
    holder, holder_log = other("b", {"TAVO_TEST_STOP_IN_REGISTRY_LOCK": marker})
    end = budget_end - 30
    while not os.path.exists(marker) and time.monotonic() < end and holder.poll() is None:
        time.sleep(0.01)
    if not os.path.exists(marker):
        ended = holder.poll()
        if ended is None:
            holder.kill()
            holder.wait()
        raise Failure("the second model never reached the lock (%s):\n%s" % (
            "still starting" if ended is None else "exit status %d" % ended, log_text(holder_log)))
    holder.kill()
    holder.wait()
    nxt, nxt_log = other("c", {"MODEL_STOP_TIME": "0.05"})
    try:
        rc = nxt.wait(timeout=max(budget_end - time.monotonic(), 20))
    except subprocess.TimeoutExpired:
        nxt.kill()
        nxt.wait()
        raise Failure("the start after the crash inside the lock hangs:\n" + log_text(nxt_log))
    check(rc == 0, "the start after the crash inside the lock failed, rc %d:\n%s" % (rc, log_text(nxt_log)))
    left = [e for e in run.leftovers() if e.endswith("_%d" % holder.pid) or (run.base + "b") in e]
    check(not left, "what the killed model left is kept: %s" % left)
    check(alive.poll() is None, "the running model was disturbed")
    run.proc, run.log = alive, alive_log
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())
    holder_log.close()
    nxt_log.close()


def run_with_mounts(run, mounts, then, extra_env, what):
    """(exit status, output) of a run to 0.05 s in a private mount namespace after `mounts`, then
    the shell words `then`; None (skipped) where the namespace cannot be made."""
    script = "mount --make-rprivate / && %s || exit 77; %sexec \"$0\" \"$@\"" % (mounts, then)
    args = ["%g" % STEP, "1", "1", "0", "1", "2", "127.0.0.1"]
    log = open(os.path.join(run.dir, "mounted.log"), "w+")
    env = dict(run.env, MODEL_STOP_TIME="0.05", **extra_env)
    proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script, run.opts.model] + args, cwd=run.dir, env=env,
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        rc = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failure("%s hangs:\n%s" % (what, log_text(log)))
    out = log_text(log)
    log.close()
    if rc == 77:
        print("SKIP: a private mount namespace needs root")
        return None
    return rc, out


def s_full_shm_fails_start_up(run):
    # On a full /dev/shm (a private mount namespace with a small tmpfs) the start fails with a
    # message naming the segment it could not reserve, instead of dying of SIGBUS when it first
    # touches a segment that was only sized.
    ran = run_with_mounts(run, "mount -t tmpfs -o size=256k tmpfs /dev/shm", "", {}, "the start on a full /dev/shm")
    if ran is None:
        return
    rc, out = ran
    check(rc == 1, "exit status %d on a full /dev/shm (a signal is negative):\n%s" % (rc, out))
    check("cannot create the system memory TV_TR_SYS_%s_" % run.name in out and "No space left on device" in out,
          "no message naming the segment:\n" + out)


def s_quit_and_pipe_signals(run):
    # SIGQUIT stops cleanly; SIGPIPE (sent, or a closed stdout) never kills the process.
    run.start()
    run.wait_steps(20)
    run.proc.send_signal(signal.SIGPIPE)
    time.sleep(0.2)
    check(run.proc.poll() is None, "SIGPIPE ended the process:\n" + run.output())
    run.proc.send_signal(signal.SIGQUIT)
    rc = run.wait_exit()
    check(rc == 0, "exit status %d after SIGQUIT:\n%s" % (rc, run.output()))
    run.check_clean()
    env = dict(run.env)
    env["MODEL_STOP_TIME"] = "0.5"
    env["PRINT_LOG_LEVEL"] = "DEBUG_ALL"
    proc = subprocess.Popen([run.opts.model, "%g" % STEP, "1", "1", "0", "1", "2", "127.0.0.1"], cwd=run.dir,
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    proc.stdout.read(64)
    proc.stdout.close()
    rc = proc.wait(timeout=30)
    check(rc == 0, "a closed stdout ended the model with %d" % rc)


def s_stop_during_start_up_waits(run):
    # SIGTERM ends the process within 1 s while it waits for a host (host-driven mode) or retries a
    # port that is taken.
    taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        for what in ("waiting for a host", "retrying a taken port"):
            if what == "retrying a taken port":
                taken.bind(("127.0.0.1", run.recv_port))
                taken.listen(1)
                run.start()
            else:
                run.start(drop=("TaVoAuToRuN",))
            time.sleep(1.5)
            check(run.proc.poll() is None, "%s: ended early:\n%s" % (what, run.output()))
            t0 = time.monotonic()
            run.proc.send_signal(signal.SIGTERM)
            run.wait_exit(timeout=10)
            took = time.monotonic() - t0
            check(took < 1.0, "%s: SIGTERM took %.1f s:\n%s" % (what, took, run.output()))
            if taken.fileno() >= 0 and what == "retrying a taken port":
                check("cannot listen on 127.0.0.1:%d" % run.recv_port in run.output(),
                      "the port is not named:\n" + run.output())
            run.check_clean()
    finally:
        taken.close()


def s_one_name_one_process(run):
    # A second process started with the name of a running model is refused; the first runs on.
    run.start()
    run.wait_steps(20)
    first = run.proc
    first_log = run.log
    run.start(extra_env={"TAVO_TEST_MODEL_OUT": os.path.join(run.dir, "second.txt")})
    rc = run.wait_exit(timeout=20)
    out = run.output()
    check(rc == 1, "a second process of the same model ran, rc %d:\n%s" % (rc, out))
    check("is already running on this machine (pid %d)" % first.pid in out, "no refusal line:\n" + out)
    run.proc, run.log = first, first_log
    check(run.proc.poll() is None, "the first process was disturbed")
    before = run.progress()["steps"]
    time.sleep(0.2)
    check(run.progress()["steps"] > before, "the first process stopped stepping")
    run.proc.send_signal(signal.SIGTERM)
    rc = run.wait_exit()
    check(rc == 0, "first process exit status %s:\n%s" % (rc, run.output()))


def s_log_file_lines(run):
    # The log file has one line per print.
    run.start(extra_env={"MODEL_STOP_TIME": "0.1"})
    check(run.wait_exit() == 0, "exit status:\n" + run.output())
    logs = [f for f in os.listdir(run.dir) if f.endswith(".log") and f != "model.log"]
    check(logs, "no log file in %s" % os.listdir(run.dir))
    with open(os.path.join(run.dir, logs[0]), "rb") as f:
        data = f.read()
    check(b"\0" not in data, "NUL bytes in the log")
    lines = data.decode(errors="replace").splitlines()
    check(len(lines) >= 3, "log has %d lines:\n%s" % (len(lines), data[:400]))
    joined = [l for l in lines if "compiled in" in l and "CPUs active" in l]
    check(not joined, "two prints on one log line: %s" % joined)


def s_log_file_on_a_full_disk(run):
    # A log that cannot be written is reported once, and the run goes on. (The log file is named
    # after the start-up second: every name of the next seconds points at /dev/full.)
    now = time.time()
    for k in range(-1, 8):
        t = time.localtime(now + k)
        name = "%s_%03d_%02d%02d%02d.log" % (run.name, t.tm_yday - 1, t.tm_hour, t.tm_min, t.tm_sec)
        os.symlink("/dev/full", os.path.join(run.dir, name))
    run.start(extra_env={"MODEL_STOP_TIME": "0.3"})
    rc = run.wait_exit()
    out = run.output()
    check(rc == 0, "exit status %d:\n%s" % (rc, out))
    reports = out.count("Cannot write to ")
    check(reports == 1, "%d reports of the failed log writes:\n%s" % (reports, out))


def s_lost_host_close_down(run):
    # A host that connected only the request port and went (a crash, a port scan) never stretches
    # the close-down: the send side stops waiting for its reply connection.
    run.start()
    run.wait_steps(20)
    c = socket.create_connection(("127.0.0.1", run.recv_port))
    time.sleep(0.3)
    c.close()
    time.sleep(0.5)
    t0 = time.monotonic()
    run.proc.send_signal(signal.SIGTERM)
    rc = run.wait_exit()
    took = time.monotonic() - t0
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    check(took < 3.0, "close-down took %.1f s after a lost host:\n%s" % (took, run.output()))


FEEDBACK = 16


def s_bare_connects_are_no_internal_error(run):
    # Hosts that connect the request port and close at once, many in a row (a port scan), make the
    # connection posts of the send side come close together: none is taken for a lost request.
    run.start()
    run.wait_steps(20)
    for _ in range(40):
        socket.create_connection(("127.0.0.1", run.recv_port)).close()
    time.sleep(0.5)
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())
    check("internal error" not in run.output(), "false internal error:\n" + run.output())


def s_reconnected_host_gets_its_replies(run):
    # A host that comes back gets its replies on its own new reply connection, never on an older
    # one queued before it: whether the send side took the old one before the new one came or not.
    run.start()
    run.wait_steps(20)
    for accepted_first in (False, True):
        host = RawHost(run)
        stale = host.connect_replies()
        time.sleep(0.2)
        host.connect_requests()
        if accepted_first:
            time.sleep(0.5)  # the send side has accepted the stale one by now
        fresh = host.connect_replies()
        time.sleep(0.2)
        host.send_system(FEEDBACK)
        check(host.reply_of(fresh, FEEDBACK), "accepted first %s: no reply on the new connection:\n%s"
              % (accepted_first, run.output()))
        check(not host.reply_of(stale, FEEDBACK, 0.3), "the reply went to the stale connection too")
        for sock in (stale, fresh, host.req):
            sock.close()
        time.sleep(0.3)
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def s_receive_side_waits_while_full(run):
    # Requests in bulk against a slow step fill the request buffer: the receive thread then waits
    # for room instead of spinning (the loop itself is idle at a 50 ms step).
    run.start(args=["0.05", "1", "1", "0", "1", "2", "127.0.0.1"], extra_env={"TAVO_TEST_MODEL_STEP": "0.05"})
    run.wait_steps(3)
    host = RawHost(run)
    host.connect_requests()
    replies = host.connect_replies()
    stop = []

    def drain():
        replies.settimeout(0.2)
        while not stop:
            try:
                if RawHost.read_reply(replies, 0.2) is None and stop:
                    break
            except OSError:
                break

    def flood():
        try:
            for _ in range(1500):
                host.req.sendall(RawHost.system(FEEDBACK))
        except OSError:
            pass

    import threading
    threads = [threading.Thread(target=drain, daemon=True), threading.Thread(target=flood, daemon=True)]
    for t in threads:
        t.start()
    time.sleep(1.0)
    before = cpu_seconds(run.proc.pid)
    time.sleep(2.0)
    used = (cpu_seconds(run.proc.pid) - before) / 2.0
    stop.append(1)
    check(used < 0.3, "the process used %.0f %% of a core while its request buffer was full" % (used * 100))
    host.req.close()
    replies.close()
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit(timeout=60) == 0, "exit status:\n" + run.output())


def fake_watchdog_root(run, script):
    root = os.path.join(run.dir, "fake_root")
    os.makedirs(os.path.join(root, "common", "bin"))
    path = os.path.join(root, "common", "bin", "watchdog")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)
    return root


def s_watchdog_dies_with_its_model(run):
    # A watchdog never outlives its model, even one that never looks at its parent: the model's
    # death is signalled to it.
    pidfile = os.path.join(run.dir, "dog.pid")
    root = fake_watchdog_root(run, "echo $$ > %s\nexec sleep 60\n" % pidfile)
    run.start(extra_env={"REDHAWK_TAVORT_ROOT": root})
    run.wait_steps(20)
    with open(pidfile) as f:
        dog = int(f.read())
    run.proc.kill()
    run.wait_exit()
    end = time.monotonic() + 3.0
    alive = True
    while alive and time.monotonic() < end:
        try:
            with open("/proc/%d/stat" % dog) as f:
                alive = f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            alive = False
        time.sleep(0.05)
    if alive:
        os.kill(dog, signal.SIGKILL)
    check(not alive, "the watchdog outlived its model")
    run.start(extra_env={"MODEL_STOP_TIME": "0.05", "WATCHDOG": "OFF"})  # reclaims the killed run's segments
    check(run.wait_exit() == 0, "start after the kill:\n" + run.output())


def s_watchdog_end_is_judged(run):
    # The watchdog's end at the close-down is its last word (a sanitizer's report in it ends it with
    # a status of its own): any end but a clean one fails the run, by name. (exit status of the
    # watchdog on SIGINT, the run's status, a word the output must hold)
    cases = [(3, 1, "ended with status 3 at the close-down: the run fails"), (0, 0, None)]
    for i, (dog_status, want, said) in enumerate(cases):
        root = fake_watchdog_root(run, "trap 'exit %d' INT\nwhile :; do sleep 0.02; done\n" % dog_status)
        run.start(extra_env={"REDHAWK_TAVORT_ROOT": root, "MODEL_STOP_TIME": "0.2"})
        rc = run.wait_exit()
        out = run.output()
        check(rc == want, "watchdog ending %d: exit status %d, not %d:\n%s" % (dog_status, rc, want, out))
        if said is not None:
            check(said in out, "watchdog ending %d: no %r:\n%s" % (dog_status, said, out))
        else:
            check("the watchdog (pid" not in out, "a clean watchdog end was reported:\n%s" % out)
        shutil.rmtree(root)


def s_watchdog_sees_the_steps(run):
    # The loop tells the watchdog of every running period: a watchdog with a short delay never
    # reports a missed one while the model steps. The delay is a fraction of the 0.8 s run, so a
    # loop that stopped telling is seen, and longer than a loaded machine may hold the model off
    # its processor.
    run.start(extra_env={"WATCHDOG_TIMEOUT": "250"})
    run.wait_steps(800)
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())
    check("did not step" not in run.output(), "the watchdog saw no steps:\n" + run.output())


def s_environment_limits_refused(run):
    # Settings out of their range are refused with a message naming them, and the run goes on.
    cases = [
        ({"TAVO_FILE_DESC_MAX": "1"}, "TAVO_FILE_DESC_MAX (1) is below the 64 open files"),
        ({"TAVO_FILE_DESC_MAX": "3"}, "TAVO_FILE_DESC_MAX (3) is below the 64 open files"),
        ({"FREE_DISK_SPACE_LIMIT": "99999999999999999999"}, "FREE_DISK_SPACE_LIMIT = 99999999999999999999"),
        ({"FREE_DISK_SPACE_LIMIT": "abc"}, "FREE_DISK_SPACE_LIMIT = abc"),
        ({"FREE_DISK_SPACE_LIMIT": "2147483647"}, "Target disk space below 2147483647 Mo(s)"),
        ({"TAVO_PRINT_MAX": "99999999"}, "TAVO_PRINT_MAX: 99999999 is above 100000; 100000 used"),
    ]
    for env, text in cases:
        env = dict(env, MODEL_STOP_TIME="0.05")
        run.start(extra_env=env)
        rc = run.wait_exit()
        check(rc == 0, "%s: exit status %d:\n%s" % (env, rc, run.output()))
        check(text in run.output(), "%s: missing %r in:\n%s" % (env, text, run.output()))
        check("below -1" not in run.output(), "wrapped limit:\n" + run.output())
    # The capped print queue sizes the system memory.
    run.start(extra_env={"TAVO_PRINT_MAX": "99999999"})
    run.wait_steps(20)
    sizes = [os.stat(os.path.join("/dev/shm", e)).st_size for e in run.leftovers() if e.startswith("TV_TR_SYS_")]
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())
    check(sizes and max(sizes) <= 64 << 20, "system memory of %s bytes" % sizes)


def s_host_never_holds_the_loop(run):
    # Whatever thread the settings name for the replies, a host that connects its request port and
    # never its reply port (the reply side waits for it) never holds the real-time loop.
    run.start(extra_env={"SEND_TO_HOST": "main_thread"})
    run.wait_steps(20)
    host = RawHost(run)
    host.connect_requests()
    time.sleep(0.2)
    host.send_system(FEEDBACK)
    before = run.progress()["steps"]
    time.sleep(1.0)
    moved = run.progress()["steps"] - before
    # A held loop makes next to no steps; a loaded (or sanitizer) build still makes well over 100.
    check(moved > 100, "the loop made %d steps in 1 s while the host's reply side was awaited" % moved)
    check("SEND_TO_HOST=main_thread" in run.output(), "no warning:\n" + run.output())
    host.req.close()
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


def s_stale_logs_of_this_model_only(run):
    # Start-up removes this model's logs of other days, named exactly as it names them; today's and
    # yesterday's, other models' (also one whose name extends this one) and other files stay.
    today = time.localtime().tm_yday - 1
    other = (today + 100) % 365
    files = {
        "%s_%03d_101010.log" % (run.name, other): False,
        "%s_%03d_101010.log" % (run.name, today): True,
        "%s_%03d_101010.log" % (run.name, (today + 364) % 365 if today else 0): True,
        "%sx_%03d_101010.log" % (run.name, other): True,
        "%s9%03d_101010.log" % (run.name, other): True,
        "%s_%03d_1010.log" % (run.name, other): True,
        "%s_%03d_101010.log.keep" % (run.name, other): True,
        "other_%03d_101010.log" % other: True,
    }
    for f in files:
        with open(os.path.join(run.dir, f), "w") as out:
            out.write("x\n")
    link = "%s_%03d_121212.log" % (run.name, other)
    os.symlink(os.path.join(run.dir, "other_%03d_101010.log" % other), os.path.join(run.dir, link))
    files[link] = True
    run.start(extra_env={"MODEL_STOP_TIME": "0.05"})
    check(run.wait_exit() == 0, "exit status:\n" + run.output())
    for f, kept in files.items():
        check(os.path.lexists(os.path.join(run.dir, f)) == kept, "%s was %s" % (f, "removed" if kept else "kept"))


def s_reply_side_takes_only_the_request_peer(run):
    # Of the peers that may connect, the reply side takes only the one the requests came from: a
    # later reply connection of another allowed peer never takes the replies.
    run.start(extra_env={"TAVO_HOST_ALLOWED_PEERS": "127.0.0.1,127.0.0.2"})
    run.wait_steps(20)
    host = RawHost(run)
    host.connect_requests()
    mine = host.connect_replies()
    time.sleep(0.3)
    other = host.connect_replies(source="127.0.0.2")
    time.sleep(0.2)
    host.send_system(FEEDBACK)
    check(host.reply_of(mine, FEEDBACK), "no reply on the request peer's connection:\n" + run.output())
    check(not host.reply_of(other, FEEDBACK, 0.3), "another peer got the reply")
    for sock in (mine, other, host.req):
        sock.close()
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


def s_lost_steps_are_counted(run):
    # A process stopped for many periods (a late wake-up of the loop) counts every period it lost,
    # and MAX_OVERRUNS acts on that count: the run aborts.
    step = 0.01
    args = ["%g" % step, "1", "1", "0", "1", "2", "127.0.0.1"]
    env = {"TAVO_TEST_MODEL_STEP": "%g" % step}
    run.start(args=args, extra_env=env)
    run.wait_steps(30)
    before = run.progress()
    run.proc.send_signal(signal.SIGSTOP)
    time.sleep(1.0)
    run.proc.send_signal(signal.SIGCONT)
    time.sleep(0.3)
    after = run.progress()
    lost = after["overruns"] - before["overruns"]
    check(90 <= lost <= 115, "%d periods counted for a stop of 100 periods (%s -> %s)" % (lost, before, after))
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())
    run.check_clean()
    env["MAX_OVERRUNS"] = "50"
    run.start(args=args, extra_env=env)
    run.wait_steps(30)
    check(run.proc.poll() is None, "ended before the stop:\n" + run.output())
    run.proc.send_signal(signal.SIGSTOP)
    time.sleep(1.0)
    run.proc.send_signal(signal.SIGCONT)
    rc = run.wait_exit()
    check(rc == 1, "exit status %d after 100 lost periods with MAX_OVERRUNS=50:\n%s" % (rc, run.output()))
    check("Aborting real-time simulation" in run.output(), "no abort line:\n" + run.output())


def thread_wakeups(pid):
    """{(policy, rt priority): voluntary context switches} of each thread of the process."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                switches = int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", f.read()).group(1))
        except (OSError, AttributeError):
            continue
        out[(int(fields[38]), int(fields[37]))] = switches
    return out


def s_send_thread_sleeps_until_posted(run):
    # The send thread sleeps on an event until a reply or a connection change is posted: an idle
    # channel does not wake it every millisecond, and a request still gets its reply.
    run.start()
    run.wait_steps(20)
    host = RawHost(run)
    host.connect_requests()
    replies = host.connect_replies()
    host.send_system(FEEDBACK)  # the replies before it (the path) are read and acknowledged too
    check(host.reply_of(replies, FEEDBACK), "no reply:\n" + run.output())
    time.sleep(0.2)
    before = thread_wakeups(run.proc.pid)
    time.sleep(1.0)
    after = thread_wakeups(run.proc.pid)
    send = (2, 10)  # round-robin, priority 10
    check(send in before and send in after, "no send thread among %s" % sorted(after))
    wakes = after[send] - before[send]
    check(wakes < 50, "the idle send thread woke %d times in 1 s" % wakes)
    host.send_system(FEEDBACK)
    check(host.reply_of(replies, FEEDBACK), "no reply:\n" + run.output())
    replies.close()
    host.req.close()
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


def prepared(pid):
    """(locked kB, holds the latency request) of a running process."""
    with open("/proc/%d/status" % pid) as f:
        locked = int(re.search(r"VmLck:\s+(\d+)", f.read()).group(1))
    holds = False
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            holds = holds or os.readlink("/proc/%d/fd/%s" % (pid, fd)) == "/dev/cpu_dma_latency"
        except OSError:
            pass
    return locked, holds


def s_real_time_mode_prepares_the_process(run):
    # A real-time run locks its memory and holds the processor latency request, unless the settings
    # switch them off; a bad setting value is refused with a message and the default used.
    if os.geteuid() != 0:
        print("SKIP: locking and the latency request need root")
        return
    cases = [
        ({}, True, True, None),
        ({"TAVO_LOCK_MEMORY": "OFF"}, False, True, None),
        ({"TAVO_CPU_DMA_LATENCY": "OFF"}, True, False, None),
        ({"TAVO_CPU_DMA_LATENCY": "abc", "TAVO_LOCK_MEMORY": "maybe"}, True, True,
         ["TAVO_CPU_DMA_LATENCY: \"abc\"", "TAVO_LOCK_MEMORY: \"maybe\""]),
    ]
    for env, lock, hold, texts in cases:
        run.start(extra_env=env)
        run.wait_steps(20)
        locked, holds = prepared(run.proc.pid)
        run.proc.send_signal(signal.SIGTERM)
        check(run.wait_exit() == 0, "%s: exit status:\n%s" % (env, run.output()))
        if "a sanitizer build cannot lock" not in run.output():
            check((locked > 0) == lock, "%s: %d kB locked" % (env, locked))
        check(holds == hold, "%s: latency request held: %s" % (env, holds))
        for text in texts or []:
            check(text in run.output(), "%s: missing %r:\n%s" % (env, text, run.output()))
        run.check_clean()


def s_paused_model_serves_requests_without_sleeping(run):
    # A paused model sleeps between passes only while no request waits: 30 requests at once are
    # all answered well within 30 of its 100 ms pause sleeps.
    run.start(extra_env={"MODEL_PAUSE_SLEEP": "100"})
    pause_and_hold(run)
    host = RawHost(run)
    host.connect_requests()
    replies = host.connect_replies()
    host.send_system(FEEDBACK)
    check(host.reply_of(replies, FEEDBACK), "no reply:\n" + run.output())
    t0 = time.monotonic()
    host.req.sendall(RawHost.system(FEEDBACK) * 30)
    got = 0
    while got < 30 and time.monotonic() - t0 < 10:
        if not host.reply_of(replies, FEEDBACK, 10):
            break
        got += 1
    took = time.monotonic() - t0
    check(got == 30, "%d of 30 replies" % got)
    check(took < 1.5, "30 requests took %.1f s to answer while paused" % took)
    for sock in (replies, host.req):
        sock.close()
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


SCENARIOS = {k[2:]: v for k, v in globals().items() if k.startswith("s_")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    opts.model = os.path.abspath(opts.model)
    opts.console = os.path.abspath(opts.console)
    run = Run(opts, opts.scenario)
    try:
        SCENARIOS[opts.scenario](run)
        run.check_clean()
        print("PASS %s" % opts.scenario)
        if os.environ.get("TAVO_IT_VERBOSE"):
            print(run.output())
        return 0
    except Failure as e:
        print("FAIL %s: %s" % (opts.scenario, e))
        print("---- model output ----\n" + run.output())
        return 1
    finally:
        run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
