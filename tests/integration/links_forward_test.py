#!/usr/bin/env python3
"""Status forwarding over FireWire in a run of processes started by the controller stand-in: the
master (node 1) on machine A, two slaves on machine B, of which only node 2 links to the master.
In "forwarded" and "disabled" node 7 has no link at all; in "usual" nodes 2 and 7 exchange data,
each sending before it receives (as most models do), on a machine B of one card. A pause asked on
node 7's console must pause the whole run, the master first: with forwarding, node 7's status
travels to the master only through node 2, and node 7 gets no FireWire link of its own; with
DISABLE_FORWARD_STATUS=ON node 7 gets its own status links to the master over a second card of
machine B. Either way the run resumes and ends at its stop time with exit 0, every partition
having run to it, and leaves no process and no segment. The "refused" scenario gives the
controller bad machine options, which it must refuse by name.

Usage: links_forward_test.py SCENARIO --controller PATH --registry PATH --model PATH --console PATH --watchdog PATH
"""
import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_procs import Failure, check  # noqa: E402
from controller_run import ControllerRun  # noqa: E402

PAUSED = re.compile(r"\[(\d+)\]: PAUSE mode")
NODES = [1, 2, 7]
STOP_TIME = 6.0
# The master's card assignment for a link of node 7 (DEBUG_RUN prints it).
NODE7_CARD = re.compile(r"log node (?:7 card # \d+ (?:sending to|receiving from) log node 1|"
                        r"1 card # \d+ (?:sending to|receiving from) log node 7) card")

# The links of each node (--peers) and the cards of machine B.
APART = (["1:2", "2:1", "7:"], 2)
TOGETHER = (["1:2", "2:1,7", "7:2"], 1)
# scenario: (environment of every node, what node 7 says of forwarding, node 7 has FireWire links, layout)
SCENARIOS = {
    "forwarded": ({}, "Forward status option Enabled.", False, APART),
    "disabled": ({"DISABLE_FORWARD_STATUS": "ON"}, "Forward status option Disabled.", True, APART),
    "usual": ({}, "Forward status option Enabled.", False, TOGETHER),
}


class Run(ControllerRun):
    def __init__(self, opts, env_extra, layout):
        base = "ilf_%s_%d" % (opts.scenario, os.getpid())
        env = {"TAVO_FAKE_OHCI_BUS": base, "MODEL_STOP_TIME": str(STOP_TIME), "PRINT_LOG_LEVEL": "DEBUG_RUN"}
        env.update(env_extra)
        # Machine B's cards are shared by its two partitions; node 2 and the master exchange data.
        peers, cards = layout
        machine = ["--machine", "2:B", "--machine", "7:B"]
        for p in peers:
            machine += ["--peers", p]
        for n in (2, 7):
            machine += ["--node-env", "%d:TAVO_FAKE_OHCI_MACHINE=B" % n, "--node-env", "%d:TAVO_FAKE_OHCI_CARDS=%d" % (n, cards)]
        # The fake's interrupt module sits in our root, beside the watchdog.
        ohci_module = lambda root: open(os.path.join(root, "common", "bin", "OhciIsr.ko"), "w").close()
        super().__init__(opts, NODES, "tavo_links_forward_%s_" % opts.scenario, base, env=env, medium="firewire",
                         more=machine, unset=("DISABLE_FORWARD_STATUS",), prepare=ohci_module)

    def steps(self, node):
        n = super().steps(node)
        return -1 if n is None else n

    def wait_for(self, what, cond, timeout=30.0):
        super().wait_for(what, cond, timeout)

    def paused_at(self):
        """The steps at which the master reported a pause on its console."""
        return [int(m) for m in PAUSED.findall(self.read("console_1.log"))]

    def machine_instances(self):
        m = re.search(r"machine instances: (.*)", self.read("controller.log"))
        return set(re.findall(r"node \d+ (\d+)", m.group(1))) if m else set()

    def load_id(self):
        m = re.search(r"instance \d+, load (\d+)", self.read("controller.log"))
        return m.group(1) if m else "none"

    def leftovers(self):
        inst = self.machine_instances()
        machine_wide = {"TV_CPUU_SYNC_%s" % i for i in inst} | {"OHCI_LOCAL_MAP_%s" % i for i in inst}
        return [e for e in os.listdir("/dev/shm") if self.base in e or e in machine_wide or
                e.startswith("S") and e.endswith("_mem") and ("_%s_" % self.load_id()) in e]


