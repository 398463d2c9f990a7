#!/usr/bin/env python3
"""tavo_controller: our stand-in for the controller that starts and joins the partitions of a model.

It listens on 127.0.0.1 (system-chosen port), removes stale link segments of the run, starts every
model process with its seven arguments (the same instance and load ids for all, new each run; over
UDP and FireWire one instance per simulated machine) and one
shared environment (node map of every node, medium settings), reads each process's report (code 24)
and connects a host console to its host ports, runs the extra-information rounds (code 27 -> 28,
however many there are; the answer lists every node's item in ascending node order and is the same
bytes for all), relays the meeting (25 -> 23) and sends the node-address record (26). Any failure
closes every connection, so no process is left waiting. While the model runs, the end of any
process stops the others (SIGTERM); segments of the run are removed at the end.

Commands typed on stdin go to the master's host console (pause, execute, step, reset, ...).

Two ways to name the programs: --model EXE runs the test partition at every node of --nodes (its
model name comes from the environment); --partition NODE:SUBSYSTEM:EXE, once per node, runs each
node's own partition program from the program's folder (its model name is its own; the node is
its second argument, so one program may run at two nodes from two folders), and --nodes is then
the order of the partitions, the master first.

Usage: tavo_controller.py (--model EXE | --partition NODE:SUBSYS:EXE ...) --console EXE --nodes 1,2,7
                          [--registry EXE] [--medium shm|udp|sci|firewire] [--step S] [--name BASE]
                          [--out-dir DIR] [--log-dir DIR]
"""
import argparse
import os
import random
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

HDR = struct.Struct("<IBH")
MAX_NODES = 65
MAX_INFO = 65000


class Failure(Exception):
    pass


def say(text):
    sys.stdout.write("tavo_controller: %s\n" % text)
    sys.stdout.flush()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def recv_exact(sock, n, what):
    buf = b""
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            raise Failure("%s: connection closed" % what)
        buf += chunk
    return buf


def recv_record(sock, what):
    head = recv_exact(sock, HDR.size, what)
    length, code, _ = HDR.unpack(head)
    if length < HDR.size or length > HDR.size + 6 + MAX_INFO:
        raise Failure("%s: bad record length %d" % (what, length))
    return code, head + recv_exact(sock, length - HDR.size, what)


class Partition:
    def __init__(self, node, master):
        self.node = node
        self.master = master
        self.proc = None
        self.program = None  # (subsystem name, executable) of a partition program
        self.sock = None
        self.console = None
        self.ports = None
        self.udp_port = 0
        self.hw = b"\0" * 6


