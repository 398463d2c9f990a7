#!/usr/bin/env python3
"""The controller stand-in among programs that take every port they see released: a master and a
slave (the link test partition at nodes 1 and 2) must meet, run and end well, each host console
connected to its partition's host ports. The controller runs in a process where every socket bound
but not listening is, at its close, followed by another listener on the same port (as a port
probed free and released is taken by another program before whoever it was meant for binds it).

Usage: grid_host_ports_test.py --controller PATH --registry PATH --model PATH --console PATH --watchdog PATH
"""
import argparse
import os
import re
import runpy
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_procs import check, kill_all, remove_segments, stop, wait_while_running, watchdog_root  # noqa: E402

NODES = [1, 2]
PROGRESS = re.compile(r"steps=(\d+)")


def run_controller_beside_thief(argv):
    """Runs the controller (argv[0]) with its arguments in this process, every released port taken."""
    taken = []
    plain = socket.socket

    class Thief(plain):
        def close(self):
            port = None
            try:
                if self.family == socket.AF_INET and not self.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN):
                    port = self.getsockname()[1]
            except OSError:
                pass
            super().close()
            if port:
                grab = plain(socket.AF_INET, socket.SOCK_STREAM)
                try:
                    grab.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    grab.bind(("127.0.0.1", port))
                    grab.listen(1)
                    taken.append(grab)
                except OSError:
                    grab.close()

    socket.socket = Thief
    sys.argv = argv
    runpy.run_path(argv[0], run_name="__main__")


def steps(folder, node):
    try:
        with open(os.path.join(folder, "progress_%d.txt" % node)) as f:
            m = PROGRESS.search(f.read())
    except OSError:
        return -1
    return int(m.group(1)) if m else -1


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--as-controller":
        run_controller_beside_thief(sys.argv[2:])
        return 0
    ap = argparse.ArgumentParser()
    for name in ("controller", "registry", "model", "console", "watchdog"):
        ap.add_argument("--" + name, required=True)
    opts = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="tavo_grid_ports_")
    base = "itp_%d" % os.getpid()
    env = dict(os.environ)
    env.pop("TaVoAuToRuN", None)
    env.update({"TAVO_PUBLIC_IP": "127.0.0.1", "DISPLAY_PRINTF": "ON",
                "REDHAWK_TAVORT_ROOT": watchdog_root(os.path.join(folder, "root"), os.path.abspath(opts.watchdog))})
    log = open(os.path.join(folder, "controller.log"), "w+")
    ctl = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "--as-controller", opts.controller, "--model", opts.model,
         "--console", opts.console, "--registry", opts.registry, "--nodes", ",".join(map(str, NODES)),
         "--name", base, "--out-dir", folder, "--log-dir", folder],
        stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, env=env, text=True, cwd=folder)

    def output():
        text = open(log.name, errors="replace").read()
        for name in sorted(os.listdir(folder)):
            if name.endswith(".log") and name != "controller.log":
                text += "\n--- %s ---\n%s" % (name, open(os.path.join(folder, name), errors="replace").read()[-3000:])
        return text

    def command(text):
        ctl.stdin.write(text + "\n")
        ctl.stdin.flush()

    try:
        wait_while_running(ctl, "the meeting", lambda: "partitions met" in open(log.name).read(), output, 60)
        for n in NODES:
            wait_while_running(ctl, "console %d" % n, lambda n=n: "connected to" in open(
                os.path.join(folder, "console_%d.log" % n), errors="replace").read(), output, 30)
        command("execute")
        wait_while_running(ctl, "both partitions to run", lambda: all(steps(folder, n) >= 50 for n in NODES), output, 60)
        command("reset")
        ctl.wait(30)
        check(ctl.returncode == 0, "the controller reported a failure:\n" + output())
        print("met, ran and ended with every released port taken")
        return 0
    finally:
        stop(ctl)
        out = subprocess.run(["pgrep", "-f", folder], capture_output=True, text=True).stdout.split()
        kill_all([int(p) for p in out if int(p) not in (os.getpid(), ctl.pid)])
        remove_segments([e for e in os.listdir("/dev/shm") if base in e])
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # noqa: BLE001 - the failure is the test's report
        print("FAILED: %s" % e)
        sys.exit(1)
