#!/usr/bin/env python3
"""The controller stand-in places each simulated machine's partitions on processors of their own
(processor 0 shared for their other threads), as separate machines would be; over shared memory the
partitions of the one machine keep the controller's processors."""
import os
import subprocess
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_controller  # noqa: E402


def controller(medium, machines):
    """A controller with nodes 1..N on the machines named (one name a node)."""
    ctl = tavo_controller.Controller.__new__(tavo_controller.Controller)
    ctl.opts = types.SimpleNamespace(medium=medium)
    ctl.nodes = list(range(1, len(machines) + 1))
    ctl.machines = dict(zip(ctl.nodes, machines))
    return ctl


def main():
    bad = []
    real = os.sched_getaffinity
    # (processors of the controller, medium, each node's machine, each node's processors wanted)
    cases = [
        (set(range(15)), "udp", ["h1", "h2", "h3"], [{0, 1}, {0, 2}, {0, 3}]),
        (set(range(15)), "udp", ["a", "b", "a"], [{0, 1, 2}, {0, 3}, {0, 1, 2}]),
        # more partitions than processors: the machines take them in turn
        ({0, 1, 2}, "udp", ["h1", "h2", "h3"], [{0, 1}, {0, 2}, {0, 1}]),
        # without processor 0 every processor is a partition's
        ({4, 5, 6}, "sci", ["h1", "h2"], [{4}, {5}]),
        ({0}, "udp", ["h1", "h2"], [None, None]),
        (set(range(15)), "shm", ["h1", "h1"], [None, None]),
    ]
    try:
        for allowed, medium, machines, want in cases:
            os.sched_getaffinity = lambda pid, allowed=allowed: set(allowed)
            ctl = controller(medium, machines)
            got = [ctl.machine_cores(n) for n in ctl.nodes]
            if got != want:
                bad.append("%s %s on %s: %s (want %s)" % (medium, machines, sorted(allowed), got, want))
    finally:
        os.sched_getaffinity = real
    # A partition started the controller's way runs on its machine's processors.
    allowed = sorted(real(0))
    if len(allowed) >= 2:
        ctl = controller("udp", ["h1", "h2"])
        want = ctl.machine_cores(2)
        out = subprocess.run(["/bin/sh", "-c", "grep Cpus_allowed_list /proc/self/status"], capture_output=True,
                             text=True, preexec_fn=ctl.partition_start(2)).stdout
        cores = set()
        for part in out.split(":")[1].strip().split(","):
            lo, _, hi = part.partition("-")
            cores.update(range(int(lo), int(hi or lo) + 1))
        if cores != want:
            bad.append("a started partition runs on %s (want %s)" % (sorted(cores), sorted(want)))
    for b in bad:
        print("FAILED: %s" % b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
