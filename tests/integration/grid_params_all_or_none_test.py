#!/usr/bin/env python3
"""A parameter change over a running master and slave (the test partition with file-writer groups
at nodes 1 and 2, four parameter values each, each naming its files after its node) through each
partition's own host console: a change that one partition
cannot hold (an entry past its parameters) is applied by none of them, whichever partition it is,
and the host hears one refusal for it, naming the slave that refused; a good change sent after it
is applied by both and answered once; a slave's part of a change the master refused is dropped,
never ordered with the next change. A read of a model signal that does not exist is refused, not answered as a value.

Usage: grid_params_all_or_none_test.py --controller PATH --registry PATH --model PATH --console PATH --watchdog PATH
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_grid import GridRun  # noqa: E402
from tavo_host_wire import PARAMS_CLIENT, set_parameters  # noqa: E402
from tavo_procs import check, kill_all, remove_segments, stop, wait_while_running, watchdog_root  # noqa: E402

NODES = [1, 2]
PROGRESS = re.compile(r"steps=(\d+)")
UPDATED = re.compile(r"\d+ parameter\(s\) updated")
PARAM_REPLY = re.compile(r"reply client=2 cmd=49 inst=-?\d+ status=(-?\d+)")
SIGNALS_CLIENT = 4
SIGNAL_REPLY = re.compile(r"reply client=4 cmd=57 inst=-?\d+ status=(-?\d+)")
# The steps a change is given to go through: it takes a few status exchanges.
SETTLE_STEPS = 300


read = GridRun.read


def raw(node, client, data):
    return "%d: raw %d %s" % (node, client, data.hex())


def main():
    ap = argparse.ArgumentParser()
    for name in ("controller", "registry", "model", "console", "watchdog"):
        ap.add_argument("--" + name, required=True)
    opts = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="tavo_grid_params_")
    base = "igp_%d" % os.getpid()
    env = dict(os.environ)
    env.pop("TaVoAuToRuN", None)
    env.update({"TAVO_PUBLIC_IP": "127.0.0.1", "DISPLAY_PRINTF": "ON", "TAVO_TEST_WRITER_NODE_NAMES": "1",
                "REDHAWK_TAVORT_ROOT": watchdog_root(os.path.join(folder, "root"), os.path.abspath(opts.watchdog))})
    log = open(os.path.join(folder, "controller.log"), "w+")
    ctl = subprocess.Popen(
        [sys.executable, opts.controller, "--model", opts.model, "--console", opts.console, "--registry", opts.registry,
         "--nodes", ",".join(map(str, NODES)), "--name", base, "--out-dir", folder, "--log-dir", folder],
        stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, env=env, text=True, cwd=folder)

    def node_log(n):
        return read(os.path.join(folder, "node_%d.log" % n))

    def console(n):
        return read(os.path.join(folder, "console_%d.log" % n))

    def output():
        text = read(log.name)
        for name in sorted(os.listdir(folder)):
            if name.endswith(".log") and name != "controller.log":
                text += "\n--- %s ---\n%s" % (name, read(os.path.join(folder, name))[-3000:])
        return text

    def steps(n):
        m = PROGRESS.search(read(os.path.join(folder, "progress_%d.txt" % n)))
        return int(m.group(1)) if m else -1

    def command(text):
        ctl.stdin.write(text + "\n")
        ctl.stdin.flush()

    def settle():
        """Waits until both partitions ran SETTLE_STEPS more steps."""
        at = {n: steps(n) for n in NODES}
        wait_while_running(ctl, "%d more steps" % SETTLE_STEPS,
                           lambda: all(steps(n) >= at[n] + SETTLE_STEPS for n in NODES), output, 60)

    def change(entries):
        """Sends each node its entries of one change of both partitions."""
        for n in NODES:
            command(raw(n, PARAMS_CLIENT, set_parameters(entries[n], partitions=len(NODES))))

    bad = []
    try:
        wait_while_running(ctl, "the meeting", lambda: "partitions met" in read(log.name), output, 60)
        for n in NODES:
            wait_while_running(ctl, "console %d" % n, lambda n=n: "connected to" in console(n), output, 30)
        command("execute")
        wait_while_running(ctl, "both partitions to run", lambda: all(steps(n) >= 20 for n in NODES), output, 60)

        # The slave cannot hold its entry: it says so, the master answers the host once with the
        # slave's refusal, and neither partition applies the change.
        change({1: [(1, 1, [5.0])], 2: [(10, 1, [6.0])]})
        wait_while_running(ctl, "the slave's refusal", lambda: "outside the 4 parameter values" in node_log(2), output, 30)
        wait_while_running(ctl, "the answer to the change the slave refused", lambda: PARAM_REPLY.findall(console(1)),
                           output, 30)
        settle()
        for n in NODES:
            if UPDATED.search(node_log(n)):
                bad.append("node %d applied a change the slave refused" % n)
        if PARAM_REPLY.findall(console(1)) != ["22"]:
            bad.append("answers to a change the slave refused: %s, want one refusal" % PARAM_REPLY.findall(console(1)))
        if "refused by partition 2" not in node_log(1):
            bad.append("the master did not name the partition that refused the change")

        # A good change after it: applied by both and answered once with a success.
        change({1: [(2, 1, [7.0])], 2: [(3, 1, [8.0])]})
        wait_while_running(ctl, "the good change's answer", lambda: "0" in PARAM_REPLY.findall(console(1)), output, 30)
        settle()
        for n in NODES:
            if len(UPDATED.findall(node_log(n))) != 1:
                bad.append("node %d: %d changes applied, want the good one" % (n, len(UPDATED.findall(node_log(n)))))
        if PARAM_REPLY.findall(console(1)) != ["22", "0"]:
            bad.append("answers to the changes: %s, want the refusal, then one success" % PARAM_REPLY.findall(console(1)))

        # The master cannot hold its entry, the slave's part already held: refused at once, applied
        # by neither, and the slave drops its part.
        answers = len(PARAM_REPLY.findall(console(1)))
        command(raw(2, PARAMS_CLIENT, set_parameters([(1, 1, [9.0])], partitions=len(NODES))))
        settle()
        command(raw(1, PARAMS_CLIENT, set_parameters([(40, 1, [9.0])], partitions=len(NODES))))
        wait_while_running(ctl, "the master's refusal", lambda: PARAM_REPLY.findall(console(1))[answers:] == ["22"],
                           output, 30)
        settle()
        for n in NODES:
            if len(UPDATED.findall(node_log(n))) != 1:
                bad.append("node %d applied a change the master refused" % n)
        if PARAM_REPLY.findall(console(1))[answers:] != ["22"]:
            bad.append("answers to a change the master refused: %s" % PARAM_REPLY.findall(console(1))[answers:])
        # The next change's master part first: the slave's dropped part is not ordered with it.
        command(raw(1, PARAMS_CLIENT, set_parameters([(2, 1, [4.0])], partitions=len(NODES))))
        settle()
        for n in NODES:
            if len(UPDATED.findall(node_log(n))) != 1:
                bad.append("node %d applied a change before the slave had its part (the dropped one)" % n)
        command(raw(2, PARAMS_CLIENT, set_parameters([(3, 1, [4.0])], partitions=len(NODES))))
        wait_while_running(ctl, "the next change's answer", lambda: PARAM_REPLY.findall(console(1))[answers:] == ["22", "0"],
                           output, 30)
        settle()
        for n in NODES:
            if len(UPDATED.findall(node_log(n))) != 2:
                bad.append("node %d: %d changes applied, want two" % (n, len(UPDATED.findall(node_log(n)))))

        # Model signals: the test partition has signal 0 element 0 only.
        for entries, status in [((0, 0), "0"), ((0, 0, 5, 0), "22")]:
            before = len(SIGNAL_REPLY.findall(console(1)))
            body = struct.pack("<HHHH", 57, 0, len(entries) // 2, 0) + struct.pack("<%di" % len(entries), *entries)
            command(raw(1, SIGNALS_CLIENT, body))
            wait_while_running(ctl, "the signal read's answer", lambda: len(SIGNAL_REPLY.findall(console(1))) > before,
                               output, 30)
            got = SIGNAL_REPLY.findall(console(1))[before]
            if got != status:
                bad.append("signals %s: status %s, want %s" % (entries, got, status))
        if "signal 5 element 0 does not exist" not in node_log(1):
            bad.append("the master did not name the signal that does not exist")

        command("reset")
        ctl.wait(30)
        check(ctl.returncode == 0, "the controller reported a failure:\n" + output())
    finally:
        stop(ctl)
        out = subprocess.run(["pgrep", "-f", folder], capture_output=True, text=True).stdout.split()
        kill_all([int(p) for p in out if int(p) not in (os.getpid(), ctl.pid)])
        remove_segments([e for e in os.listdir("/dev/shm") if base in e])
        if bad:
            print(output())
        shutil.rmtree(folder, ignore_errors=True)
    for b in bad:
        print("grid params: FAILED: %s" % b)
    if not bad:
        print("grid params: a change one partition refuses is applied by none; a good one by both, answered once")
    return 1 if bad else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # noqa: BLE001 - the failure is the test's report
        print("FAILED: %s" % e)
        sys.exit(1)
