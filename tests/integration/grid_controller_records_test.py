#!/usr/bin/env python3
"""The controller stand-in against a partition that sends it malformed records, over socket pairs
and a real listener with plain processes in place of partitions: a record whose length is out of
bounds, one cut short by a close, a report of another code, node, pid or without host ports, a
round's or a meeting's record of the wrong size or node each fail the start-up by name, never hang
or crash it; a partition stopped by a signal during the start-up is named, and a failed start-up
repeats the partitions' error lines; a watchdog's report that
reaches a log in two pieces is found once; its options name what is wrong with them."""
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_controller as tc  # noqa: E402


def record(code, body, length=None):
    return tc.HDR.pack(tc.HDR.size + len(body) if length is None else length, code, 0) + body


def failure_of(call):
    """The text of the controller's Failure that call() raised; None when it returned."""
    try:
        call()
        return None
    except tc.Failure as e:
        return str(e)


def record_cases():
    bad = []
    # (case, the bytes the peer sends before it closes, the failure wanted; None: the record is read whole)
    for case, data, want in [
        ("a whole record", record(27, b"abc"), None),
        ("a length below the header", record(27, b"", length=3), "bad record length 3"),
        ("a length of zero", record(27, b"", length=0), "bad record length 0"),
        ("a length past the largest record", record(27, b"", length=tc.HDR.size + 6 + tc.MAX_INFO + 1), "bad record length"),
        ("a length of 4 GB", record(27, b"", length=0xFFFFFFFF), "bad record length 4294967295"),
        ("a header cut short", record(27, b"abc")[:4], "connection closed"),
        ("a body cut short", record(27, b"abcdef")[:-2], "connection closed"),
        ("nothing", b"", "connection closed"),
    ]:
        ours, peer = socket.socketpair()
        ours.settimeout(10)
        peer.sendall(data)
        peer.close()
        got = []
        err = failure_of(lambda: got.append(tc.recv_record(ours, "node 3")))
        ours.close()
        if want is None:
            if err or got != [(27, data)]:
                bad.append("record, %s: %s %s" % (case, err, got))
        elif err is None or want not in err or "node 3" not in err:
            bad.append("record, %s: %r, want %r" % (case, err if err is not None else got, want))
    return bad


def controller(nodes):
    """A controller whose partitions at `nodes` are plain processes waiting to be stopped."""
    ctl = tc.Controller.__new__(tc.Controller)
    ctl.nodes = list(nodes)
    ctl.parts = {}
    ctl.reported = set()
    for n in ctl.nodes:
        p = tc.Partition(n, n == ctl.nodes[0])
        p.program = ("ss_%d" % n, "/bin/sh")
        p.proc = subprocess.Popen(["sleep", "300"])
        ctl.parts[n] = p
    ctl.master = ctl.parts[ctl.nodes[0]]
    return ctl


def end(ctl):
    for p in ctl.parts.values():
        p.proc.kill()
        p.proc.wait()
        if p.sock is not None:
            p.sock.close()


def report(node, pid, rport=5000, sport=5001, code=24, extra=b""):
    return record(code, struct.pack("<HiiiHH", node, pid, 0, 0, rport, sport) + extra)


def report_cases():
    bad = []
    # (case, the report made from the partition's pid, the failure wanted)
    for case, make, want in [
        ("another code", lambda pid: report(1, pid, code=23), "sent code 23 in place of its report"),
        ("a report too long", lambda pid: report(1, pid, extra=b"xx"), "in place of its report"),
        ("another node", lambda pid: report(9, pid), "report from unexpected node 9"),
        ("another pid", lambda pid: report(1, pid + 1), "node 1 reported pid %d, started as"),
        ("no request port", lambda pid: report(1, pid, rport=0), "node 1 reported no host port"),
        ("no send port", lambda pid: report(1, pid, sport=0), "node 1 reported no host port"),
        ("a node reporting twice", lambda pid: [report(1, pid), report(1, pid)], "report from unexpected node 1"),
    ]:
        ctl = controller([1, 2])
        # A report taken starts no console here.
        ctl.start_console = lambda p: None
        ctl.listener = socket.socket()
        ctl.listener.bind(("127.0.0.1", 0))
        ctl.listener.listen(4)
        pid = ctl.parts[1].proc.pid
        made = make(pid)
        conns = []

        def send():
            for data in made if isinstance(made, list) else [made]:
                s = socket.create_connection(ctl.listener.getsockname(), timeout=10)
                s.sendall(data)
                conns.append(s)
        t = threading.Thread(target=send)
        t.start()
        err = failure_of(ctl.accept_reports)
        t.join(30)
        for s in conns:
            s.close()
        ctl.listener.close()
        end(ctl)
        want = want.replace("%d", str(pid + 1)) if "%d" in want else want
        if err is None or want not in err:
            bad.append("report, %s: %r, want %r" % (case, err, want))
    return bad


