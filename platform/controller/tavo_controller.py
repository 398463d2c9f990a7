#!/usr/bin/env python3
"""tavo_controller: our stand-in for the controller that starts and joins the partitions of a model.

It listens on 127.0.0.1 (system-chosen port), removes stale link segments of the run, starts every
model process with its seven arguments (the same instance and load ids for all, new each run; over
UDP and FireWire one instance per simulated machine) and one
shared environment (node map of every node, medium settings), reads each process's report (code 24)
and connects a host console to the host ports it names (each partition binds its own on port 0),
runs the extra-information rounds (code 27 -> 28, however many there are; the answer lists every
node's item in ascending node order and is the same bytes for all), relays the meeting (25 -> 23) and sends the node-address record (26). Any failure
closes every connection, so no process is left waiting. While the model runs, a failed process
stops the others (SIGTERM); after a normal end of one the others have END_GRACE s to end by
themselves before they are stopped; segments of the run are removed at the end.

While the model runs, the controller also watches that it makes progress: a partition stopped by
a signal (process state T) for the stall time, no step of any partition for the stall time while
the master is in RUN mode (or paused, with --no-pause, once it ran), a watchdog's report ("did not
step for") or a host console ended by a signal fails the run and stops every partition, with the
cause printed. A partition that ends with a non-zero status fails the run; its error lines are
repeated. SIGTERM, SIGINT or SIGHUP to the controller stop every
partition before it ends; so does the end of its input with --stop-at-eof (the runner that feeds it
is gone). The partitions and consoles are sent SIGTERM if the controller itself dies (killed by
SIGKILL): each takes its own stop path; the registry helper gives its slot back as its input ends.

Commands typed on stdin go to the master's host console (pause, execute, step, reset, ...); a line
"NODE: command" goes to that node's console.

Two ways to name the programs: --model EXE runs the test partition at every node of --nodes (its
model name comes from the environment); --partition NODE:SUBSYSTEM:EXE, once per node, runs each
node's own partition program from the program's folder (its model name is its own; the node is
its second argument, so one program may run at two nodes from two folders), and --nodes is then
the order of the partitions, the master first.

Over UDP, SCI and FireWire every node is a simulated machine of its own unless --machine NODE:MACHINE
puts it on a named machine: the nodes of one machine share its host name, its address, its instance
and the model name of their machine-wide segments, as partitions of one real machine do.
--peers NODE:N,N,... gives a test partition its link peers ("NODE:" none; by default the master
links to every slave and each slave to the master); --node-env NODE:NAME=VALUE sets a variable for one node only.
--output node_N.log=FD (or console_N.log=FD) sends that partition's (or console's) output to an
inherited descriptor, a pipe whose reader copies it to the log, in place of the log file.

Usage: tavo_controller.py (--model EXE | --partition NODE:SUBSYS:EXE ...) --console EXE --nodes 1,2,7
                          [--registry EXE] [--medium shm|udp|sci|firewire] [--step S] [--name BASE]
                          [--out-dir DIR] [--log-dir DIR] [--mode 0|1|2|4] [--stall-timeout S] [--no-pause]
                          [--machine NODE:MACHINE ...] [--peers NODE:N,N ...] [--node-env NODE:NAME=VALUE ...]
                          [--output node_N.log=FD|console_N.log=FD ...]
"""
import argparse
import fcntl
import glob
import math
import os
import random
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

from tavo_procs import dies_with_parent, machine_shm, make_machine_shm, netns_prefix, process_state, remove_machine_shm

HDR = struct.Struct("<IBH")
MAX_NODES = 65
MAX_INFO = 65000


class Failure(Exception):
    pass


class Stopped(Exception):
    """The controller was asked to end (SIGTERM, SIGINT, SIGHUP)."""


# The run-time memory of a partition ("RT_<model>_<pid>"): the step counter and the watchdog's
# ResetFlag (1 once the run is over), at the offsets its layout fixes.
RT_NB_CYCLE = 9776
RT_RESET_FLAG = 11108
# The check record the partition writes at its start and watches on every beat: a mark, its
# complement, the partition's pid and the pid's complement (u32 each). All zero before the start
# has written it.
RT_CHECK = 11162
RT_CHECK_MARK = 0x4B435254
CONSOLE_SILENCE_LIMIT = 10
CONSOLE_EXIT_SILENT_TARGET = 3  # the console's status when its target fell silent past the limit
# Lines of a partition's log that say why it failed, repeated on the controller's output.
ERROR_LINE = re.compile(r"^(?:ERROR: .*|.*\bwatchdog: .*|.*Cannot write to .*)$", re.M)
WATCHDOG_LINE = re.compile(r".*\bwatchdog: model \d+ did not step for \d+ ms.*")
# What every watchdog report holds: only the lines with it are matched (a partition's log grows by
# megabytes at its end; a pattern tried at each line start of it took the watch a third of a second).
WATCHDOG_MARK = "did not step for"


def watchdog_reports(text):
    """The watchdog's reports among the whole lines of `text`."""
    found = []
    at = text.find(WATCHDOG_MARK)
    while at >= 0:
        start = text.rfind("\n", 0, at) + 1
        end = text.find("\n", at)
        end = len(text) if end < 0 else end
        line = text[start:end]
        if WATCHDOG_LINE.fullmatch(line):
            found.append(line)
        at = text.find(WATCHDOG_MARK, end)
    return found


MODE_LINE = re.compile(r"\]: (RUN|PAUSE) mode")
# Seconds a partition may take to send its next record of the start-up (it reads its files first).
RECORD_WAIT = 60.0
# Seconds the other partitions have to end by themselves once one has ended well.
END_GRACE = 3.0
# Steps a partition may count past the stop step (a slave's last steps, the loop's own end).
STEP_MARGIN = 100


def say(text):
    sys.stdout.write("tavo_controller: %s\n" % text)
    sys.stdout.flush()


