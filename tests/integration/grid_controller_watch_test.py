#!/usr/bin/env python3
"""The controller's watch. The partitions' step counters, read from their run-time memories: a
counter that reads no step the run can be at (not a whole number, negative, beyond the stop step,
going back) twice in a row fails the run naming the memory's node, and no message prints the number
read from it ("step unknown: the run-time memory of node N is damaged"); a single odd read (a
counter met half written) does not; a sound counter that stops is still told as stuck at its step. The ends of the processes it starts
beside the partitions: a host console that ends with a status no sound end gives (0, or 1 once its
target closed) and a registry helper that ends with any but 0 fail the run, named."""
import os
import struct
import subprocess
import sys
import tempfile
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_controller  # noqa: E402


def controller(folder, stop_step):
    """A controller watching two partitions whose run-time memories are files of `folder`."""
    ctl = tavo_controller.Controller.__new__(tavo_controller.Controller)
    ctl.opts = types.SimpleNamespace(stall_timeout=1.5, stop_step=stop_step, no_pause=True)
    ctl.nodes = [1, 3]
    ctl.parts = {n: tavo_controller.Partition(n, n == 1) for n in ctl.nodes}
    ctl.reported = set()
    ctl.running, ctl.paused = True, False
    for n, p in ctl.parts.items():
        path = os.path.join(folder, "rt_%d" % n)
        with open(path, "wb") as f:
            f.write(b"\0" * (tavo_controller.RT_CHECK + 16))
        p.rt_fd = os.open(path, os.O_RDWR)
        p.moved = 0.0
        # A partition that runs: this process stands for it.
        p.proc = types.SimpleNamespace(pid=os.getpid(), poll=lambda: None)
    return ctl


def write_step(ctl, node, raw):
    os.pwrite(ctl.parts[node].rt_fd, raw, tavo_controller.RT_NB_CYCLE)


def check_record(pid, mark=tavo_controller.RT_CHECK_MARK):
    return struct.pack("<4I", mark, mark ^ 0xFFFFFFFF, pid, pid ^ 0xFFFFFFFF)


def ended(status):
    """A process that has ended with `status` (negative: the signal that ended it)."""
    code = "import os, signal, sys\nos.kill(os.getpid(), %d) if %d < 0 else sys.exit(%d)" % (-status, status, status)
    p = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    p.wait()
    return p


def end_cases():
    bad = []
    # (the consoles' statuses, the registry's, what the faults say; [] for a sound end)
    for consoles, registry, wanted in [
        ((0, 1), 0, []),
        ((66, 1), 0, ["the host console (pid %d) of partition 1 ended with exit status 66"]),
        ((0, -11), 0, ["the host console (pid %d) of partition 3 ended with signal 11"]),
        ((0, 0), 23, ["the node registry helper (pid %d) ended with exit status 23"]),
    ]:
        with tempfile.TemporaryDirectory() as folder:
            ctl = controller(folder, stop_step=None)
            ctl.listener = None
            ctl.opts.medium, ctl.opts.name = "udp", "x"
            ctl.instance, ctl.load = 1, 1
            ctl.clean_segments = lambda: None
            pids = []
            for (n, p), status in zip(sorted(ctl.parts.items()), consoles):
                p.console = ended(status)
                pids.append(p.console.pid)
            ctl.registries = [ended(registry)]
            faults = ctl.finish()
            want = [w % (pids[0] if "partition 1" in w else pids[1] if "partition 3" in w else ctl.registries[0].pid)
                    for w in wanted]
            if len(faults) != len(want) or not all(any(w in f for f in faults) for w in want):
                bad.append("consoles %s, registry %s: faults %s, want %s" % (consoles, registry, faults, want))
    return bad