def round_cases():
    bad = []
    good = struct.pack("<HHH", 2, 2, 0) + b"zz"
    # (case, node 2's round record, the failure wanted)
    for case, body, want in [
        ("its extra information longer than said", struct.pack("<HHH", 5, 2, 0) + b"zz", "node 2: malformed extra information"),
        ("another node's", struct.pack("<HHH", 2, 3, 0) + b"zz", "node 2: malformed extra information"),
        ("cut within its header", struct.pack("<HH", 0, 2), "node 2: malformed extra information"),
    ]:
        ctl = controller([1, 2])
        for n in ctl.nodes:
            ctl.parts[n].sock, _peer = socket.socketpair()
        recs = {1: (27, record(27, struct.pack("<HHH", 2, 1, 0) + b"mm")), 2: (27, record(27, body))}
        try:
            err = failure_of(lambda: ctl.answer_round(recs))
        except struct.error as e:
            err = "struct.error: %s" % e
        end(ctl)
        if err is None or want not in err:
            bad.append("round, %s: %r, want %r" % (case, err, want))
    # A well-formed round is answered to every partition.
    ctl = controller([1, 2])
    peers = {}
    for n in ctl.nodes:
        ctl.parts[n].sock, peers[n] = socket.socketpair()
    err = failure_of(lambda: ctl.answer_round({1: (27, record(27, good.replace(b"\x02\x00\x00", b"\x01\x00\x00", 1))),
                                               2: (27, record(27, good))}))
    if err:
        bad.append("round, well-formed: %s" % err)
    end(ctl)
    return bad


def meeting_cases():
    bad = []
    # (case, slave 2's meeting record, the master's, the failure wanted)
    slave = record(25, struct.pack("<HH", 2, 7000) + b"\1" * 6 + b"\0" * 24)
    master = record(25, struct.pack("<HH", 1, 7001) + b"\2" * 6 + b"\0" * 24)
    for case, srec, mrec, want in [
        ("a slave's record short", slave[:-1], master, "node 2: malformed meeting record"),
        ("a slave's record naming another node", record(25, struct.pack("<HH", 3, 7000) + b"\0" * 30), master,
         "node 2: meeting record names node 3"),
        ("the master's record of another code", slave, record(27, master[tc.HDR.size:]), "expected its meeting record, got code 27"),
        ("the master's record short", slave, master[:-2] , "expected its meeting record"),
    ]:
        ctl = controller([1, 2])
        peers = {}
        for n in ctl.nodes:
            ctl.parts[n].sock, peers[n] = socket.socketpair()
            ctl.parts[n].sock.settimeout(10)
        # The master's record waits on its connection, whole: the length in its header is its own.
        head = tc.HDR.pack(len(mrec), mrec[4], 0)
        peers[1].sendall(head + mrec[tc.HDR.size:])
        err = failure_of(lambda: ctl.meeting([ctl.parts[2]], {2: (25, srec)}))
        end(ctl)
        for s in peers.values():
            s.close()
        if err is None or want not in err:
            bad.append("meeting, %s: %r, want %r" % (case, err, want))
    return bad


def watchdog_cases():
    bad = []
    line = "watchdog: model 4242 did not step for 5000 ms"
    # (case, the pieces the log grows by, the reports wanted after the last)
    for case, pieces, want in [
        ("in one piece", ["step 1\n" + line + "\n"], 1),
        ("in two pieces", ["step 1\n" + line[:20], line[20:] + "\nstep 2\n"], 1),
        ("its end not yet written", ["step 1\n" + line], 0),
        ("a line that only holds the words", ["they said it did not step for long\n"], 0),
    ]:
        ctl = controller([1])
        ctl.running = ctl.paused = False
        ctl.opts = type("Opts", (), {"stall_timeout": 1000.0, "no_pause": True})()
        with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as f:
            ctl.parts[1].log = f.name
        found = []
        for piece in pieces:
            with open(ctl.parts[1].log, "a") as f:
                f.write(piece)
            found += [x for x in ctl.faults(0.0) if "did not step" in x]
        os.unlink(ctl.parts[1].log)
        end(ctl)
        if len(found) != want or (want and line not in found[0]):
            bad.append("watchdog, %s: %s, want %d report(s)" % (case, found, want))
    return bad