def host_ports(env):
    """Each partition binds its host ports on port 0 and tells them in its report: a port chosen
    free here could be taken by another program before the partition binds it."""
    env.pop("TAVO_HOST_RECV_PORT", None)
    env.pop("TAVO_HOST_SEND_PORT", None)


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
        self.log = None       # its log file's path
        self.log_seen = 0     # bytes of the log already scanned
        self.log_tail = ""    # a line not yet ended
        self.rt_fd = None     # its run-time memory, once found
        self.check_damaged = False  # its memory's check record read written over
        self.steps = None     # its step counter when last read
        self.moved = 0.0      # when its step counter last moved (time.monotonic)
        self.stopped_since = {}  # since when it (or its console) is in process state T
        self.damaged = 0      # reads in a row of its step counter that no run can be at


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
                raise Failure("--partition %s: node %d is not in --nodes" % (quoted(entry), node))
            if self.parts[node].program is not None:
                raise Failure("--partition: node %d named twice" % node)
            self.parts[node].program = (subsys, exe)
        given = [n for n in self.nodes if self.parts[n].program is not None]
        if bool(opts.model) == bool(given) or (given and len(given) != len(self.nodes)):
            raise Failure("name the programs either with --model or with one --partition per node")
        self.master = self.parts[self.nodes[0]]
        self.machines = self.machine_map(opts)
        self.addresses = self.machine_values(opts.machine_address, "machine-address", parse_address)
        self.launches = self.machine_values(opts.machine_launch, "machine-launch", parse_launch)
        self.listen = parse_address(opts.listen, "--listen %s" % quoted(opts.listen)) if opts.listen else "127.0.0.1"
        if (self.addresses or self.launches or opts.listen) and opts.medium != "udp":
            raise Failure("--machine-address, --machine-launch and --listen place partitions on machines: use --medium udp")
        self.peers = {}
        for entry in opts.peers or []:
            node, peers = parse_peers(entry, self.nodes)
            if node in self.peers:
                raise Failure("--peers: node %d named twice" % node)
            self.peers[node] = peers
        if self.peers and given:
            raise Failure("--peers: the links of a partition program are its own")
        self.node_env = {}
        for entry in opts.node_env or []:
            node, name, value = parse_node_env(entry, self.nodes)
            self.node_env.setdefault(node, {})[name] = value
        self.outputs = parse_outputs(opts.output or [], self.nodes)
        self.instance = random.randint(1, 65535)
        self.load = random.randint(1, 2 ** 31 - 1)
        self.listener = None
        self.reported = set()  # lines of the partitions' logs already on our output
        self.stopping = False
        self.registry = None

    def machine_map(self, opts):
        """Each node's machine: its own ("host<node>") unless --machine names one."""
        named = {}
        for entry in opts.machine or []:
            node, machine = parse_machine(entry, self.nodes)
            if node in named:
                raise Failure("--machine: node %d named twice" % node)
            named[node] = machine
        if named and opts.medium == "shm":
            raise Failure("--machine: over shm every node runs on this one machine; use --medium udp, sci or firewire")
        own = {"host%d" % n for n in self.nodes if n not in named}
        for node, machine in named.items():
            if machine in own:
                raise Failure("--machine %d:%s: %s is the own machine of another node" % (node, machine, machine))
        return {n: named.get(n, "host%d" % n) for n in self.nodes}

    def machine_values(self, entries, option, parse):
        """MACHINE=VALUE options, one per machine of --machine."""
        known = set(self.machines.values())
        values = {}
        for entry in entries or []:
            machine, sep, value = entry.partition("=")
            if not sep or machine not in known:
                raise Failure("--%s %s: expected MACHINE=VALUE for a machine of --machine (%s)" % (
                    option, quoted(entry), ", ".join(sorted(known))))
            if machine in values:
                raise Failure("--%s: machine %s named twice" % (option, machine))
            values[machine] = parse(value, "--%s %s" % (option, quoted(entry)))
        return values

    def launch(self, node):
        """The command prefix that starts a process on the node's machine ([] on this one)."""
        launches = getattr(self, "launches", None)
        return launches.get(self.machines[node], []) if launches else []

    def netns_names(self):
        """The network namespaces of the machines started in one, each once."""
        return list(dict.fromkeys(x[3] for x in (getattr(self, "launches", None) or {}).values()
                                  if x[:3] == ["ip", "netns", "exec"]))

    def shm_dirs(self):
        """The /dev/shm of every machine this one sees: its own and each network namespace's."""
        return ["/dev/shm"] + [machine_shm(ns) for ns in self.netns_names()]

    def shm_dir(self, node):
        """The /dev/shm of the node's machine, as seen from here."""
        prefix = self.launch(node)
        return machine_shm(prefix[3]) if prefix[:3] == ["ip", "netns", "exec"] else "/dev/shm"

    def remote(self, node):
        """Whether the node's machine is reached by a remote shell: its processes are not ours to
        watch (their pids, states and memories are the other machine's)."""
        prefix = self.launch(node)
        return bool(prefix) and os.path.basename(prefix[0]) == "ssh"

    def machine_cores(self, node):
        """The processors a simulated machine's partitions may use: processor 0 (which the partitions
        leave to their other threads) and one of their own per partition, the
        machines taking the rest in turn. Real machines do not share their processors; left alone,
        every simulated machine would place its first partition on the same processor. None over shm
        (one machine) or with a single processor."""
        if self.opts.medium == "shm":
            return None
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2 or self.remote(node):
            return None
        # The partitions keep processor 0 for their other threads whenever they may use another.
        shared = [0] if 0 in allowed else []
        rest = [c for c in allowed if c not in shared]
        order = list(dict.fromkeys(self.machines[n] for n in self.nodes))
        start = sum(1 for n in self.nodes if order.index(self.machines[n]) < order.index(self.machines[node]))
        count = sum(1 for n in self.nodes if self.machines[n] == self.machines[node])
        return set(shared) | {rest[(start + k) % len(rest)] for k in range(count)}

    def partition_start(self, node):
        """The preexec_fn of a partition: it dies with the controller and runs on its machine's processors."""
        die = dies_with_parent()
        cores = self.machine_cores(node)
        if cores is None:
            return die

        def child():
            die()
            os.sched_setaffinity(0, cores)
        return child

    def first_of_machine(self, node):
        """The first node of --nodes on the node's machine: its address, instance and model name stand
        for the machine."""
        return next(n for n in self.nodes if self.machines[n] == self.machines[node])

    # ---- start-up ----
    def environment(self):
        env = dict(os.environ)
        ips = {}
        media = getattr(self.opts, "media", None) or read_media(find_media_list(self.opts.console))
        if media[self.opts.medium][0] is not None:
            hosts = dict(self.machines)
            env["COMM_RT"] = media[self.opts.medium][0]
            if self.opts.medium == "firewire":
                # FireWire tells machines apart by their address (no traffic goes to it).
                ips = {hosts[n]: "127.0.0.%d" % self.first_of_machine(n) for n in self.nodes}
            # Machines with an address of their own: the UDP links go there.
            ips.update(getattr(self, "addresses", {}))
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
        # Names read "<model>_<node>_sm_<...>" (master) or "..._ss_..." (slaves); the partitions of one
        # simulated machine share the model part.
        base = self.opts.name + ("h%d" % self.first_of_machine(node) if self.opts.medium != "shm" else "")
        return "%s_%d_%s" % (base, node, self.subsys(node))

    def instance_of(self, node):
        # Machine-wide segments (the FireWire local map, the rates memory, the cores' meeting
        # memory) are named after the model and the instance, not the node: each simulated
        # machine gets an instance of its own, as /dev/shm is one per machine on real ones.
        if self.opts.medium not in ("udp", "firewire"):
            return self.instance
        return (self.instance + self.nodes.index(self.first_of_machine(node)) - 1) % 65535 + 1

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
        found = []
        for folder in self.shm_dirs():
            try:
                found += [(folder, name) for name in os.listdir(folder)]
            except OSError:
                pass
        fabric = os.environ.get("TAVO_SCI_FABRIC", "") if self.opts.medium == "sci" else ""
        ohci_bus = os.environ.get("TAVO_FAKE_OHCI_BUS", "") if self.opts.medium == "firewire" else ""
        ended = all(p.proc is None or p.proc.poll() is not None for p in self.parts.values())
        for folder, name in found:
            # The rates memory and the monitoring memory of the run (a killed owner leaves them).
            rates = name.startswith(("MRATE_" + self.opts.name, "TV_MONIT_" + self.opts.name)) and any(
                name.endswith("_%d_%d" % (self.instance_of(n), self.load)) for n in self.nodes)
            # Our SCI library's node files and segments on this run's fabric.
            sci = fabric and name.startswith("tavosci_%s_" % fabric)
            # The fake FireWire bus of this run.
            fw = ohci_bus and name == "tavo_ohci_" + ohci_bus
            # A partition program names its own lock: it is ours when it holds one of our pids; and a
            # partition that was killed leaves its system and run-time memories ("..._<pid>").
            ours = ended and ((name.startswith("TAVO_RUN_") and name.endswith(".lock") and lock_pid(name, folder) in pids) or
                              (name.startswith(("TV_TR_SYS_", "RT_")) and name.rsplit("_", 1)[-1] in {str(p) for p in pids}) or
                              name == "TV_CPUU_SYNC_%d" % self.instance)
            if (name.startswith("S") and any(name.endswith(t) for t in tails)) or (
                    ended and (name in locks or name in maps or rates or sci or fw or ours)):
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass

    def wait_node_ready(self, timeout=20.0):
        """With --node-log: the partitions register with the machine's node process at once, so they
        start only once its log says it is ready (the controller's own start-up overlaps the node's)."""
        if not self.opts.node_log:
            return
        end = time.monotonic() + timeout
        while True:
            try:
                with open(self.opts.node_log, errors="replace") as f:
                    if "TavoNode ready" in f.read():
                        return
            except OSError:
                pass
            if self.opts.node_pid and not os.path.exists("/proc/%d" % self.opts.node_pid):
                raise Failure("the node process (pid %d) ended before it was ready" % self.opts.node_pid)
            if time.monotonic() > end:
                raise Failure("the node process was not ready after %g s (%s)" % (timeout, self.opts.node_log))
            time.sleep(0.002)

    def start_registry(self):
        """Held for the whole run: the last process of another model leaving must not destroy the
        registry before ours have registered. Its start overlaps the controller's own preparations.
        Each machine has its registry: one is held on each machine started another way."""
        self.registries = []
        # A machine in a network namespace has its /dev/shm before anything starts there; the runner
        # makes them beside its node processes, a controller run by itself here.
        self.shm_made = [ns for ns in self.netns_names() if make_machine_shm(ns)]
        if self.opts.registry:
            prefixes = [[]] + [v for v in dict.fromkeys(tuple(x) for x in self.launches.values())]
            for prefix in prefixes:
                # No parent-death signal: its stop path is the end of its input, which our end (however
                # it comes) gives it; a SIGTERM would end it holding its slot.
                self.registries.append(subprocess.Popen(list(prefix) + [self.opts.registry, "hold"], stdin=subprocess.PIPE,
                                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
            self.registry = self.registries[0]

    def await_registry(self):
        for registry in getattr(self, "registries", []):
            line = registry.stdout.readline().strip()
            if line != "holding":
                raise Failure("cannot create the node registry: %s" % registry.stderr.read().strip())

    def start(self):
        self.start_registry()
        self.clean_segments()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Where every machine reaches the controller: its partitions' reports, and (as the host) their
        # host ports, which admit the controller's address only.
        listen = getattr(self, "listen", "127.0.0.1")
        try:
            self.listener.bind((listen, 0))
        except OSError as e:
            raise Failure("cannot listen on %s (where the machines reach the controller): %s" % (listen, e.strerror or e))
        self.listener.listen(len(self.nodes))
        addr = "%s:%d" % (listen, self.listener.getsockname()[1])
        base = self.environment()
        self.await_registry()
        self.wait_node_ready()
        for n in self.nodes:
            p = self.parts[n]
            env = dict(base)
            host_ports(env)
            cwd = self.opts.out_dir
            if p.program is None:
                peers = self.peers.get(n, [m for m in self.nodes if m != n] if p.master else [self.nodes[0]])
                env["TAVO_LINK_PEERS"] = ",".join(map(str, peers))
                env["TAVO_TEST_MODEL_NAME"] = self.model_name(n)
                env["TAVO_TEST_MODEL_OUT"] = os.path.join(self.opts.out_dir, "progress_%d.txt" % n)
            else:
                # A partition reads its model folder (network and data files) from where it runs.
                cwd = os.path.dirname(os.path.abspath(p.program[1]))
            env.update(self.node_env.get(n, {}))
            args = [self.executable(n), "%g" % self.opts.step, str(n), str(self.instance_of(n)), str(self.load),
                    "1" if p.master else "0", str(self.opts.mode), addr]
            if self.remote(n):
                # A remote shell passes neither the environment nor the folder: both go in its command.
                args = self.launch(n) + [remote_command(args, env, cwd)]
            else:
                # A network namespace's exec keeps the environment and the pid: the partition is our child.
                args = self.launch(n) + args
            p.log = os.path.join(self.opts.log_dir, "node_%d.log" % n)
            log = self.child_output("node_%d.log" % n, p.log)
            p.proc = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=cwd,
                                      preexec_fn=self.partition_start(n))
            os.close(log)
        say("started nodes %s (instance %d, load %d, medium %s, simulation mode %d)" % (
            ",".join(map(str, self.nodes)), self.instance, self.load, self.opts.medium, self.opts.mode))
        say("pids: %s" % " ".join("%d:%d" % (n, self.parts[n].proc.pid) for n in self.nodes))
        if any(self.machines[n] != "host%d" % n for n in self.nodes):
            say("machines: %s" % ", ".join("node %d %s" % (n, self.machines[n]) for n in self.nodes))
        if self.opts.medium in ("udp", "firewire"):
            say("machine instances: %s" % ", ".join("node %d %d" % (n, self.instance_of(n)) for n in self.nodes))
        if self.addresses or self.launches:
            say("machine addresses: %s; the controller at %s" % (", ".join(
                "%s %s" % (m, self.addresses.get(m, "127.0.0.1")) for m in sorted(set(self.machines.values()))), addr))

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
            # A partition on a remote machine has a pid of that machine.
            if pid != p.proc.pid and not self.remote(node):
                conn.close()
                raise Failure("node %d reported pid %d, started as %d" % (node, pid, p.proc.pid))
            if rport == 0 or sport == 0:
                conn.close()
                raise Failure("node %d reported no host port (request %d, send %d)" % (node, rport, sport))
            p.sock, p.ports = conn, (rport, sport)
            pending.discard(node)
            self.start_console(p)

    def start_console(self, p):
        # A target whose reply connection falls silent (its host channel dead while the loop may step)
        # ends the console by name: the console's keep-alive draws an answer every 3 s even from a
        # paused target, so 10 s of silence is never a pause.
        cmd = [self.opts.console, "--recv-port", str(p.ports[0]), "--send-port", str(p.ports[1]),
               "--nb-subsys", str(len(self.nodes)), "--wait", "-1", "-i", "--values",
               "--silence-limit", str(CONSOLE_SILENCE_LIMIT)]
        addresses = getattr(self, "addresses", None)
        if addresses and self.machines[p.node] in addresses:
            # The host ports are on the partition's machine; they admit the controller's address.
            cmd += ["--host", addresses[self.machines[p.node]], "--source", self.listen]
        log = self.child_output("console_%d.log" % p.node, os.path.join(self.opts.log_dir, "console_%d.log" % p.node))
        p.console = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, text=True,
                                     preexec_fn=dies_with_parent())
        os.close(log)

    def child_output(self, name, path):
        """The descriptor a child writes its output to: the pipe --output gave for it (whoever holds
        its other end copies it to `path`), else `path` itself."""
        fd = self.outputs.pop(name, None)
        return fd if fd is not None else os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)

    def next_records(self, parts):
        """The next record of each partition given, read in any order."""
        out = {}
        for p in parts:
            out[p.node] = self.recv_start_record(p, "node %d" % p.node)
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
        self.pending_master = self.recv_start_record(self.master, "node %d" % self.master.node)
        if self.pending_master[0] == 27:
            return False
        return True

    def answer_round(self, recs):
        items = []
        for n in sorted(recs):
            rec = recs[n][1]
            # A record cut before its own header would fail the unpacking, not name the partition.
            if len(rec) < 13:
                raise Failure("node %d: malformed extra information" % n)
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
            code, rec = self.recv_start_record(self.master, "master")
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
        """Fails the start-up when a partition or its host console ended or has been stopped by a
        signal for the stall time."""
        now = time.monotonic()
        for n in self.nodes:
            p = self.parts[n]
            if p.proc is not None and p.proc.poll() is not None:
                raise Failure("partition %d (pid %d) ended during start-up (%s)" % (n, p.proc.pid, describe(p.proc.returncode)))
        for n in self.nodes:
            p = self.parts[n]
            # As during the run: a console ends by itself when its partition closes (which then ends
            # and is named); one ended by a signal leaves its partition waiting for its host for good.
            if p.console is not None and p.console.poll() is not None and p.console.returncode < 0:
                raise Failure("the host console (pid %d) of %s ended during start-up (%s)" % (
                    p.console.pid, self.name(n), describe(p.console.returncode)))
            stopped = self.stopped_fault(n, now)
            if stopped:
                raise Failure("%s during start-up" % stopped)

    def recv_start_record(self, p, what):
        """The next record of partition p during start-up: the wait is watched (check_alive) and bounded."""
        deadline = time.monotonic() + RECORD_WAIT
        while True:
            self.check_alive()
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("%s: no record within %g s" % (what, RECORD_WAIT))
            if select.select([p.sock], [], [], min(left, 0.2))[0]:
                return recv_record(p.sock, what)

    def forward_stdin(self):
        for line in sys.stdin:
            # "NODE: command" goes to that node's console (a slave's own buttons), the rest to the master's.
            m = re.match(r"(\d+):\s*(.*\n?)$", line)
            target = self.master
            if m and int(m.group(1)) in self.parts:
                target, line = self.parts[int(m.group(1))], m.group(2)
            if target.console and target.console.poll() is None:
                try:
                    target.console.stdin.write(line)
                    target.console.stdin.flush()
                except OSError:
                    if target is self.master:
                        return
        if self.opts.stop_at_eof:
            self.input_ended.set()

    def name(self, n):
        return "partition %d (%s, pid %d)" % (n, self.subsys(n), self.parts[n].proc.pid)

    def watch(self):
        """Until every partition has ended: 0 for a run that ended well, 1 for a failed one."""
        self.input_ended = threading.Event()
        threading.Thread(target=self.forward_stdin, daemon=True).start()
        self.running = False  # the master's last mode line said RUN
        self.paused = False   # ... and it said PAUSE after a RUN
        now = time.monotonic()
        for p in self.parts.values():
            p.moved = now
        next_check = 0.0
        # A partition's end wakes the watch at once (its pidfd turns readable); the checks run
        # between the ends, every 0.1 s.
        fds = []
        for p in self.parts.values():
            try:
                fds.append(os.pidfd_open(p.proc.pid))
            except (OSError, AttributeError):
                fds = None
                break
        try:
            while True:
                ended = [n for n in self.nodes if self.parts[n].proc.poll() is not None]
                if ended:
                    return self.ended(ended)
                if self.input_ended.is_set():
                    raise Stopped("the end of its input: the runner is gone")
                now = time.monotonic()
                if now >= next_check:
                    next_check = now + 0.1
                    faults = self.faults(now)
                    if faults:
                        for f in faults:
                            say("failure: %s" % f)
                        self.repeat_errors(self.nodes)
                        say("the run failed; stopping every partition")
                        t0 = time.monotonic()
                        self.stop_all()
                        say("every partition stopped in %.2f s" % (time.monotonic() - t0))
                        return 1
                left = max(0.0, next_check - time.monotonic())
                if fds:
                    select.select(fds, [], [], left)
                else:
                    time.sleep(min(left, 0.01))
        finally:
            for fd in fds or []:
                os.close(fd)

    def ended(self, ended):
        """Some partitions ended: the run's result, once the others are stopped."""
        running = [n for n in self.nodes if n not in ended]
        failed = [n for n in ended if self.parts[n].proc.returncode != 0]
        # A partition's loop reports the end of its run (the reset flag of its run-time memory)
        # before it ends; one that ended well without it left its run half-way (an exit from a
        # block, a library): the others cannot reach the stop time.
        early = {}
        for n in ended:
            if n not in failed:
                steps, over = self.progress(self.parts[n])
                if steps is not None and not over:
                    early[n] = steps
        done = [n for n in ended if n not in failed and n not in early]
        if done:
            say("%s finished (exit status 0)%s" % (", ".join(self.name(n) for n in done),
                                                  "; ending the others" if running and not failed and not early else ""))
        for n in failed:
            say("partition %d (pid %d) ended (%s); stopping the others" % (n, self.parts[n].proc.pid,
                                                                         describe(self.parts[n].proc.returncode)))
        for n, steps in early.items():
            say("partition %d (pid %d) ended (exit status 0 at step %d, the end of its run not reported); stopping the"
                " others" % (n, self.parts[n].proc.pid, steps))
        failed += list(early)
        if running and not failed:
            still = self.let_finish(running)
            for n in running:
                if n not in still and self.parts[n].proc.returncode != 0:
                    say("%s ended (%s) after the others' end" % (self.name(n), describe(self.parts[n].proc.returncode)))
                    failed.append(n)
            running = still
        if running:
            t0 = time.monotonic()
            self.stop_all()
            say("the others stopped in %.2f s" % (time.monotonic() - t0))
            # A partition ended by our SIGTERM after a normal end of the run ended well.
            failed += [n for n in running if self.parts[n].proc.returncode not in (0, -signal.SIGTERM)]
        if failed:
            for n in failed:
                if n in running:
                    say("%s ended (%s) while stopping" % (self.name(n), describe(self.parts[n].proc.returncode)))
            self.repeat_errors(failed)
            return 1
        say("the run ended normally")
        return 0

    def let_finish(self, running):
        """After a normal end of one partition the others reach the stop time too: each may still
        be sending its last frames and prints to its console, which a SIGTERM would cut short. The
        partitions still running after END_GRACE s."""
        end = time.monotonic() + END_GRACE
        fds = {}
        try:
            for n in running:
                try:
                    fds[n] = os.pidfd_open(self.parts[n].proc.pid)
                except (OSError, AttributeError):
                    pass
            while True:
                running = [n for n in running if self.parts[n].proc.poll() is None]
                left = end - time.monotonic()
                if not running or left <= 0:
                    return running
                waiting = [fds[n] for n in running if n in fds]
                if len(waiting) == len(running):
                    select.select(waiting, [], [], left)
                else:
                    time.sleep(min(left, 0.005))
        finally:
            for fd in fds.values():
                os.close(fd)

    def repeat_errors(self, nodes, most=6):
        """The error lines of the partitions' logs (the last few of each), on our own output."""
        for n in nodes:
            p = self.parts[n]
            lines = ERROR_LINE.findall(read_text(p.log)) if p.log else []
            # A line repeated counts once, at its last place.
            lines = list(dict.fromkeys(reversed(lines)))[:most][::-1]
            for line in lines:
                if excerpt(line) not in self.reported:
                    say("%s: %s" % (self.name(n), excerpt(line)))

    def faults(self, now):
        """What makes the run fail now: watchdog reports, a partition stopped by a signal for the
        stall time, or a run that made no step for the stall time while the master runs."""
        faults = []
        for n in self.nodes:
            p = self.parts[n]
            text = self.new_log_text(p)
            for line in watchdog_reports(text):
                self.reported.add(excerpt(line))
                faults.append("%s: %s" % (self.name(n), excerpt(line.strip())))
            if p.master:
                modes = MODE_LINE.findall(text)
                if modes:
                    # With --no-pause nothing resumes a pause once the run has started: the watch goes on.
                    self.paused = modes[-1] == "PAUSE" and (self.running or self.paused)
                    self.running = modes[-1] == "RUN" or (self.opts.no_pause and self.paused)
            # A console ends by itself with a status (the target's close); one ended by a signal
            # was killed or crashed: the partition's host commands and replies are lost from then on.
            if p.console is not None and p.console.poll() is not None and p.console.returncode < 0:
                faults.append("the host console (pid %d) of %s ended (%s) during the run; the partition's host"
                              " commands and replies are lost" % (p.console.pid, self.name(n),
                                                                   describe(p.console.returncode)))
            elif p.console is not None and p.console.returncode == CONSOLE_EXIT_SILENT_TARGET:
                faults.append("the host console (pid %d) of %s heard nothing from its partition for %d s: the"
                              " partition's host channel is silent" % (p.console.pid, self.name(n),
                                                                       CONSOLE_SILENCE_LIMIT))
            stopped = self.stopped_fault(n, now)
            if stopped:
                faults.append(stopped)
        stalled = []
        over = False
        for n in self.nodes:
            p = self.parts[n]
            steps, reset = self.progress(p)
            over = over or reset
            if steps is not None and not self.plausible(p, steps):
                # Read twice in a row: one read may meet the counter half written.
                p.damaged += 1
                if p.damaged >= 2 and p.check_damaged:
                    faults.append("the run-time memory of node %d is damaged: its check record is written over"
                                  " (it holds neither the partition's mark nor its pid)" % n)
                elif p.damaged >= 2:
                    faults.append("the run-time memory of node %d is damaged: its step counter reads no step the run"
                                  " can be at (%s)" % (n, self.counter_bounds(p)))
                continue
            p.damaged = 0
            if steps is None or steps != p.steps:
                p.steps = steps
                p.moved = now
            elif now - p.moved >= self.opts.stall_timeout:
                stalled.append(n)
        if not self.running or over:
            # Paused, not started or over: no progress is due.
            for p in self.parts.values():
                p.moved = now
        elif stalled:
            faults.append("the run is stuck: no step for %.1f s at %s%s" % (
                self.opts.stall_timeout, ", ".join("node %d (%s)" % (n, self.step_text(n)) for n in stalled),
                " (the master paused, and nothing resumes this run)" if self.paused else ""))
        return faults

    def plausible(self, p, steps):
        """Whether a step counter read from a partition's run-time memory is one the run can be at: a
        whole number from 0 to the stop step (with --stop-step), never below the last one read."""
        if not (isinstance(steps, float) and math.isfinite(steps)) or steps != math.floor(steps) or steps < 0:
            return False
        if self.opts.stop_step is not None and steps > self.opts.stop_step + STEP_MARGIN:
            return False
        return p.steps is None or steps >= p.steps

    def counter_bounds(self, p):
        return "a whole number from %s to %s" % (
            "%d" % p.steps if p.steps is not None else "0",
            "%d" % (self.opts.stop_step + STEP_MARGIN) if self.opts.stop_step is not None else "2^53")

    def step_text(self, n):
        """A stalled partition's step for a message: the counter when it is one the run can be at;
        never a number read from a damaged memory."""
        p = self.parts[n]
        if p.steps is None:
            return "step unknown: its run-time memory was not found"
        if not self.plausible(p, p.steps) or p.damaged:
            return "step unknown: the run-time memory of node %d is damaged" % n
        return "step %d" % p.steps

    def stopped_fault(self, n, now):
        """What is wrong when partition n or its host console has been stopped by a signal (process
        state T) for the stall time; None while they run (or were stopped for less)."""
        p = self.parts[n]
        for proc, what in ((p.proc, self.name(n)), (p.console, "the host console (pid %d) of %s" % (
                (p.console.pid if p.console is not None else 0), self.name(n)))):
            state = process_state(proc.pid) if proc is not None and proc.poll() is None else ""
            if state not in ("T", "t"):
                p.stopped_since.pop(what, None)
                continue
            since = p.stopped_since.setdefault(what, now)
            if now - since >= self.opts.stall_timeout:
                return "%s is stopped (process state %s) for %.1f s" % (what, state, now - since)
        return None

    def new_log_text(self, p):
        """The whole lines a partition wrote to its log since the last look."""
        if p.log is None:
            return ""
        try:
            with open(p.log, "rb") as f:
                f.seek(p.log_seen)
                chunk = f.read(1 << 20)
        except OSError:
            return ""
        p.log_seen += len(chunk)
        text = p.log_tail + chunk.decode(errors="replace")
        cut = text.rfind("\n") + 1
        p.log_tail = text[cut:]
        return text[:cut]

    def progress(self, p):
        """(step counter or None, run over) from the partition's run-time memory."""
        if p.rt_fd is None:
            names = glob.glob(os.path.join(self.shm_dir(p.node), "RT_*_%d" % p.proc.pid))
            if len(names) != 1:
                return None, False
            try:
                p.rt_fd = os.open(names[0], os.O_RDONLY | os.O_CLOEXEC)
            except OSError:
                return None, False
        try:
            raw = os.pread(p.rt_fd, 8, RT_NB_CYCLE)
            flag = os.pread(p.rt_fd, 4, RT_RESET_FLAG)
            check = os.pread(p.rt_fd, 16, RT_CHECK)
        except OSError:
            return None, False
        if len(raw) != 8 or len(flag) != 4:
            return None, False
        words = struct.unpack("<4I", check) if len(check) == 16 else (0, 0, 0, 0)
        want = (RT_CHECK_MARK, RT_CHECK_MARK ^ 0xFFFFFFFF, p.proc.pid & 0xFFFFFFFF, (p.proc.pid & 0xFFFFFFFF) ^ 0xFFFFFFFF)
        # A memory whose check record is neither unwritten nor the partition's is damaged: nothing
        # read from it is believed (the step is taken as one no run can be at).
        p.check_damaged = words != (0, 0, 0, 0) and words != want
        if p.check_damaged:
            return float("nan"), False
        return struct.unpack("<d", raw)[0], struct.unpack("<i", flag)[0] == 1

    def stop_all(self, grace=3.0):
        for p in self.parts.values():
            if p.proc is not None and p.proc.poll() is None:
                p.proc.send_signal(signal.SIGTERM)
                # A partition stopped by a signal takes the SIGTERM only once it runs again.
                p.proc.send_signal(signal.SIGCONT)
        end = time.monotonic() + grace
        for p in self.parts.values():
            if p.proc is None:
                continue
            try:
                p.proc.wait(max(0.0, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                say("partition %d did not stop within %g s; killing it" % (p.node, grace))
                p.proc.kill()
                p.proc.wait()

    def close_rt(self):
        for p in self.parts.values():
            if p.rt_fd is not None:
                os.close(p.rt_fd)
                p.rt_fd = None

    def finish(self):
        """Ends the consoles and the registry helper; what their ends say is wrong (a status no
        sound end gives), one line each, [] when nothing is."""
        faults = []
        self.close_connections()
        self.close_rt()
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
                    continue
            # A console ends with 0, or with 1 once its target closed the connection; anything else
            # (a crash, a sanitizer's status) is its own fault, whatever the run did.
            if p.console is not None and p.console.returncode not in (0, 1):
                faults.append("the host console (pid %d) of partition %d ended with %s" % (
                    p.console.pid, p.node, describe(p.console.returncode)))
        if self.listener is not None:
            self.listener.close()
        self.clean_segments()
        for registry in getattr(self, "registries", []):
            registry.stdin.close()
            try:
                registry.wait(10)
            except subprocess.TimeoutExpired:
                registry.kill()
                registry.wait()
            if registry.returncode != 0:
                told = ""
                try:
                    told = registry.stderr.read(2000).strip()
                except (OSError, ValueError):
                    pass
                faults.append("the node registry helper (pid %d) ended with %s%s" % (
                    registry.pid, describe(registry.returncode), ": " + excerpt(told) if told else ""))
        for ns in getattr(self, "shm_made", []):
            fault = remove_machine_shm(ns)
            if fault:
                faults.append(fault)
        return faults


OUTPUT_NAME = re.compile(r"(node|console)_(\d+)\.log")


def parse_outputs(entries, nodes):
    """NAME=FD options: the descriptor (inherited, open for writing) that a partition's (node_N.log) or
    a console's (console_N.log) output goes to in place of its log file."""
    outputs = {}
    for entry in entries:
        name, sep, fd = entry.partition("=")
        m = OUTPUT_NAME.fullmatch(name)
        if not sep or not m or int(m.group(2)) not in nodes or not fd.isdigit():
            raise Failure("--output %s: expected node_N.log=FD or console_N.log=FD for a node of --nodes" % quoted(entry))
        if name in outputs:
            raise Failure("--output: %s named twice" % name)
        try:
            writable = fcntl.fcntl(int(fd), fcntl.F_GETFL) & os.O_ACCMODE in (os.O_WRONLY, os.O_RDWR)
        except OSError as e:
            raise Failure("--output %s: descriptor %s is not open (%s)" % (quoted(entry), fd, e.strerror))
        if not writable:
            raise Failure("--output %s: descriptor %s is not open for writing" % (quoted(entry), fd))
        # Not passed on to any other child.
        os.set_inheritable(int(fd), False)
        outputs[name] = int(fd)
    return outputs


def parse_partition(entry):
    parts = entry.split(":", 2)
    if len(parts) != 3 or not parts[0].isdigit() or not parts[1] or not parts[2]:
        raise Failure("--partition %s: expected NODE:SUBSYSTEM:EXE" % quoted(entry))
    node = int(parts[0])
    if not 0 < node < MAX_NODES:
        raise Failure("--partition %s: node outside 1 to 64" % quoted(entry))
    if not (os.path.isfile(parts[2]) and os.access(parts[2], os.X_OK)):
        raise Failure("--partition %s: %s is not an executable file" % (quoted(entry), quoted(parts[2])))
    return node, parts[1], parts[2]


def node_of(entry, option, nodes, empty=False):
    """The node before the first ':' of an option's value, one of --nodes, and the rest."""
    head, sep, rest = entry.partition(":")
    if not sep or not head.isdigit() or not (rest or empty):
        raise Failure("--%s %s: expected NODE:..." % (option, excerpt(entry, 60)))
    node = int(head)
    if node not in nodes:
        raise Failure("--%s %s: node %d is not in --nodes" % (option, excerpt(entry, 60), node))
    return node, rest


def parse_machine(entry, nodes):
    node, machine = node_of(entry, "machine", nodes)
    if not re.fullmatch(r"[A-Za-z0-9_-]{1,32}", machine):
        raise Failure("--machine %s: a machine name is 1 to 32 letters, digits, '_' or '-'" % excerpt(entry, 60))
    return node, machine


def parse_peers(entry, nodes):
    # "NODE:" alone: a partition without links.
    node, rest = node_of(entry, "peers", nodes, empty=True)
    words = rest.split(",") if rest else []
    if not all(w.isdigit() and int(w) in nodes and int(w) != node for w in words) or len(set(words)) != len(words):
        raise Failure("--peers %s: the peers are distinct other nodes of --nodes" % excerpt(entry, 60))
    return node, [int(w) for w in words]


def parse_node_env(entry, nodes):
    node, rest = node_of(entry, "node-env", nodes)
    name, sep, value = rest.partition("=")
    if not sep or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        raise Failure("--node-env %s: expected NODE:NAME=VALUE" % excerpt(entry, 60))
    return node, name, value


def parse_address(value, where):
    parts = value.split(".")
    if len(parts) != 4 or not all(p.isdigit() and len(p) <= 3 and int(p) < 256 for p in parts):
        raise Failure("%s: the address is a dotted IPv4 address" % where)
    return value


def parse_launch(value, where):
    """The command prefix of a machine: "netns:NAME" (a network namespace of this machine, with its
    own /dev/shm), "ssh:DEST" (a remote shell) or "local"."""
    kind, _, rest = value.partition(":")
    if kind == "local" and not rest:
        return []
    if kind == "netns" and re.fullmatch(r"[A-Za-z0-9_.-]{1,64}", rest):
        return netns_prefix(rest)
    if kind == "ssh" and re.fullmatch(r"[A-Za-z0-9_.@:-]{1,128}", rest) and not rest.startswith("-"):
        return ["ssh", "-o", "BatchMode=yes", "-T", rest]
    raise Failure("%s: the way to start a process there is local, netns:NAME or ssh:DEST" % where)


# What a remote shell's command need not carry of the environment: the login's own.
LOGIN_VARIABLES = {"PATH", "HOME", "USER", "LOGNAME", "SHELL", "PWD", "OLDPWD", "TERM", "LANG", "MAIL", "_", "SHLVL",
                   "LS_COLORS", "DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_ID"}


def remote_command(args, env, cwd):
    """The command line a remote shell runs: the partition in its folder (the same path there, a
    shared file system) with the run's environment."""
    import shlex
    assigns = ["%s=%s" % (k, shlex.quote(v)) for k, v in sorted(env.items())
               if k not in LOGIN_VARIABLES and not k.startswith("SSH_") and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", k)]
    return "cd %s && exec env %s %s" % (shlex.quote(cwd), " ".join(assigns), " ".join(shlex.quote(a) for a in args))


def lock_pid(name, folder="/dev/shm"):
    """The pid written in a model-name lock of `folder` (a machine's /dev/shm), or 0."""
    try:
        with open(os.path.join(folder, name)) as f:
            return int(f.read(16).split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def excerpt(text, most=300):
    """A line of a partition's log as we repeat it: printable, and cut."""
    text = "".join(c if c.isprintable() else "\\x%02x" % (ord(c) & 0xFF) for c in text.rstrip())
    return text if len(text) <= most else text[:most] + "..."


def quoted(text, most=60):
    """An option's value in a message: in quotes, its quotes, backslashes and unprintable characters
    escaped (a value can hold a line break or an escape sequence), and cut; white space kept."""
    cut = text[:most].replace("\\", "\\\\").replace("'", "\\'")
    cut = "".join(c if c.isprintable() else escaped(c) for c in cut)
    return "'%s'" % (cut if len(text) <= most else cut + "...")


def escaped(c):
    """An unprintable character as text: a byte of the command line that is not UTF-8 (decoded to a
    surrogate) as the byte itself."""
    o = ord(c)
    if o < 0x100 or 0xDC80 <= o <= 0xDCFF:
        return "\\x%02x" % (o & 0xFF)
    return "\\u%04x" % o if o <= 0xFFFF else "\\U%08x" % o


def on_stop_signal(signum, _frame):
    raise Stopped("signal %d" % signum)


def ignore_stop_signals():
    """Once the partitions are being stopped, the stop finishes whatever else arrives."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)


def describe(code):
    if code is None:
        return "running"
    if code < 0:
        return "signal %d" % -code
    return "exit status %d" % code


def read_media(path):
    """The link media of the build, by the controller's choice: (COMM_RT word or None, type number).
    The build writes the list (src/links/CMakeLists.txt) from the media folders."""
    media = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 3 or not fields[2].isdigit():
                raise ValueError("%s:%d: not \"CHOICE WORD TYPE\": %r" % (path, number, line.strip()[:60]))
            media[fields[0]] = (None if fields[1] == "-" else fields[1], int(fields[2]))
    if not media:
        raise ValueError("%s: no link media listed" % path)
    return media


def find_media_list(console):
    """links_media.txt in the console program's folder or the nearest folder above it."""
    d = os.path.dirname(os.path.abspath(console))
    while True:
        candidate = os.path.join(d, "links_media.txt")
        if os.path.exists(candidate):
            return candidate
        up = os.path.dirname(d)
        if up == d:
            raise OSError("no links_media.txt (the build's list of link media) above %s: give --media-list" % console)
        d = up


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", help="the test partition, run at every node")
    ap.add_argument("--partition", action="append", help="NODE:SUBSYSTEM:EXE, one per node")
    ap.add_argument("--console", required=True)
    ap.add_argument("--nodes", required=True)
    ap.add_argument("--medium", default="shm",
                    help="the links' medium, one of this build's (links_media.txt in the build folder)")
    ap.add_argument("--media-list", help="the build's list of link media (default: links_media.txt found above"
                                         " the console program)")
    ap.add_argument("--registry", help="the tavo_node_registry helper")
    ap.add_argument("--step", type=float, default=0.001)
    ap.add_argument("--name", default="tavo_link_model")
    ap.add_argument("--out-dir", default=".")
    ap.add_argument("--log-dir", default=".")
    ap.add_argument("--mode", type=int, choices=[0, 1, 2, 4], default=2,
                    help="the executive's simulation mode: 0 hardware synchronised, 1 simulation, 2 software"
                         " synchronised (real time), 4 simulation at low priority")
    ap.add_argument("--stall-timeout", type=float, default=1.5,
                    help="seconds without a step (or stopped by a signal) before the run fails")
    ap.add_argument("--stop-step", type=int, default=None,
                    help="the step the run stops at: a step counter beyond it is read from a damaged memory")
    ap.add_argument("--node-log", help="the machine's node process log: partitions start once it says it is ready")
    ap.add_argument("--node-pid", type=int, default=0, help="the node process, watched while waiting for it")
    ap.add_argument("--no-pause", action="store_true",
                    help="nothing pauses the run on purpose: a pause after it started is watched as a stall")
    ap.add_argument("--stop-at-eof", action="store_true",
                    help="the end of stdin (the runner feeding it gone) stops the run, as SIGTERM does")
    ap.add_argument("--machine", action="append",
                    help="NODE:MACHINE: the node runs on this simulated machine (udp, sci, firewire)")
    ap.add_argument("--machine-address", action="append",
                    help="MACHINE=ADDRESS: the machine's address (udp): the node map's, its partitions' host ports")
    ap.add_argument("--machine-launch", action="append",
                    help="MACHINE=local|netns:NAME|ssh:DEST: how a process is started on the machine")
    ap.add_argument("--listen", help="the controller's address, where every machine reaches it (default 127.0.0.1)")
    ap.add_argument("--peers", action="append", help="NODE:N,N,...: a test partition's link peers")
    ap.add_argument("--output", action="append",
                    help="node_N.log=FD or console_N.log=FD: that child's output goes to descriptor FD (a pipe the"
                         " caller reads and copies to the log) in place of its log file")
    ap.add_argument("--node-env", action="append", help="NODE:NAME=VALUE: a variable of one node's environment")
    opts = ap.parse_args()
    try:
        opts.media = read_media(opts.media_list or find_media_list(opts.console))
    except OSError as e:
        # Shared memory needs nothing of the list (no COMM_RT word): a console outside a build runs on it.
        if opts.media_list or opts.medium != "shm":
            ap.error(str(e))
        opts.media = {"shm": (None, 4)}
    except ValueError as e:
        ap.error(str(e))
    if opts.medium not in opts.media:
        ap.error("--medium %s: this build's link media are %s" % (opts.medium, ", ".join(sorted(opts.media))))
    if not opts.stall_timeout > 0:
        ap.error("--stall-timeout must be positive")
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_stop_signal)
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
    except Stopped as e:
        # A second signal while this branch runs must not skip the stop.
        ignore_stop_signals()
        say("asked to stop (%s); stopping every partition" % e)
        if ctl is not None:
            ctl.close_connections()
            ctl.stop_all()
        rc = 1
    except (Failure, OSError, socket.timeout) as e:
        ignore_stop_signals()
        say("start-up failed: %s; closing every connection" % e)
        if ctl is not None:
            ctl.close_connections()
            ctl.stop_all()
            # The cause may be another partition than the one waited for (one whose watchdog died
            # holds up the others' meeting): what each one said is on our output.
            ctl.repeat_errors([n for n in ctl.nodes if ctl.parts[n].proc is not None])
        rc = 1
    finally:
        ignore_stop_signals()
        if ctl is not None:
            for fault in ctl.finish():
                say("failure: %s" % fault)
                rc = 1
    say("done (%d)" % rc)
    return rc


if __name__ == "__main__":
    sys.exit(main())