def held(run, timeout=15.0, quiet=0.3):
    """Every partition's steps once they stay still for `quiet` seconds."""
    end = time.monotonic() + timeout
    last = {n: run.steps(n) for n in NODES}
    since = time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.05)
        now = {n: run.steps(n) for n in NODES}
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
    raise Failure("the partitions did not hold still after the pause: %s\n%s" % (last, run.output()))


def scenario(run, says, own_links):
    run.wait_for("the meeting", lambda: "partitions met" in run.read("controller.log"))
    run.command("execute")
    run.wait_for("every partition to run", lambda: all(run.steps(n) >= 100 for n in NODES))
    before = len(run.paused_at())
    run.command("7: pause")
    run.wait_for("the master to pause at node 7's request", lambda: len(run.paused_at()) > before, timeout=15)
    at = run.paused_at()[-1]
    check(at < STOP_TIME * 1000, "the pause came only at step %d, after the stop time:\n%s" % (at, run.output()))
    still = held(run)
    check(max(still.values()) - min(still.values()) <= 2, "partitions paused apart: %s" % still)
    run.command("execute")
    run.wait_for("the end of the run", lambda: run.ctl.poll() is not None, timeout=60)
    out = run.output()
    check(run.ctl.returncode == 0, "the controller reported a failure:\n" + out)
    check("the run ended normally" in out, "the run did not end normally:\n" + out)
    steps = {n: run.steps(n) for n in NODES}
    check(all(s >= STOP_TIME * 1000 for s in steps.values()), "the partitions stopped before the stop time: %s\n%s" % (steps, out))
    log7, log1 = run.read("node_7.log"), run.read("node_1.log")
    check(says in log7, "node 7 did not say %r:\n%s" % (says, out))
    # Node 7's own FireWire links to the master exist exactly when its status is not forwarded.
    check(bool(NODE7_CARD.search(log1)) == own_links, "node 7 %s FireWire links with the master:\n%s" % (
        "has no" if own_links else "has", out))


# Machine options the controller must refuse before it starts anything: (options, medium, message).
REFUSED = [
    (["--machine", "9:B"], "firewire", "--machine 9:B: node 9 is not in --nodes"),
    (["--machine", "2:B/C"], "firewire", "a machine name is 1 to 32 letters"),
    (["--machine", "2:host7"], "udp", "host7 is the own machine of another node"),
    (["--machine", "2:B", "--machine", "2:C"], "firewire", "--machine: node 2 named twice"),
    (["--machine", "2:B"], "shm", "over shm every node runs on this one machine"),
    (["--peers", "2:1,2"], "firewire", "the peers are distinct other nodes"),
    (["--peers", "2:1,1"], "firewire", "the peers are distinct other nodes"),
    (["--node-env", "7:1X=0"], "firewire", "--node-env 7:1X=0: expected NODE:NAME=VALUE"),
    (["--node-env", "x7:A=0"], "firewire", "--node-env x7:A=0: expected NODE:..."),
]


def refused(opts):
    """Each bad option ends the controller at once with a message naming it, and starts no partition."""
    for args, medium, message in REFUSED:
        r = subprocess.run([sys.executable, opts.controller, "--model", opts.model, "--console", opts.console,
                            "--nodes", ",".join(map(str, NODES)), "--medium", medium] + args,
                           capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        out = r.stdout + r.stderr
        check(r.returncode == 1 and message in out and "started nodes" not in out,
              "%s over %s: expected a refusal saying %r, got %d:\n%s" % (" ".join(args), medium, message, r.returncode, out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS) + ["refused"])
    for name in ("controller", "registry", "model", "console", "watchdog"):
        ap.add_argument("--" + name, required=True)
    opts = ap.parse_args()
    if opts.scenario == "refused":
        try:
            refused(opts)
        except Failure as e:
            print("links forward refused: FAILED: %s" % e)
            return 1
        print("links forward refused: passed")
        return 0
    env, says, own_links, layout = SCENARIOS[opts.scenario]
    run = Run(opts, env, layout)
    try:
        scenario(run, says, own_links)
        left = run.leftovers()
        check(not left, "segments left: %s" % left)
        print("links forward %s: passed" % opts.scenario)
        return 0
    except Failure as e:
        print("links forward %s: FAILED: %s" % (opts.scenario, e))
        return 1
    finally:
        run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