def stop_child(pid):
    """SIGSTOP to a child of ours, returned once it is stopped."""
    os.kill(pid, signal.SIGSTOP)
    os.waitpid(pid, os.WUNTRACED)


def stopped_cases():
    """A partition or its host console stopped by a signal, or the console killed, while the others
    wait for the partition to report or to send its next record is named, not waited for until the
    start-up's time is out; during the run a stopped console is named as a stopped partition is."""
    bad = []
    # (case, the start-up step that waits, what is done to node 2, the failure wanted)
    for case, step, fault, want in [
        ("the partition stopped before its report", "reports", "stop partition",
         "partition 2 (ss_2, pid {part}) is stopped (process state T)"),
        ("the partition stopped before its round's record", "rounds", "stop partition",
         "partition 2 (ss_2, pid {part}) is stopped (process state T)"),
        ("its console stopped", "rounds", "stop console",
         "the host console (pid {console}) of partition 2 (ss_2, pid {part}) is stopped (process state T)"),
        ("its console killed", "rounds", "kill console",
         "the host console (pid {console}) of partition 2 (ss_2, pid {part}) ended during start-up (signal 9)"),
    ]:
        ctl = controller([1, 2])
        ctl.opts = type("Opts", (), {"stall_timeout": 0.2})()
        ctl.start_console = lambda p: None
        ctl.listener = socket.socket()
        ctl.listener.bind(("127.0.0.1", 0))
        ctl.listener.listen(4)
        peers = []
        for n in ctl.nodes:
            ctl.parts[n].sock, peer = socket.socketpair()
            # Bounds the test should the wait not be watched.
            ctl.parts[n].sock.settimeout(20)
            peers.append(peer)
        console = ctl.parts[2].console = subprocess.Popen(["sleep", "300"])
        victim = console if "console" in fault else ctl.parts[2].proc
        if fault.startswith("kill"):
            victim.kill()
            victim.wait()
        else:
            stop_child(victim.pid)
        try:
            err = failure_of(ctl.accept_reports if step == "reports" else ctl.rounds)
        except (OSError, socket.timeout) as e:
            err = "%s: %s" % (type(e).__name__, e)
        if victim.poll() is None:
            os.kill(victim.pid, signal.SIGCONT)
        console.kill()
        console.wait()
        ctl.listener.close()
        for peer in peers:
            peer.close()
        end(ctl)
        want = want.format(part=ctl.parts[2].proc.pid, console=console.pid)
        if err is None or want not in err or "during start-up" not in err:
            bad.append("stopped, %s: %r, want %r" % (case, err, want))
    # During the run: a console stopped for the stall time, seen at two looks that far apart.
    ctl = controller([1])
    ctl.running = ctl.paused = False
    ctl.opts = type("Opts", (), {"stall_timeout": 1.5, "no_pause": True})()
    console = ctl.parts[1].console = subprocess.Popen(["sleep", "300"])
    stop_child(console.pid)
    found = [f for now in (100.0, 101.0, 101.6) for f in ctl.faults(now)]
    console.kill()
    console.wait()
    end(ctl)
    want = "the host console (pid %d) of partition 1 (ss_1, pid %d) is stopped (process state T) for 1.6 s" % (
        console.pid, ctl.parts[1].proc.pid)
    if found != [want]:
        bad.append("stopped, a console during the run: %s, want [%r]" % (found, want))
    return bad


def startup_error_cases():
    """A start-up that fails repeats what the partitions' logs say went wrong, the one that ended
    and the others, each line once under its partition's name."""
    bad = []
    with tempfile.TemporaryDirectory() as root:
        # Node 3 ends once node 1's line is in its log (a start-up fails at the first end).
        programs = {1: "echo 'ERROR:   Cannot open the model folder'\nexec sleep 30\n",
                    3: "for i in $(seq 3000); do grep -q ERROR '%s' && break; sleep 0.01; done\n"
                       "echo starting\necho 'ERROR:   WATCHDOG (1234) is gone. Stopping!'\nexit 1\n"
                       % os.path.join(root, "node_1.log")}
        args = []
        for node, text in programs.items():
            path = os.path.join(root, "part_%d.sh" % node)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + text)
            os.chmod(path, 0o755)
            args += ["--partition", "%d:ss_%d:%s" % (node, node, path)]
        ctl = os.path.join(os.path.dirname(os.path.abspath(tc.__file__)), "tavo_controller.py")
        p = subprocess.run([sys.executable, ctl, "--console", "/bin/true", "--nodes", "1,3", "--log-dir", root,
                            "--out-dir", root] + args, capture_output=True, text=True, timeout=60)
        lines = p.stdout.splitlines()
        for want in ["start-up failed: partition 3 (pid ", "partition 3 (ss_3, pid ",
                     "): ERROR:   WATCHDOG (1234) is gone. Stopping!", "partition 1 (ss_1, pid ",
                     "): ERROR:   Cannot open the model folder"]:
            if p.returncode != 1 or not any(want in line for line in lines):
                bad.append("start-up errors: status %d, no line with %r:\n%s" % (p.returncode, want, p.stdout))
                break
    return bad


