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
import struct
import sys

from controller_run import ControllerRun  # noqa: E402
from tavo_host_wire import PARAMS_CLIENT, set_parameters  # noqa: E402
from tavo_procs import check  # noqa: E402

NODES = [1, 2]
UPDATED = re.compile(r"\d+ parameter\(s\) updated")
PARAM_REPLY = re.compile(r"reply client=2 cmd=49 inst=-?\d+ status=(-?\d+)")
SIGNALS_CLIENT = 4
SIGNAL_REPLY = re.compile(r"reply client=4 cmd=57 inst=-?\d+ status=(-?\d+)")
# The steps a change is given to go through: it takes a few status exchanges.
SETTLE_STEPS = 300


def raw(node, client, data):
    return "%d: raw %d %s" % (node, client, data.hex())


def main():
    ap = argparse.ArgumentParser()
    for name in ("controller", "registry", "model", "console", "watchdog"):
        ap.add_argument("--" + name, required=True)
    opts = ap.parse_args()
    run = ControllerRun(opts, NODES, "tavo_grid_params_", "igp_%d" % os.getpid(),
                        env={"TAVO_TEST_WRITER_NODE_NAMES": "1"})

    def node_log(n):
        return run.read("node_%d.log" % n)

    def console(n):
        return run.read("console_%d.log" % n)

    def steps(n):
        s = run.steps(n)
        return -1 if s is None else s

    def settle():
        """Waits until both partitions ran SETTLE_STEPS more steps."""
        at = {n: steps(n) for n in NODES}
        run.wait_for("%d more steps" % SETTLE_STEPS, lambda: all(steps(n) >= at[n] + SETTLE_STEPS for n in NODES))

    def change(entries):
        """Sends each node its entries of one change of both partitions."""
        for n in NODES:
            run.command(raw(n, PARAMS_CLIENT, set_parameters(entries[n], partitions=len(NODES))))

    bad = []
    try:
        run.wait_for("the meeting", lambda: "partitions met" in run.read("controller.log"), timeout=60)
        for n in NODES:
            run.wait_for("console %d" % n, lambda n=n: "connected to" in console(n), timeout=30)
        run.command("execute")
        run.wait_for("both partitions to run", lambda: all(steps(n) >= 20 for n in NODES), timeout=60)

        # The slave cannot hold its entry: it says so, the master answers the host once with the
        # slave's refusal, and neither partition applies the change.
        change({1: [(1, 1, [5.0])], 2: [(10, 1, [6.0])]})
        run.wait_for("the slave's refusal", lambda: "outside the 4 parameter values" in node_log(2), timeout=30)
        run.wait_for("the answer to the change the slave refused", lambda: PARAM_REPLY.findall(console(1)), timeout=30)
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
        run.wait_for("the good change's answer", lambda: "0" in PARAM_REPLY.findall(console(1)), timeout=30)
        settle()
        for n in NODES:
            if len(UPDATED.findall(node_log(n))) != 1:
                bad.append("node %d: %d changes applied, want the good one" % (n, len(UPDATED.findall(node_log(n)))))
        if PARAM_REPLY.findall(console(1)) != ["22", "0"]:
            bad.append("answers to the changes: %s, want the refusal, then one success" % PARAM_REPLY.findall(console(1)))

        # The master cannot hold its entry, the slave's part already held: refused at once, applied
        # by neither, and the slave drops its part.
        answers = len(PARAM_REPLY.findall(console(1)))
        run.command(raw(2, PARAMS_CLIENT, set_parameters([(1, 1, [9.0])], partitions=len(NODES))))
        settle()
        run.command(raw(1, PARAMS_CLIENT, set_parameters([(40, 1, [9.0])], partitions=len(NODES))))
        run.wait_for("the master's refusal", lambda: PARAM_REPLY.findall(console(1))[answers:] == ["22"], timeout=30)
        settle()
        for n in NODES:
            if len(UPDATED.findall(node_log(n))) != 1:
                bad.append("node %d applied a change the master refused" % n)
        if PARAM_REPLY.findall(console(1))[answers:] != ["22"]:
            bad.append("answers to a change the master refused: %s" % PARAM_REPLY.findall(console(1))[answers:])
        # The next change's master part first: the slave's dropped part is not ordered with it.
        run.command(raw(1, PARAMS_CLIENT, set_parameters([(2, 1, [4.0])], partitions=len(NODES))))
        settle()
        for n in NODES:
            if len(UPDATED.findall(node_log(n))) != 1:
                bad.append("node %d applied a change before the slave had its part (the dropped one)" % n)
        run.command(raw(2, PARAMS_CLIENT, set_parameters([(3, 1, [4.0])], partitions=len(NODES))))
        run.wait_for("the next change's answer", lambda: PARAM_REPLY.findall(console(1))[answers:] == ["22", "0"], timeout=30)
        settle()
        for n in NODES:
            if len(UPDATED.findall(node_log(n))) != 2:
                bad.append("node %d: %d changes applied, want two" % (n, len(UPDATED.findall(node_log(n)))))

        # Model signals: the test partition has signal 0 element 0 only.
        for entries, status in [((0, 0), "0"), ((0, 0, 5, 0), "22")]:
            before = len(SIGNAL_REPLY.findall(console(1)))
            body = struct.pack("<HHHH", 57, 0, len(entries) // 2, 0) + struct.pack("<%di" % len(entries), *entries)
            run.command(raw(1, SIGNALS_CLIENT, body))
            run.wait_for("the signal read's answer", lambda: len(SIGNAL_REPLY.findall(console(1))) > before, timeout=30)
            got = SIGNAL_REPLY.findall(console(1))[before]
            if got != status:
                bad.append("signals %s: status %s, want %s" % (entries, got, status))
        if "signal 5 element 0 does not exist" not in node_log(1):
            bad.append("the master did not name the signal that does not exist")

        run.command("reset")
        run.ctl.wait(30)
        check(run.ctl.returncode == 0, "the controller reported a failure:\n" + run.output())
    finally:
        if bad:
            print(run.output())
        run.cleanup()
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
