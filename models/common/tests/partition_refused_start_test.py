#!/usr/bin/env python3
"""Starts a real partition executable whose start is refused: a settings file beside it holding a
value its field refuses (a port that is a word or out of range), or a decoder bound in the
environment that is no whole number of megabytes below the file cap. Each start must end at once
with status 1, name the cause (the file and the value, or the variable) on its error output, and
contact nothing: no connection reaches the machine root's default ports (17510, 17511) or the
shared values' (2125).

The test runs in a network namespace of its own (it re-runs itself under `unshare --net`, as root),
where it listens on those ports itself, so no other run on the machine is reached or counted.
Without the privilege for that it is skipped (status 77).

Usage: partition_refused_start_test.py --model EXE --model-dir DIR
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "controller"))
from tavo_procs import remove_segments  # noqa: E402

MARK = "TAVO_REFUSED_START_NAMESPACE"
PORTS = (17510, 17511, 2125)
# A refused start ends before it waits for anything; the start that goes on tries the root for
# seconds.
PROMPT_S = 3.0
SKIP = 77


def in_own_namespace(argv):
    if os.environ.get(MARK) == "1":
        return None
    if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("ip") is None:
        print("SKIP: a network namespace of its own needs root, unshare and ip")
        return SKIP
    if subprocess.call(["unshare", "--net", "--", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
        print("SKIP: this machine lends no network namespace")
        return SKIP
    env = dict(os.environ, **{MARK: "1"})
    return subprocess.call(["unshare", "--net", "--", sys.executable, os.path.abspath(__file__)] + argv, env=env)


class Listeners:
    """Accepts and counts every connection to the ports, each closed at once."""

    def __init__(self):
        self.count = 0
        self.lock = threading.Lock()
        self.socks = []
        for port in PORTS:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", port))
            s.listen(64)
            s.settimeout(0.1)
            self.socks.append(s)
        self.stop = False
        self.threads = [threading.Thread(target=self.serve, args=(s,), daemon=True) for s in self.socks]
        for t in self.threads:
            t.start()

    def serve(self, s):
        while not self.stop:
            try:
                conn, _ = s.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.count += 1
            conn.close()

    def taken(self):
        with self.lock:
            n, self.count = self.count, 0
        return n

    def close(self):
        self.stop = True
        for t in self.threads:
            t.join()
        for s in self.socks:
            s.close()


def segments_of(instance, load, pid):
    """The shared-memory segments a start of these ids (or this pid) made."""
    mine = re.compile(r"_(%d_%d|%d)(_|$)" % (instance, load, pid))
    return [e for e in os.listdir("/dev/shm") if mine.search(e)]


def start(opts, folder, settings_text, extra_env):
    exe = os.path.join(folder, os.path.basename(opts.model))
    try:
        os.link(opts.model, exe)
    except OSError:
        shutil.copy2(opts.model, exe)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        f.write(settings_text)
    env = dict(os.environ)
    env.pop(MARK, None)
    for name in ("TAVO_TEXT_BOUND_MB", "TAVO_MAT_ELEMENT_BOUND_MB"):
        env.pop(name, None)
    env.update({"TAVO_PUBLIC_IP": "127.0.0.1", "DISPLAY_PRINTF": "ON"})
    env.update(extra_env)
    instance, load = 1000 + os.getpid() % 60000, os.getpid()
    args = ["0.01", "1", str(instance), str(load), "1", "2", "127.0.0.1"]
    began = time.monotonic()
    proc = subprocess.Popen([exe] + args, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    took = time.monotonic() - began
    # A refused start makes no segment; one that went on may have: none outlives the test.
    made = segments_of(instance, load, proc.pid)
    remove_segments(made)
    return proc.returncode, took, made, out.decode(errors="replace"), err.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--model-dir", required=True)
    opts = ap.parse_args()
    outer = in_own_namespace(sys.argv[1:])
    if outer is not None:
        return outer
    subprocess.check_call(["ip", "link", "set", "lo", "up"])
    with open(os.path.join(opts.model_dir, "settings.json")) as f:
        good = f.read()

    def settings_with(**fields):
        doc = json.loads(good)
        doc["Settings"].update(fields)
        return json.dumps(doc)

    cases = [
        # (what, settings text, environment, what the error output must name)
        ("a port that is a word", settings_with(masterNodeHttpPort="abc"), {},
         ['masterNodeHttpPort "abc" is not a valid', "settings.json"]),
        ("a port out of range", settings_with(masterNodeHttpPort=70000), {},
         ["masterNodeHttpPort 70000 is no port", "settings.json"]),
        ("a text bound with text after it", settings_with(), {"TAVO_TEXT_BOUND_MB": "16abc"},
         ["TAVO_TEXT_BOUND_MB '16abc' is not a whole number of megabytes from 1 to 255"]),
        ("an element bound at the file cap", settings_with(), {"TAVO_MAT_ELEMENT_BOUND_MB": "256"},
         ["TAVO_MAT_ELEMENT_BOUND_MB '256' is not a whole number of megabytes from 1 to 255"]),
    ]
    listeners = Listeners()
    failures = []
    try:
        for what, text, env, names in cases:
            folder = tempfile.mkdtemp(prefix="tavo_refused_start_")
            try:
                rc, took, made, out, err = start(opts, folder, text, env)
                time.sleep(0.2)  # a late connect would still be counted
                contacted = listeners.taken()
                problems = []
                if rc != 1:
                    problems.append("status %s, not 1" % rc)
                if took > PROMPT_S:
                    problems.append("it took %.1f s to end" % took)
                if contacted:
                    problems.append("%d connection(s) to the default ports" % contacted)
                if made:
                    problems.append("shared memory made: %s" % made)
                for name in names:
                    if name not in err:
                        problems.append("its error output does not name %r" % name)
                if os.path.join(folder, "settings.json") not in err and "settings.json" in names:
                    problems.append("its error output does not name the file")
                if "installation folder cannot be determined" in err + out:
                    problems.append("it blames the installation folder")
                if problems:
                    failures.append("%s: %s\n---- stderr ----\n%s\n---- stdout ----\n%s" %
                                    (what, "; ".join(problems), err[-4000:], out[-2000:]))
            finally:
                shutil.rmtree(folder, ignore_errors=True)
        # The listeners do count: a connection of this script's own is seen.
        socket.create_connection(("127.0.0.1", PORTS[0]), timeout=2).close()
        time.sleep(0.3)
        if listeners.taken() != 1:
            failures.append("the listeners did not count a connection")
    finally:
        listeners.close()
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
