#!/usr/bin/env python3
"""lv3 as a real model process under the executive (its test variant: the master's link and the
units not built yet are test doubles), attached to a node process of its own on free ports, in
auto-run mode to a stop time. Each scenario works in a temporary model folder (a copy of the
executable, its data and network files and a settings.json naming the node's port) under its own
model name, and checks that no process and no shared-memory segment of the run is left.

Usage: lv3_process_test.py SCENARIO --model EXE --node EXE --watchdog EXE --files DIR --module DIR
"""
import argparse
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "controller"))
from tavo_procs import Failure, check, free_block, kill_all, log_text, remove_segments, stop, watchdog_root  # noqa: E402

OUT = re.compile(r"steps=(\d+) time=([0-9.]+) p=(\S+) q=(\S+)")


class Run:
    def __init__(self, opts, scenario):
        self.opts = opts
        self.dir = tempfile.mkdtemp(prefix="tavo_lv3_%s_" % scenario)
        # The segments of a run all carry the base name (the rates memory only that part).
        self.base = "itlv3_%s_%d" % (scenario, os.getpid())
        self.name = self.base + "_1_sm_lv3"
        self.port = free_block(8)
        for f in os.listdir(opts.files):
            if f.endswith(".tavo") or f.endswith(".data"):
                shutil.copy(os.path.join(opts.files, f), self.dir)
        self.exe = os.path.join(self.dir, os.path.basename(opts.model))
        shutil.copy(opts.model, self.exe)
        with open(os.path.join(self.dir, "settings.json"), "w") as f:
            f.write('{\n  "Settings":\n  {\n    "libraryPath":"%s",\n    "masterNodeHttpPort":%d,\n'
                    '    "sessionNodesHttpPortFirst":%d\n  }\n}\n' % (opts.module, self.port, self.port + 1))
        root = watchdog_root(os.path.join(self.dir, "root"), os.path.abspath(opts.watchdog))
        self.out = os.path.join(self.dir, "progress.txt")
        self.env = dict(os.environ)
        self.env.update({
            "TAVO_PUBLIC_IP": "127.0.0.1", "TaVoAuToRuN": "RECONNECT", "REDHAWK_TAVORT_ROOT": root,
            "DISPLAY_PRINTF": "ON", "MONITORING": "ON", "TAVO_TEST_MODEL_NAME": self.name,
            "TAVO_TEST_MODEL_OUT": self.out, "TAVO_HOST_RECV_PORT": str(self.port + 5),
            "TAVO_HOST_SEND_PORT": str(self.port + 6),
            # Every level of the node's and the model's logs (the registration's steps among them),
            # shown when a scenario fails.
            "TAVO_LOG_FILE": os.path.join(self.dir, "detail.log"),
        })
        self.env.pop("GRIDLET_THREADS", None)
        self.node_log = open(os.path.join(self.dir, "node.log"), "w+")
        self.node = subprocess.Popen([opts.node, "--port", str(self.port), "--first", str(self.port + 1)],
                                     cwd=self.dir, env=self.env, stdout=self.node_log, stderr=subprocess.STDOUT)
        self.proc = None
        self.log = None
        self.err = None
        self.wait_node()

    def wait_node(self):
        # The node listens before its tree is served: only its ready line says a registration can
        # be answered. Read by name, as the node writes through the same open file.
        path = os.path.join(self.dir, "node.log")
        end = time.monotonic() + 30
        while time.monotonic() < end:
            with open(path, errors="replace") as f:
                text = f.read()
            if "TavoNode ready" in text:
                return
            check(self.node.poll() is None, "node process ended:\n" + text)
            time.sleep(0.01)
        raise Failure("node process not ready within 30 s:\n" + text)

    def run(self, stop_time="0.5", extra_env=None, timeout=60):
        """The model's exit status; its standard error goes to its own file (stderr()) and into the
        output too."""
        self.start(stop_time, extra_env)
        return self.wait(timeout)

    def wait(self, timeout=60):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("model did not end:\n" + self.output())

    def start(self, stop_time, extra_env=None, own_session=False):
        env = dict(self.env)
        env["MODEL_STOP_TIME"] = stop_time
        env.update(extra_env or {})
        if os.path.exists(self.out):
            os.unlink(self.out)
        for f in (self.log, self.err):
            if f:
                f.close()
        self.log = open(os.path.join(self.dir, "model.log"), "w+")
        self.err = open(os.path.join(self.dir, "model.err"), "w+")
        self.proc = subprocess.Popen([self.exe, "0.01", "1", "1", "0", "1", "2", "127.0.0.1"], cwd=self.dir, env=env,
                                     stdout=self.log, stderr=self.err, start_new_session=own_session)

    def wait_stepping(self):
        end = time.monotonic() + 60
        while self.progress() is None:
            check(self.proc.poll() is None, "model ended before it stepped:\n" + self.output())
            check(time.monotonic() < end, "model not stepping within 60 s:\n" + self.output())
            time.sleep(0.05)

    def watchdog_pid(self):
        """The model's watchdog (its child running the watchdog program)."""
        out = subprocess.run(["pgrep", "-P", str(self.proc.pid), "-x", "watchdog"], capture_output=True,
                             text=True).stdout.split()
        check(len(out) == 1, "the model's watchdog: %s" % out)
        return int(out[0])

    def output(self):
        return log_text(self.log) + log_text(self.err)

    def stderr(self):
        return log_text(self.err)

    def diagnostics(self):
        """The tails of the node's output and of the detailed log, read by name (their writers may
        still run and share the open files' offsets)."""
        text = ""
        for name in ("node.log", "detail.log"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    text += "\n--- %s ---\n%s" % (name, f.read()[-4000:])
            except OSError:
                pass
        return text

    def progress(self):
        try:
            with open(self.out) as f:
                m = OUT.search(f.read())
        except OSError:
            return None
        return m and {"steps": int(m.group(1)), "time": float(m.group(2)), "p": float(m.group(3)),
                      "q": float(m.group(4))}

    def leftovers(self):
        return [e for e in os.listdir("/dev/shm") if self.base in e]

    def own_processes(self):
        out = subprocess.run(["pgrep", "-f", self.dir], capture_output=True, text=True).stdout.split()
        return [int(p) for p in out if int(p) not in (os.getpid(), self.node.pid)]

    def check_clean(self):
        end = time.monotonic() + 3.0
        while (self.own_processes() or self.leftovers()) and time.monotonic() < end:
            time.sleep(0.05)
        check(not self.leftovers(), "shared memory left: %s" % self.leftovers())
        check(not self.own_processes(), "processes left: %s" % self.own_processes())

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        kill_all(self.own_processes())
        stop(self.node)
        remove_segments(self.leftovers())
        for f in (self.log, self.err, self.node_log):
            if f:
                f.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def s_runs_to_the_stop_time(run):
    rc = run.run()
    out = run.output()
    check(rc == 0, "exit status %d:\n%s" % (rc, out))
    p = run.progress()
    check(p is not None and p["steps"] == 50, "expected 50 steps to 0.5 s, got %s\n%s" % (p, out))
    check(abs(p["time"] - 0.49) < 1e-9, "last step at %s" % p)
    # The five networks carry load: finite, non-zero totals go back to the master every step.
    check(math.isfinite(p["p"]) and math.isfinite(p["q"]) and p["p"] > 0.0, "totals sent: %s" % p)
    check("Stop Simulation detected." in out, out)
    check(os.path.exists(os.path.join(run.dir, "root.info")), "no root.info beside the executable")
    with open(os.path.join(run.dir, "root.info")) as f:
        check(re.search(r":%d$" % (run.port + 1), f.read().strip(), re.M), "root.info does not name the session port")
    run.check_clean()


READ_MAT = r"""
import json, sys
import scipy.io
out = {}
for name in sys.argv[1:]:
    v = scipy.io.loadmat(name + ".mat")[name]
    out[name] = v.tolist()
print(json.dumps(out))
"""


def s_file_writers_record_the_unit_control(run):
    # Past the set-point step at 3 s: the file writers' MAT files (read by scipy) show the units'
    # voltages near the reference and their powers at each set-point.
    rc = run.run(stop_time="10.5", timeout=120)
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    r = subprocess.run(["/usr/bin/python3", "-c", READ_MAT, "Vmag_DG", "P_ELV_in", "P_Sourcebus_ELV"], cwd=run.dir,
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "cannot read the MAT files: %s" % r.stderr)
    import json
    mats = json.loads(r.stdout)
    vmag, pu, p2 = mats["Vmag_DG"], mats["P_ELV_in"], mats["P_Sourcebus_ELV"]
    check(len(vmag) == 6 and len(pu) == 6 and len(p2) == 2, "rows: %d %d %d" % (len(vmag), len(pu), len(p2)))
    t = vmag[0]
    check(len(t) >= 1000 and abs(t[1] - t[0] - 0.01) < 1e-12, "samples: %d" % len(t))
    for k in range(1, 6):
        check(all(100.0 < v < 130.0 for v in vmag[k]), "unit %d voltage out of range" % (k - 1))
        before = [pu[k][i] for i in range(len(t)) if 1.0 < t[i] < 2.9]
        after = [pu[k][i] for i in range(len(t)) if 4.0 < t[i]]
        check(all(abs(x - 1000.0) < 50.0 for x in before), "unit %d power before 3 s: %s" % (k - 1, before[:3]))
        check(all(abs(x - 4000.0) < 50.0 for x in after), "unit %d power after 3 s: %s" % (k - 1, after[:3]))
    check(all(math.isfinite(x) and x > 0.0 for x in p2[1]), "block 51's power")
    run.check_clean()


def s_received_values_equal_to_the_defaults_give_the_same_totals(run):
    defaults = "3.86,11.34,6374.144710164235,0.2645245657802096"
    rc = run.run(stop_time="0.2", extra_env={"TAVO_TEST_RECEIVED": defaults + ",0"})
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    on_defaults = run.progress()
    rc = run.run(stop_time="0.2", extra_env={"TAVO_TEST_RECEIVED": defaults + ",1"})
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    on_received = run.progress()
    check(on_defaults and on_received and on_defaults["steps"] == 20, "%s %s" % (on_defaults, on_received))
    check(on_defaults["p"] == on_received["p"] and on_defaults["q"] == on_received["q"],
          "defaults %s, received %s" % (on_defaults, on_received))
    # Another received source gives other totals.
    rc = run.run(stop_time="0.2", extra_env={"TAVO_TEST_RECEIVED": "3.86,11.34,6000,0.26,1"})
    check(rc == 0, run.output())
    check(run.progress()["p"] != on_defaults["p"], "the received values were not used: %s" % run.progress())
    run.check_clean()


def s_block_start_failure(run):
    for f in os.listdir(run.dir):
        if f.startswith("LV_CP_pf_DG_"):
            os.unlink(os.path.join(run.dir, f))
    rc = run.run()
    out = run.output()
    check(rc == 1, "exit status %d:\n%s" % (rc, out))
    check("ERROR:    Simulink block initialization error." in out, out)
    check("Simulink icon initialization error." in out, out)
    p = run.progress()
    check(p is None or p["steps"] == 0, "the model stepped: %s" % p)
    run.check_clean()


def s_block_registration_failure_fails_the_start(run):
    # A module folder without the solver service: the solver blocks fail while they register,
    # before the executive's start-up clears the error status; the start must still fail.
    module = os.path.join(run.dir, "module")
    os.makedirs(os.path.join(module, "Services"))
    shutil.copy(os.path.join(run.opts.module, "libKLU.so"), module)
    for f in os.listdir(os.path.join(run.opts.module, "Services")):
        if f != "libGridlet.so":
            shutil.copy(os.path.join(run.opts.module, "Services", f), os.path.join(module, "Services"))
    with open(os.path.join(run.dir, "settings.json")) as f:
        text = f.read()
    with open(os.path.join(run.dir, "settings.json"), "w") as f:
        f.write(text.replace(run.opts.module, module))
    rc = run.run()
    out = run.output()
    check(rc == 1, "exit status %d:\n%s" % (rc, out))
    check("ERROR:    Simulink block initialization error." in out, out)
    check("Solver service" in out or "Solver's name" in out, "the block's own message is not shown:\n" + out)
    p = run.progress()
    check(p is None or p["steps"] == 0, "the model stepped: %s" % p)
    run.check_clean()


def s_non_finite_received_values_stop_the_partition(run):
    # What a master's unguarded division could send: the solver refuses it and the partition stops
    # with the error instead of sending non-finite totals back.
    rc = run.run(extra_env={"TAVO_TEST_RECEIVED": "nan,11.34,6374.144710164235,0.2645245657802096,1"})
    out = run.output()
    check(rc == 1, "exit status %d:\n%s" % (rc, out))
    check("ERROR:    Runtime problem detected" in out, out)
    p = run.progress()
    check(p is not None and p["steps"] <= 2 and math.isfinite(p["p"]) and math.isfinite(p["q"]), "sent: %s" % p)
    run.check_clean()


HOST_PORTS = (("host request", 5), ("host reply", 6))


def s_host_port_taken_fails_the_start(run):
    # Another process holds one of the host channel's ports when the partition starts: the start
    # fails, the process ends with the cause on its standard error, and nothing is left behind.
    for what, offset in HOST_PORTS:
        holder = socket.socket()
        try:
            holder.bind(("127.0.0.1", run.port + offset))
            holder.listen(1)
            # The listen retries a taken port for about 30 s before it gives up; waits after that for
            # a send thread that has ended took the process past this bound.
            rc = run.run(timeout=60)
        finally:
            holder.close()
        err = run.stderr()
        check(rc == 1, "%s port taken: exit status %d:\n%s" % (what, rc, run.output()))
        check("cannot listen on 127.0.0.1:%d: Address already in use" % (run.port + offset) in err,
              "%s port taken: the cause is not on standard error:\n%s" % (what, err))
        check("TavoInit error" in err, "%s port taken: not told as a failed start:\n%s" % (what, err))
        check(run.progress() is None, "%s port taken: the model stepped: %s" % (what, run.progress()))
        run.check_clean()


def s_stopped_watchdog_is_warned_about_once(run):
    # A watchdog stopped with SIGSTOP no longer takes the loop's flag: the run goes on (the watchdog
    # only reports) but says once, on standard error and naming the watchdog, that it is not watched.
    # In a session of its own: a process group that is orphaned while one of its processes is
    # stopped gets SIGHUP from the kernel, which would end the watchdog whenever a process of the
    # test's group (or its launcher) ends meanwhile.
    run.start("6", {"WATCHDOG_TIMEOUT": "100"}, own_session=True)
    run.wait_stepping()
    watchdog = run.watchdog_pid()
    os.kill(watchdog, signal.SIGSTOP)
    rc = run.wait()
    err = run.stderr()
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    said = "WARNING: WATCHDOG (%d) has not taken the loop's flag" % watchdog
    check(err.count(said) == 1, "the stopped watchdog is not said once on standard error:\n" + err)
    check(run.progress() is not None and run.progress()["steps"] == 600, "%s" % run.progress())
    run.check_clean()


SCENARIOS = {
    "stopped_watchdog_is_warned_about_once": s_stopped_watchdog_is_warned_about_once,
    "host_port_taken_fails_the_start": s_host_port_taken_fails_the_start,
    "file_writers_record_the_unit_control": s_file_writers_record_the_unit_control,
    "block_registration_failure_fails_the_start": s_block_registration_failure_fails_the_start,
    "non_finite_received_values_stop_the_partition": s_non_finite_received_values_stop_the_partition,
    "runs_to_the_stop_time": s_runs_to_the_stop_time,
    "received_values_equal_to_the_defaults_give_the_same_totals":
        s_received_values_equal_to_the_defaults_give_the_same_totals,
    "block_start_failure": s_block_start_failure,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    for a in ("--model", "--node", "--watchdog", "--files", "--module"):
        ap.add_argument(a, required=True)
    opts = ap.parse_args()
    run = None
    try:
        run = Run(opts, opts.scenario[:12])
        SCENARIOS[opts.scenario](run)
        print("lv3 %s: passed" % opts.scenario)
        return 0
    except Failure as e:
        print("lv3 %s: FAILED: %s%s" % (opts.scenario, e, run.diagnostics() if run else ""))
        return 1
    finally:
        if run:
            run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