def remote_cases():
    """A partition started by a remote shell gets its folder and the run's environment on the command
    line, quoted so that the remote shell runs exactly it; the login's own variables stay the remote's;
    the ways of starting a process are refused unless well-formed."""
    bad = []
    with tempfile.TemporaryDirectory() as folder:
        work = os.path.join(folder, "a folder; $(x)")
        os.makedirs(work)
        env = {"TAVO_X": "it's $HOME `y` \"z\"", "PATH": "/nowhere", "SSH_AUTH_SOCK": "/s", "nODE_mAP_lOG_nAME": "1 m1"}
        line = tavo_controller.remote_command([sys.executable, "-c", "import os; print(os.getcwd()); "
                                               "print(os.environ['TAVO_X']); print(os.environ.get('SSH_AUTH_SOCK'))"],
                                              env, work)
        p = subprocess.run(["sh", "-c", line], capture_output=True, text=True, env={"PATH": "/usr/bin:/bin"})
        if p.stdout.splitlines() != [work, env["TAVO_X"], "None"] or "PATH=" in line:
            bad.append("remote command %r gave %r %r" % (line, p.stdout, p.stderr))
    # A namespace's process runs with the machine's own /dev/shm bound on its /dev/shm.
    for value, want in (("local", []), ("netns:ns_1", ["ip", "netns", "exec", "ns_1", "sh", "-c",
                                                       'mount --bind "$0" /dev/shm && exec "$@"', "/run/tavo_machines/ns_1"]),
                        ("ssh:tavo@rt1", ["ssh", "-o", "BatchMode=yes", "-T", "tavo@rt1"]),
                        ("ssh:-oProxyCommand=x", None), ("netns:a b", None), ("rsh:x", None)):
        try:
            got = tavo_controller.parse_launch(value, "--machine-launch")
            if got != want:
                bad.append("launch %r gave %s, want %s" % (value, got, want))
        except tavo_controller.Failure:
            if want is not None:
                bad.append("launch %r refused" % value)
    return bad


def main():
    bad = []
    nan = struct.pack("<Q", 0x7FF8000000000001)
    # (case, node 3's counter at each look, whether the last look fails the run as damaged)
    cases = [
        ("a sound counter", [struct.pack("<d", v) for v in (10.0, 11.0, 12.0)], False),
        ("one odd read between sound ones", [struct.pack("<d", 10.0), struct.pack("<d", 10.5), struct.pack("<d", 11.0)],
         False),
        ("random bytes", [struct.pack("<d", 10.0), b"\x9a\x1f\xc3\x77\x01\xee\x55\xc4", b"\x13\x37\xc0\xde\xba\xbe\xfa\xce"],
         True),
        ("negative", [struct.pack("<d", 10.0), struct.pack("<d", -1127886008834300026.0)] * 1 + [struct.pack("<d", -5.0)],
         True),
        ("beyond the stop step", [struct.pack("<d", 10.0), struct.pack("<d", 1e12), struct.pack("<d", 5e9)], True),
        ("not a number", [struct.pack("<d", 10.0), nan, nan], True),
        ("going back", [struct.pack("<d", 50.0), struct.pack("<d", 20.0), struct.pack("<d", 21.0)], True),
    ]
    sound = [struct.pack("<d", v) for v in (10.0, 11.0, 12.0)]
    # (case, node 3's check record, whether it fails the run as damaged) with a sound counter.
    records = [
        ("the partition's own check record", check_record(os.getpid()), False),
        ("a check record written over", b"\x5a\x17\xe3\x09" * 4, True),
        ("another process's check record", check_record(os.getpid() + 1), True),
        ("a check record without its mark", check_record(os.getpid(), mark=0x4B435255), True),
    ]
    cases += [(case, sound, damaged, record) for case, record, damaged in records]
    for case, reads, damaged, *record in cases:
        with tempfile.TemporaryDirectory() as folder:
            ctl = controller(folder, stop_step=200)
            if record:
                os.pwrite(ctl.parts[3].rt_fd, record[0], tavo_controller.RT_CHECK)
            faults = []
            for k, raw in enumerate(reads):
                write_step(ctl, 1, struct.pack("<d", 10.0 + k))
                write_step(ctl, 3, raw)
                faults = ctl.faults(0.1 * k)
            text = "; ".join(faults)
            told = "the run-time memory of node 3 is damaged" in text
            if told != damaged or (damaged and ("-11278" in text or "e+" in text or "nan" in text.lower())):
                bad.append("%s: faults %r" % (case, faults))
            ctl.close_rt()
    # Node 3's memory damaged while node 1 stopped stepping: the stuck message prints no number read
    # from the damaged memory.
    with tempfile.TemporaryDirectory() as folder:
        ctl = controller(folder, stop_step=200)
        write_step(ctl, 1, struct.pack("<d", 40.0))
        write_step(ctl, 3, struct.pack("<d", 40.0))
        ctl.faults(0.0)
        ctl.parts[3].steps = -1127886008834300026.0
        text = ctl.step_text(3)
        if text != "step unknown: the run-time memory of node 3 is damaged":
            bad.append("a stalled node with a damaged counter is told as %r" % text)
        faults = ctl.faults(2.0)
        if not any("the run is stuck: no step for 1.5 s at node 1 (step 40)" in f for f in faults):
            bad.append("a sound counter that stopped: faults %r" % faults)
        ctl.close_rt()
    bad += end_cases() + remote_cases()
    for b in bad:
        print("grid controller watch: FAILED: %s" % b)
    if not bad:
        print("grid controller watch: passed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
