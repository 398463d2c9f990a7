#!/usr/bin/env python3
"""Runs one partition's lone-process variant (<model>_under_doubles: its peers on the links are a
double) as a real model process under the executive, in auto-run mode 2 (software timer) to a
stop time, beside a machine root (tavo_node) on free ports, from a temporary folder that holds a
hard link of the executable, its settings (the node's port) and links to its model folder's files.
Checks that it starts, steps to the stop time, stops with status 0, that the double saw the links
it expects and that every sent value is finite; then that no process and no shared-memory segment
of the run is left. Removes them itself (and kills the processes) on any failure.

The partition runs as logical node 1, the master of its own run, under a model name of its own
(TAVO_TEST_MODEL_NAME), so parallel runs never share a name or a segment.

Usage: partition_process_test.py --model EXE --model-dir DIR --node NODE --watchdog WATCHDOG
                                 [--links S/R] [--stop-time T] [--step-signal V]
"""
import argparse
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "controller"))
from tavo_procs import Failure, check, free_block, log_text, remove_segments, watchdog_root  # noqa: E402

LINE = re.compile(r"steps=(\d+) time=\s*([0-9.]+) (?:links=(\d+)/(\d+) )?(?:sent=(\S+)|p=(\S+) q=(\S+))")


class Run:
    def __init__(self, opts):
        self.opts = opts
        self.model = os.path.basename(opts.model_dir.rstrip("/"))
        self.dir = tempfile.mkdtemp(prefix="tavo_%s_" % self.model)
        self.out = os.path.join(self.dir, "progress.txt")
        # Segment names carry the instance and load ids: this run's own, apart from any other run
        # of the same model on this machine.
        self.instance = 1000 + os.getpid() % 60000
        self.load = os.getpid()
        # A lone partition runs as the master of its own run, under a name of its own.
        self.name = "itp_%d_1_sm_%s" % (os.getpid(), self.model.split("_")[-1])
        self.node = None
        self.proc = None
        self.logs = {}
        base = free_block(12)
        self.master_port, self.first_port = base, base + 1
        self.recv_port, self.send_port = base + 10, base + 11
        # The executable's folder is the installation folder: its settings name the node's port.
        self.exe = os.path.join(self.dir, os.path.basename(opts.model))
        try:
            os.link(opts.model, self.exe)
        except OSError:
            shutil.copy2(opts.model, self.exe)
        for entry in os.listdir(opts.model_dir):
            src = os.path.join(opts.model_dir, entry)
            if entry.endswith((".tavo", ".data")):
                os.symlink(src, os.path.join(self.dir, entry))
        with open(os.path.join(opts.model_dir, "settings.json")) as f:
            settings = json.load(f)
        settings["Settings"]["masterNodeHttpPort"] = self.master_port
        settings["Settings"]["sessionNodesHttpPortFirst"] = self.first_port
        with open(os.path.join(self.dir, "settings.json"), "w") as f:
            json.dump(settings, f)
        root = watchdog_root(os.path.join(self.dir, "root"), os.path.abspath(opts.watchdog))
        self.env = dict(os.environ)
        self.env.update({
            "TAVO_PUBLIC_IP": "127.0.0.1",
            "TaVoAuToRuN": "RECONNECT",
            "MODEL_STOP_TIME": str(opts.stop_time),
            "TAVO_TEST_MODEL_OUT": self.out,
            "TAVO_TEST_MODEL_NAME": self.name,
            "TAVO_HOST_RECV_PORT": str(self.recv_port),
            "TAVO_HOST_SEND_PORT": str(self.send_port),
            "REDHAWK_TAVORT_ROOT": root,
            "DISPLAY_PRINTF": "ON",
        })

    def spawn(self, name, argv, cwd):
        log = open(os.path.join(self.dir, name + ".log"), "w+")
        self.logs[name] = log
        return subprocess.Popen(argv, cwd=cwd, env=self.env, stdout=log, stderr=subprocess.STDOUT)

    def output(self, name):
        return log_text(self.logs.get(name))

    def start_node(self):
        node_dir = os.path.join(self.dir, "node")
        os.makedirs(node_dir)
        self.node = self.spawn("node", [self.opts.node, "--port", str(self.master_port), "--first",
                                        str(self.first_port)], node_dir)
        end = time.monotonic() + 20
        while "TavoNode ready" not in self.output("node"):
            check(self.node.poll() is None, "node ended:\n" + self.output("node"))
            check(time.monotonic() < end, "node not ready:\n" + self.output("node"))
            time.sleep(0.05)

    def start_model(self):
        args = ["0.01", "1", str(self.instance), str(self.load), "1", "2", "127.0.0.1"]
        self.proc = self.spawn("model", [self.exe] + args, self.dir)

    def progress(self):
        try:
            with open(self.out) as f:
                return LINE.search(f.read())
        except OSError:
            return None

    def leftovers(self):
        pid = self.proc.pid if self.proc else -1
        mine = re.compile(r"_(%d_%d|%d)(_|$)" % (self.instance, self.load, pid))
        base = self.name.split("_1_sm_")[0]
        return [e for e in os.listdir("/dev/shm") if base in e or mine.search(e)]

    def cleanup(self):
        for p in (self.proc, self.node):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        if self.proc:
            remove_segments(self.leftovers())
        for log in self.logs.values():
            log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_to_stop(run, opts):
    run.start_node()
    run.start_model()
    try:
        rc = run.proc.wait(timeout=60 + 2 * opts.stop_time)
    except subprocess.TimeoutExpired:
        raise Failure("model did not stop:\n" + run.output("model"))
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output("model")))
    m = run.progress()
    check(m is not None, "no step was sent:\n" + run.output("model"))
    steps = int(m.group(1))
    expected = round(opts.stop_time / 0.01)
    check(abs(steps - expected) <= 2, "expected about %d steps to the stop time, got %d" % (expected, steps))
    if m.group(3) is not None:
        links = "%s/%s" % (m.group(3), m.group(4))
        check(links == opts.links, "links %s, expected %s" % (links, opts.links))
    values = [float(v) for v in (m.group(5).split(",") if m.group(5) else [m.group(6), m.group(7)])]
    check(all(math.isfinite(v) for v in values), "a non-finite value was sent: %s" % values)
    for i, want in enumerate(opts.expect_sent):
        check(abs(values[i] - want) <= 1e-6 * max(1.0, abs(want)),
              "sent value %d is %r, expected %r: %s" % (i, values[i], want, values))
    if opts.step_signal is not None:
        check(values[-1] == opts.step_signal, "step signal %s, expected %s" % (values[-1], opts.step_signal))
    run.node.send_signal(signal.SIGINT)
    try:
        run.node.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise Failure("node did not stop:\n" + run.output("node"))
    # The node process is judged too: a sanitizer's report there sets its status.
    check(run.node.returncode == 0, "the node process ended with status %d:\n%s" % (run.node.returncode, run.output("node")))
    time.sleep(0.1)
    check(not run.leftovers(), "shared memory left: %s" % run.leftovers())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--model-dir", required=True)
    ap.add_argument("--node", required=True)
    ap.add_argument("--watchdog", required=True)
    ap.add_argument("--links", default="")
    ap.add_argument("--stop-time", type=float, default=0.3)
    ap.add_argument("--step-signal", type=float, default=None)
    ap.add_argument("--expect-sent", type=lambda v: [float(x) for x in v.split(",")], default=[],
                    help="the first sent values, within a relative 1e-6")
    ap.add_argument("--verbose", action="store_true", help="print the model's log and last line")
    opts = ap.parse_args()
    for name in ("model", "model_dir", "node", "watchdog"):
        setattr(opts, name, os.path.abspath(getattr(opts, name)))
    run = Run(opts)
    try:
        run_to_stop(run, opts)
    except Failure as e:
        print("FAIL: %s" % e)
        print("---- model log ----\n" + run.output("model"))
        return 1
    else:
        if opts.verbose:
            print(run.output("model"))
            print(run.progress().group(0))
    finally:
        run.cleanup()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