def option_cases(plain):
    bad = []
    nodes = [1, 3, 4]
    # (case, the call, the failure wanted)
    for case, call, want in [
        ("partition without a program", lambda: tc.parse_partition("3:ss"), "expected NODE:SUBSYSTEM:EXE"),
        ("partition at node 0", lambda: tc.parse_partition("0:ss:/bin/sh"), "node outside 1 to 64"),
        ("partition at node 65", lambda: tc.parse_partition("65:ss:/bin/sh"), "node outside 1 to 64"),
        ("partition not executable", lambda: tc.parse_partition("3:ss:%s" % plain), "is not an executable file"),
        ("machine at a node not run", lambda: tc.parse_machine("9:m1", nodes), "node 9 is not in --nodes"),
        ("machine name a path", lambda: tc.parse_machine("3:../x", nodes), "a machine name is 1 to 32"),
        ("machine name too long", lambda: tc.parse_machine("3:" + "m" * 33, nodes), "a machine name is 1 to 32"),
        ("peers with itself", lambda: tc.parse_peers("3:1,3", nodes), "distinct other nodes"),
        ("peers twice", lambda: tc.parse_peers("3:1,1", nodes), "distinct other nodes"),
        ("peers not run", lambda: tc.parse_peers("3:1,8", nodes), "distinct other nodes"),
        ("node variable without a value", lambda: tc.parse_node_env("3:NAME", nodes), "expected NODE:NAME=VALUE"),
        ("node variable named oddly", lambda: tc.parse_node_env("3:A-B=1", nodes), "expected NODE:NAME=VALUE"),
        ("node variable, no node", lambda: tc.parse_node_env("x:A=1", nodes), "expected NODE:"),
        ("an escape in a value", lambda: tc.parse_machine("3:a\x1bb", nodes), "\\x1b"),
    ]:
        err = failure_of(call)
        if err is None or want not in err:
            bad.append("option, %s: %r, want %r" % (case, err, want))
    # A --partition entry is repeated in quotes, none of its characters raw.
    for entry, want in [
        ("3:s\x1b[2Js", "'3:s\\x1b[2Js'"),
        ("3\n:ss", "'3\\x0a:ss'"),
        ("0:a'b:/bin/sh", "'0:a\\'b:/bin/sh'"),
        ("3:ss:/no\\pe\r", "'3:ss:/no\\\\pe\\x0d'"),
        ("3:ss:/nope\udcff ", "'3:ss:/nope\\xff '"),
        ("3:ss:" + "\x07" * 70, "'3:ss:" + "\\x07" * 55 + "...'"),
        ("9:ss:/bin/sh", "'9:ss:/bin/sh': node 9 is not in --nodes"),
    ]:
        opts = type("Opts", (), {"nodes": "1,3", "partition": [entry], "model": None})()
        err = failure_of(lambda: tc.Controller(opts))
        if err is None or want not in err or not err.isprintable():
            bad.append("option, partition %r: %r, want %r" % (entry, err, want))
    for call, want in [(lambda: tc.parse_peers("3:", nodes), (3, [])), (lambda: tc.parse_node_env("4:A=b=c", nodes), (4, "A", "b=c")),
                       (lambda: tc.parse_machine("1:m-1_a", nodes), (1, "m-1_a"))]:
        got = call()
        if got != want:
            bad.append("option: %s, want %s" % (got, want))
    return bad


def main():
    with tempfile.NamedTemporaryFile("w") as plain:
        bad = record_cases() + report_cases() + round_cases() + meeting_cases() + watchdog_cases() + stopped_cases()
        bad += startup_error_cases() + option_cases(plain.name)
    for b in bad:
        print("grid controller records: FAILED: %s" % b)
    if not bad:
        print("grid controller records: passed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