class Controller:
    def __init__(self, opts):
        self.opts = opts
        self.nodes = [int(n) for n in opts.nodes.split(",")]
        if not self.nodes or len(set(self.nodes)) != len(self.nodes) or not all(0 < n < MAX_NODES for n in self.nodes):
            raise Failure("--nodes must list distinct nodes 1 to 64, the master first")
        self.parts = {n: Partition(n, i == 0) for i, n in enumerate(self.nodes)}
        for entry in opts.partition or []:
            node, subsys, exe = parse_partition(entry)
            if node not in self.parts:
                raise Failure("--partition %s: node %d is not in --nodes" % (entry, node))
            if self.parts[node].program is not None:
                raise Failure("--partition: node %d named twice" % node)
            self.parts[node].program = (subsys, exe)
        given = [n for n in self.nodes if self.parts[n].program is not None]
        if bool(opts.model) == bool(given) or (given and len(given) != len(self.nodes)):
            raise Failure("name the programs either with --model or with one --partition per node")
        self.master = self.parts[self.nodes[0]]
        self.instance = random.randint(1, 65535)
        self.load = random.randint(1, 2 ** 31 - 1)
        self.listener = None
        self.stopping = False
        self.registry = None

    # ---- start-up ----
    def environment(self):
        env = dict(os.environ)
        ips = {}
        if self.opts.medium in ("udp", "sci", "firewire"):
            hosts = {n: "host%d" % n for n in self.nodes}
            env["COMM_RT"] = {"udp": "UDP/IP", "sci": "SCI", "firewire": "OHCI"}[self.opts.medium]
            if self.opts.medium == "firewire":
                # FireWire tells machines apart by their address (no traffic goes to it).
                ips = {hosts[n]: "127.0.0.%d" % n for n in self.nodes}
        else:
            hosts = {n: "localhost_rt" for n in self.nodes}
            env.pop("COMM_RT", None)
        env["nODE_mAP_lOG_nAME"] = " ".join("%d %s" % (n, hosts[n]) for n in self.nodes)
        env["nODE_mAP_lOG_sUBsYSnAME"] = " ".join("%d %s" % (n, self.subsys(n)) for n in self.nodes)
        env["nODE_mAP_lOG_eXEnAME"] = " ".join("%d %s" % (n, os.path.basename(self.executable(n))) for n in self.nodes)
        env["nODE_mAP_nAME_iPaDDR"] = " ".join("%s %s" % (h, ips.get(h, "127.0.0.1")) for h in sorted(set(hosts.values())))
        env["TAVO_LINK_PEERS"] = ""
        return env

    def model_name(self, node):
        # Over UDP, SCI and FireWire every partition stands for a machine of its own: its machine-wide segments (the
        # rates memory) must not meet the others' on this one machine.
        # Names read "<model>_<node>_sm_<...>" (master) or "..._ss_..." (slaves).
        base = self.opts.name + ("h%d" % node if self.opts.medium != "shm" else "")
        return "%s_%d_%s" % (base, node, self.subsys(node))

    def instance_of(self, node):
        # Machine-wide segments (the FireWire local map, the rates memory, the cores' meeting
        # memory) are named after the model and the instance, not the node: each simulated
        # machine gets an instance of its own, as /dev/shm is one per machine on real ones.
        if self.opts.medium not in ("udp", "firewire"):
            return self.instance
        return (self.instance + self.nodes.index(node) - 1) % 65535 + 1

    def subsys(self, node):
        if self.parts[node].program is not None:
            return self.parts[node].program[0]
        return ("sm_%d" if node == self.nodes[0] else "ss_%d") % node

    def executable(self, node):
        p = self.parts[node]
        return p.program[1] if p.program is not None else self.opts.model

    def clean_segments(self):
        """Link segments of this run, and the name locks and rates memories its partitions leave
        when they die."""
        tails = {"_%d_%d_mem" % (self.instance_of(n), self.load) for n in self.nodes}
        maps = {"OHCI_LOCAL_MAP_%d" % self.instance_of(n) for n in self.nodes} if self.opts.medium == "firewire" else set()
        locks = {"TAVO_RUN_%s.lock" % self.model_name(n) for n in self.nodes if self.parts[n].program is None}
        pids = {p.proc.pid for p in self.parts.values() if p.proc is not None}
        try:
            names = os.listdir("/dev/shm")
        except OSError:
            return
        fabric = os.environ.get("TAVO_SCI_FABRIC", "") if self.opts.medium == "sci" else ""
        ohci_bus = os.environ.get("TAVO_FAKE_OHCI_BUS", "") if self.opts.medium == "firewire" else ""
        ended = all(p.proc is None or p.proc.poll() is not None for p in self.parts.values())
        for name in names:
            # The rates memory and the monitoring memory of the run (a killed owner leaves them).
            rates = name.startswith(("MRATE_" + self.opts.name, "TV_MONIT_" + self.opts.name)) and any(
                name.endswith("_%d_%d" % (self.instance_of(n), self.load)) for n in self.nodes)
            # Our SCI library's node files and segments on this run's fabric.
            sci = fabric and name.startswith("tavosci_%s_" % fabric)
            # The fake FireWire bus of this run.
            fw = ohci_bus and name == "tavo_ohci_" + ohci_bus
            # A partition program names its own lock: it is ours when it holds one of our pids; and a
            # partition that was killed leaves its system and run-time memories ("..._<pid>").
            ours = ended and ((name.startswith("TAVO_RUN_") and name.endswith(".lock") and lock_pid(name) in pids) or
                              (name.startswith(("TV_TR_SYS_", "RT_")) and name.rsplit("_", 1)[-1] in {str(p) for p in pids}) or
                              name == "TV_CPUU_SYNC_%d" % self.instance)
            if (name.startswith("S") and any(name.endswith(t) for t in tails)) or (
                    ended and (name in locks or name in maps or rates or sci or fw or ours)):
                try:
                    os.unlink(os.path.join("/dev/shm", name))
                except OSError:
                    pass

    def start(self):
        self.clean_segments()
        if self.opts.registry:
            # Held for the whole run: the last process of another model leaving must not destroy
            # the registry before ours have registered.
            self.registry = subprocess.Popen([self.opts.registry, "hold"], stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            line = self.registry.stdout.readline().strip()
            if line != "holding":
                raise Failure("cannot create the node registry: %s" % self.registry.stderr.read().strip())
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(len(self.nodes))
        addr = "127.0.0.1:%d" % self.listener.getsockname()[1]
        base = self.environment()
        for n in self.nodes:
            p = self.parts[n]
            env = dict(base)
            recv_port, send_port = free_port(), free_port()
            while send_port == recv_port:
                send_port = free_port()
            env["TAVO_HOST_RECV_PORT"] = str(recv_port)
            env["TAVO_HOST_SEND_PORT"] = str(send_port)
            cwd = self.opts.out_dir
            if p.program is None:
                env["TAVO_LINK_PEERS"] = ",".join(str(m) for m in self.nodes if m != n) if p.master else str(self.nodes[0])
                env["TAVO_TEST_MODEL_NAME"] = self.model_name(n)
                env["TAVO_TEST_MODEL_OUT"] = os.path.join(self.opts.out_dir, "progress_%d.txt" % n)
            else:
                # A partition reads its model folder (network and data files) from where it runs.
                cwd = os.path.dirname(os.path.abspath(p.program[1]))
            args = [self.executable(n), "%g" % self.opts.step, str(n), str(self.instance_of(n)), str(self.load),
                    "1" if p.master else "0", "2", addr]
            log = open(os.path.join(self.opts.log_dir, "node_%d.log" % n), "w")
            p.proc = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=cwd)
            log.close()
        say("started nodes %s (instance %d, load %d, medium %s)" % (
            ",".join(map(str, self.nodes)), self.instance, self.load, self.opts.medium))
        say("pids: %s" % " ".join("%d:%d" % (n, self.parts[n].proc.pid) for n in self.nodes))
        if self.opts.medium in ("udp", "firewire"):
            say("machine instances: %s" % ", ".join("node %d %d" % (n, self.instance_of(n)) for n in self.nodes))

    def accept_reports(self):
        deadline = time.monotonic() + 60
        pending = set(self.nodes)
        while pending:
            self.check_alive()
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("no report from nodes %s within 60 s" % sorted(pending))
            r, _, _ = select.select([self.listener], [], [], min(left, 0.2))
            if not r:
                continue
            conn, _ = self.listener.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.settimeout(60)
            code, rec = recv_record(conn, "report")
            if code != 24 or len(rec) != 25:
                conn.close()
                raise Failure("a process sent code %d in place of its report" % code)
            node, pid, _, _, rport, sport = struct.unpack_from("<HiiiHH", rec, 7)
            if node not in pending:
                conn.close()
                raise Failure("report from unexpected node %d" % node)
            p = self.parts[node]
            if pid != p.proc.pid:
                conn.close()
                raise Failure("node %d reported pid %d, started as %d" % (node, pid, p.proc.pid))
            p.sock, p.ports = conn, (rport, sport)
            pending.discard(node)
            self.start_console(p)

    def start_console(self, p):
        cmd = [self.opts.console, "--recv-port", str(p.ports[0]), "--send-port", str(p.ports[1]),
               "--nb-subsys", str(len(self.nodes)), "--wait", "-1", "-i"]
        log = open(os.path.join(self.opts.log_dir, "console_%d.log" % p.node), "w")
        p.console = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, text=True)
        log.close()

    def next_records(self, parts):
        """The next record of each partition given, read in any order."""
        out = {}
        for p in parts:
            out[p.node] = recv_record(p.sock, "node %d" % p.node)
        return out

    def rounds(self):
        slaves = [self.parts[n] for n in self.nodes[1:]]
        while True:
            recs = self.next_records(slaves)
            codes = {c for c, _ in recs.values()}
            if codes == {25} or (not slaves and self.peek_master_is_meeting()):
                self.meeting(slaves, recs)
                return
            mrec = self.next_records([self.master])
            recs.update(mrec)
            if {c for c, _ in recs.values()} != {27}:
                raise Failure("partitions out of step: codes %s" % {n: c for n, (c, _) in recs.items()})
            self.answer_round(recs)

    def peek_master_is_meeting(self):
        self.pending_master = recv_record(self.master.sock, "node %d" % self.master.node)
        if self.pending_master[0] == 27:
            return False
        return True

    def answer_round(self, recs):
        items = []
        for n in sorted(recs):
            rec = recs[n][1]
            info_len, node, _ = struct.unpack_from("<HHH", rec, 7)
            if info_len + 13 != len(rec) or node != n:
                raise Failure("node %d: malformed extra information" % n)
            items.append(rec[7:])
        body = struct.pack("<H", len(items)) + b"".join(items)
        answer = HDR.pack(HDR.size + len(body), 28, 0) + body
        for n in sorted(recs):
            self.parts[n].sock.sendall(answer)

    def meeting(self, slaves, recs):
        for p in slaves:
            rec = recs[p.node][1]
            if len(rec) != 41:
                raise Failure("node %d: malformed meeting record" % p.node)
            node, p.udp_port = struct.unpack_from("<HH", rec, 7)
            p.hw = rec[11:17]
            if node != p.node:
                raise Failure("node %d: meeting record names node %d" % (p.node, node))
            self.master.sock.sendall(HDR.pack(33, 23, 0) + struct.pack("<H", p.node) + rec[17:41])
        if slaves:
            code, rec = recv_record(self.master.sock, "master")
        else:
            code, rec = self.pending_master
        if code != 25 or len(rec) != 41:
            raise Failure("master: expected its meeting record, got code %d" % code)
        self.master.udp_port = struct.unpack_from("<H", rec, 9)[0]
        self.master.hw = rec[11:17]
        for p in slaves:
            p.sock.sendall(HDR.pack(33, 23, 0) + struct.pack("<H", self.master.node) + rec[17:41])
        entries = b"".join(struct.pack("<HH", n, self.parts[n].udp_port) + self.parts[n].hw for n in sorted(self.nodes))
        body = struct.pack("<H", len(self.nodes)) + entries
        record = HDR.pack(HDR.size + len(body), 26, 0) + body
        for n in self.nodes:
            self.parts[n].sock.sendall(record)
        say("partitions met: %s" % ", ".join("node %d udp %d" % (n, self.parts[n].udp_port) for n in self.nodes))

    def close_connections(self):
        for p in self.parts.values():
            if p.sock is not None:
                try:
                    p.sock.close()
                except OSError:
                    pass
                p.sock = None

    # ---- run ----
    def check_alive(self):
        for n in self.nodes:
            p = self.parts[n]
            if p.proc is not None and p.proc.poll() is not None:
                raise Failure("partition %d (pid %d) ended during start-up (%s)" % (n, p.proc.pid, describe(p.proc.returncode)))

    def forward_stdin(self):
        for line in sys.stdin:
            if self.master.console and self.master.console.poll() is None:
                try:
                    self.master.console.stdin.write(line)
                    self.master.console.stdin.flush()
                except OSError:
                    return

    def watch(self):
        threading.Thread(target=self.forward_stdin, daemon=True).start()
        rc = 0
        while True:
            ended = [n for n in self.nodes if self.parts[n].proc.poll() is not None]
            if ended:
                running = [n for n in self.nodes if n not in ended]
                for n in ended:
                    code = self.parts[n].proc.returncode
                    if code != 0:
                        rc = 1
                if running:
                    for n in ended:
                        say("partition %d (pid %d) ended (%s); stopping the others" % (
                            n, self.parts[n].proc.pid, describe(self.parts[n].proc.returncode)))
                    t0 = time.monotonic()
                    self.stop_all()
                    say("the others stopped in %.2f s" % (time.monotonic() - t0))
                    if any(self.parts[n].proc.returncode not in (0, -signal.SIGTERM) for n in running):
                        rc = 1
                break
            time.sleep(0.02)
        return rc

    def stop_all(self, grace=5.0):
        for p in self.parts.values():
            if p.proc is not None and p.proc.poll() is None:
                p.proc.send_signal(signal.SIGTERM)
        end = time.monotonic() + grace
        for p in self.parts.values():
            if p.proc is None:
                continue
            try:
                p.proc.wait(max(0.0, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                say("partition %d did not stop; killing it" % p.node)
                p.proc.kill()
                p.proc.wait()

    def finish(self):
        self.close_connections()
        for p in self.parts.values():
            if p.console is not None and p.console.poll() is None:
                try:
                    p.console.stdin.close()
                except OSError:
                    pass
                try:
                    p.console.wait(3)
                except subprocess.TimeoutExpired:
                    p.console.kill()
                    p.console.wait()
        if self.listener is not None:
            self.listener.close()
        self.clean_segments()
        if self.registry is not None:
            self.registry.stdin.close()
            try:
                self.registry.wait(10)
            except subprocess.TimeoutExpired:
                self.registry.kill()
                self.registry.wait()


def parse_partition(entry):
    parts = entry.split(":", 2)
    if len(parts) != 3 or not parts[0].isdigit() or not parts[1] or not parts[2]:
        raise Failure("--partition %s: expected NODE:SUBSYSTEM:EXE" % entry)
    node = int(parts[0])
    if not 0 < node < MAX_NODES:
        raise Failure("--partition %s: node outside 1 to 64" % entry)
    if not (os.path.isfile(parts[2]) and os.access(parts[2], os.X_OK)):
        raise Failure("--partition %s: %s is not an executable file" % (entry, parts[2]))
    return node, parts[1], parts[2]


def lock_pid(name):
    """The pid written in a model-name lock of /dev/shm, or 0."""
    try:
        with open(os.path.join("/dev/shm", name)) as f:
            return int(f.read(16).split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def describe(code):
    if code is None:
        return "running"
    if code < 0:
        return "signal %d" % -code
    return "exit status %d" % code


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", help="the test partition, run at every node")
    ap.add_argument("--partition", action="append", help="NODE:SUBSYSTEM:EXE, one per node")
    ap.add_argument("--console", required=True)
    ap.add_argument("--nodes", required=True)
    ap.add_argument("--medium", choices=["shm", "udp", "sci", "firewire"], default="shm")
    ap.add_argument("--registry", help="the tavo_node_registry helper")
    ap.add_argument("--step", type=float, default=0.001)
    ap.add_argument("--name", default="tavo_link_model")
    ap.add_argument("--out-dir", default=".")
    ap.add_argument("--log-dir", default=".")
    opts = ap.parse_args()
    ctl = None
    rc = 1
    try:
        ctl = Controller(opts)
        ctl.start()
        ctl.accept_reports()
        ctl.rounds()
        ctl.close_connections()
        say("running")
        rc = ctl.watch()
    except (Failure, OSError, socket.timeout) as e:
        say("start-up failed: %s; closing every connection" % e)
        if ctl is not None:
            ctl.close_connections()
            ctl.stop_all()
        rc = 1
    finally:
        if ctl is not None:
            ctl.finish()
    say("done (%d)" % rc)
    return rc


if __name__ == "__main__":
    sys.exit(main())
