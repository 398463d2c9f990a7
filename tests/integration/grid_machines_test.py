#!/usr/bin/python3
"""The grid across machines: the runner's placement (--machines) puts the nine partitions on three
machines, each a network namespace of this machine on a bridge the test makes (its own address,
network stack, node process and /dev/shm, which the runner makes and removes), linked over UDP;
the controller listens on the bridge's address. Two machines hang on the bridge by veth pairs, the
third by two taps joined by vde_switch and a delay filter of the test's own (wirefilter's delays
are whole milliseconds, a fraction acting as none). Run once clean and once with a share of the
datagrams into one machine dropped (nftables) and each frame on the third's wire held 0.2 ms +- 0.1
(the filter's account and the wire's round trip show it), the master's MAT files (V_LD_mag.mat,
P_11.mat) must equal, value for value, those of the same run on one machine, and the runs must
succeed with nothing left. While the clean run runs, each machine's /dev/shm must hold its own node
registry and the run-time memories of its own partitions, and this machine's none of them.

Usage: tests/integration/grid_machines_test.py [--build DIR]   (root: it makes network namespaces;
77, skipped with its reason, where they cannot be made)
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "platform", "controller", "tavo_grid.py")
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "controller"))
import tavo_procs  # noqa: E402
STOP_TIME = 10.5
# The share of the datagrams into the lossy machine dropped, percent.
LOSS_PERCENT = 3
PLACES = (("m1", (1, 3, 4)), ("m2", (5, 6, 7)), ("m3", (8, 9, 10)))
MAT_FILES = (("V_LD_mag.mat", "V_LD_mag"), ("P_11.mat", "P_11"))
# The delay on the third machine's wire, each way: a frame is held 0.2 ms +- 0.1 (uniform) by our own
# filter between the wire's two vde switches (wirefilter delays whole milliseconds only, a fraction
# acting as none). The delayed round trip must show at least DELAY_SHOWN_MS over the bare wire's.
DELAY_US, JITTER_US = 200, 100
DELAY_SHOWN_MS = 0.2
ECHO_PORT = 17999
# A datagram echo on one address, for the wire's round trip.
ECHO = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], %d))
print("ready", flush=True)
while True:
    data, peer = s.recvfrom(16)
    s.sendto(data, peer)
""" % ECHO_PORT
# The wire's delay: a vde plug into each switch (frames on its standard input and output, each after
# its length in two bytes, big-endian), each frame passed on after a delay drawn from
# DELAY +- JITTER microseconds, on its own (a frame may overtake one before it, as on a wire whose
# delay varies). At the end of its input it says how long it held the frames and ends, its plugs
# with it.
DELAY_FILTER = r"""
import ctypes, heapq, itertools, os, random, selectors, statistics, subprocess, sys, time
outer, inner, delay, jitter = sys.argv[1], sys.argv[2], int(sys.argv[3]) * 1e-6, int(sys.argv[4]) * 1e-6
try:
    ctypes.CDLL(None).prctl(29, 1, 0, 0, 0)  # PR_SET_TIMERSLACK: wake-ups to the microsecond
except (OSError, AttributeError):
    pass
plugs = [subprocess.Popen(["vde_plug", sock], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
         for sock in (outer, inner)]
# select(): its timeout is in microseconds, epoll's in milliseconds.
sel = selectors.SelectSelector()
sel.register(sys.stdin.buffer, selectors.EVENT_READ, None)
for i, plug in enumerate(plugs):
    os.set_blocking(plug.stdout.fileno(), False)
    sel.register(plug.stdout, selectors.EVENT_READ, i)
EARLY = 150e-6
pending = [[], []]  # by source, a heap: (due, order, received, frame)
order = itertools.count()
held, rest = [], [b"", b""]
print("ready", flush=True)
done = False
while not done:
    now = time.monotonic()
    soonest = min((q[0][0] for q in pending if q), default=None)
    # Woken a little early (a wake-up is late by tens of microseconds) and the rest spun below.
    for key, _ in sel.select(None if soonest is None else max(0.0, soonest - now - EARLY)):
        if key.data is None:
            done = not os.read(sys.stdin.fileno(), 64)
            continue
        chunk = os.read(key.fileobj.fileno(), 65536)
        if not chunk:
            done = True
            continue
        t = time.monotonic()
        buf = rest[key.data] + chunk
        while len(buf) >= 2 and len(buf) >= 2 + (buf[0] << 8 | buf[1]):
            n = 2 + (buf[0] << 8 | buf[1])
            heapq.heappush(pending[key.data], (t + random.uniform(delay - jitter, delay + jitter), next(order), t, buf[:n]))
            buf = buf[n:]
        rest[key.data] = buf
    # The soonest frame of either way first.
    while True:
        due, src = min(((q[0][0], i) for i, q in enumerate(pending) if q), default=(None, None))
        if due is None or due > time.monotonic() + EARLY:
            break
        _, _, t, frame = heapq.heappop(pending[src])
        while time.monotonic() < due:
            pass
        plugs[1 - src].stdin.write(frame)
        held.append((time.monotonic() - t) * 1e6)
for plug in plugs:
    plug.kill()
    plug.wait()
if held:
    print("held %d frames: median %.0f us, min %.0f, max %.0f" % (
        len(held), statistics.median(held), min(held), max(held)), flush=True)
else:
    print("held 0 frames", flush=True)
"""


def sh(*cmd):
    p = subprocess.run(list(cmd), capture_output=True, text=True)
    if p.returncode != 0:
        raise OSError("%s: %s" % (" ".join(cmd), (p.stderr or p.stdout).strip()[:300]))
    return p.stdout


class Network:
    """Three network namespaces on a bridge of this machine's own stack, each with its address; all of
    it removed at the end."""

    def __init__(self):
        tag = os.getpid() % 100000
        self.net = "10.213.%d" % (tag % 250)
        self.bridge = "tvb%d" % tag
        self.spaces = ["tavo%dm%d" % (tag, i + 1) for i in range(len(PLACES))]
        self.veths = ["tv%dh%d" % (tag, i + 1) for i in range(len(PLACES))]
        self.controller = self.net + ".254"
        self.addresses = ["%s.%d" % (self.net, i + 1) for i in range(len(PLACES))]
        self.taps = ("tv%dta" % tag, "tv%dtb" % tag)
        self.vde = None  # the folder of the vde switches' sockets
        self.procs = {}  # the vde switches and the delay filter, by role
        self.made = []

    def make(self):
        sh("ip", "link", "add", self.bridge, "type", "bridge")
        self.made.append(("link", self.bridge))
        sh("ip", "addr", "add", self.controller + "/24", "dev", self.bridge)
        sh("ip", "link", "set", self.bridge, "up")
        for i, (space, veth, address) in enumerate(zip(self.spaces, self.veths, self.addresses)):
            sh("ip", "netns", "add", space)
            self.made.append(("netns", space))
            if i == len(self.spaces) - 1:
                self.wire(space, address)
                continue
            inner = veth.replace("h", "n")
            sh("ip", "link", "add", veth, "type", "veth", "peer", "name", inner)
            self.made.append(("link", veth))
            sh("ip", "link", "set", veth, "master", self.bridge)
            sh("ip", "link", "set", veth, "up")
            sh("ip", "link", "set", inner, "netns", space)
            sh("ip", "-n", space, "addr", "add", address + "/24", "dev", inner)
            sh("ip", "-n", space, "link", "set", inner, "up")
            sh("ip", "-n", space, "link", "set", "lo", "up")

    def wire(self, space, address):
        """The last machine's wire: a tap on the bridge, a tap in its namespace, a vde switch on each
        and the delay filter between the switches."""
        outer, inner = self.taps
        sh("ip", "tuntap", "add", outer, "mode", "tap")
        self.made.append(("link", outer))
        sh("ip", "link", "set", outer, "master", self.bridge)
        sh("ip", "link", "set", outer, "up")
        sh("ip", "tuntap", "add", inner, "mode", "tap")
        self.made.append(("link", inner))
        sh("ip", "link", "set", inner, "netns", space)
        self.made[-1] = ("inner", (space, inner))
        sh("ip", "-n", space, "addr", "add", address + "/24", "dev", inner)
        sh("ip", "-n", space, "link", "set", inner, "up")
        sh("ip", "-n", space, "link", "set", "lo", "up")
        self.vde = tempfile.mkdtemp(prefix="tavo_vde_")
        # Each switch keeps its console on a pipe held open: it ends when killed, by its pid.
        for role, cmd in (("outer", ["vde_switch", "-s", os.path.join(self.vde, "outer"), "-t", outer]),
                          ("inner", ["ip", "netns", "exec", space, "vde_switch", "-s", os.path.join(self.vde, "inner"),
                                     "-t", inner])):
            self.procs[role] = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL)
        for role in ("outer", "inner"):
            ctl = os.path.join(self.vde, role, "ctl")
            for _ in range(100):
                if os.path.exists(ctl):
                    break
                time.sleep(0.02)
            else:
                raise OSError("the %s vde switch did not start" % role)
        self.filter(0, 0)

    def filter(self, delay_us, jitter_us):
        """(Re)starts the delay filter between the two switches; the account of the one it replaces
        (None if there was none)."""
        account = self.stop_filter()
        self.procs["filter"] = subprocess.Popen(
            [sys.executable, "-c", DELAY_FILTER, os.path.join(self.vde, "outer"), os.path.join(self.vde, "inner"),
             str(delay_us), str(jitter_us)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.procs["filter"].stdout.readline().strip() != "ready":
            raise OSError("the delay filter did not start")
        # The plugs join their switches.
        time.sleep(0.5)
        return account

    def stop_filter(self):
        """Ends the delay filter: (frames held, their median, shortest and longest hold in us), or
        None if none ran or it said nothing."""
        old = self.procs.pop("filter", None)
        if old is None:
            return None
        try:
            out, _ = old.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            old.kill()
            old.wait()
            return None
        m = re.search(r"held (\d+) frames(?:: median (\d+) us, min (\d+), max (\d+))?", out)
        return tuple(int(g or 0) for g in m.groups()) if m else None

    def round_trip(self, space, address):
        """The median round trip (ms) of a datagram to `address` in `space`, 100 tries."""
        echo = subprocess.Popen(["ip", "netns", "exec", space, sys.executable, "-c", ECHO, address],
                                stdout=subprocess.PIPE, text=True)
        try:
            if echo.stdout.readline().strip() != "ready":
                raise OSError("the echo in %s did not start" % space)
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.settimeout(1.0)
            times = []
            for _ in range(100):
                t0 = time.monotonic()
                s.sendto(b"x", (address, ECHO_PORT))
                try:
                    s.recvfrom(16)
                    times.append((time.monotonic() - t0) * 1e3)
                except socket.timeout:
                    pass
            s.close()
            return statistics.median(times) if times else None
        finally:
            echo.kill()
            echo.wait()

    def lose(self, space, percent):
        """Drops `percent` % of the UDP datagrams that reach the namespace."""
        rules = ("table inet tavo_loss {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                 "  meta l4proto udp numgen random mod 100 < %d counter drop\n }\n}\n" % percent)
        p = subprocess.run(["ip", "netns", "exec", space, "nft", "-f", "-"], input=rules, capture_output=True, text=True)
        if p.returncode != 0:
            raise OSError("nft in %s: %s" % (space, p.stderr.strip()[:300]))

    def dropped(self, space):
        """The datagrams the namespace's loss rule dropped so far."""
        out = sh("ip", "netns", "exec", space, "nft", "list", "table", "inet", "tavo_loss")
        m = re.search(r"counter packets (\d+)", out)
        return int(m.group(1)) if m else 0

    def placement(self, folder):
        path = os.path.join(folder, "placement.txt")
        with open(path, "w") as f:
            f.write("# machine address start nodes\ncontroller %s\n" % self.controller)
            for (name, nodes), space, address in zip(PLACES, self.spaces, self.addresses):
                f.write("%s %s netns:%s %s\n" % (name, address, space, ",".join(map(str, nodes))))
        return path

    def remove(self):
        for space in self.spaces:
            tavo_procs.remove_machine_shm(space)
        # The filter ends its plugs itself at the end of its input.
        self.stop_filter()
        for proc in self.procs.values():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        if self.vde:
            shutil.rmtree(self.vde, ignore_errors=True)
        for kind, name in reversed(self.made):
            if kind == "inner":
                cmd = ["ip", "-n", name[0], "link", "del", name[1]]
            else:
                cmd = ["ip", "netns", "del", name] if kind == "netns" else ["ip", "link", "del", name]
            subprocess.run(cmd, capture_output=True)


def sweep_left():
    """Removes what a killed earlier run of this test left: its namespaces (named with its pid) and
    the links named with the same pid, only where no run of this test with that pid still runs."""
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    gone = set()
    for m in re.finditer(r"^tavo(\d+)m\d+\b", out, re.M):
        if not running_test(m.group(1)):
            gone.add(m.group(1))
            tavo_procs.remove_machine_shm(m.group(0))
            subprocess.run(["ip", "netns", "del", m.group(0)], capture_output=True)
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    for m in re.finditer(r"^\d+: (tvb?(\d+)(?:h\d+|ta|tb)?)[@:]", links, re.M):
        if m.group(2) in gone:
            subprocess.run(["ip", "link", "del", m.group(1)], capture_output=True)


def running_test(tag):
    """Whether a process whose pid ends the tag (pid % 100000) runs this test."""
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) % 100000 == int(tag):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if b"grid_machines_test.py" in f.read():
                        return True
            except OSError:
                pass
    return False


def run_grid(build, extra, what, watch=()):
    """The runner's run to STOP_TIME with `extra` options, its folder kept: (its output, the folder,
    the names seen in each folder of `watch` while it ran, by folder)."""
    cmd = [sys.executable, RUNNER, "--build", build, "--stop-time", str(STOP_TIME), "--mode", "4", "--normal-priority",
           "--keep"] + extra
    seen = {folder: set() for folder in watch}
    with tempfile.TemporaryFile("w+") as log:
        p = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, text=True,
                             env=dict(os.environ, TAVO_PUBLIC_IP="127.0.0.1"))
        end = time.monotonic() + 300
        while p.poll() is None:
            for folder in watch:
                try:
                    seen[folder].update(os.listdir(folder))
                except OSError:
                    pass
            if time.monotonic() > end:
                p.kill()
            time.sleep(0.05)
        log.seek(0)
        out = log.read()
    m = re.search(r"^grid: run folder kept: (\S+) ", out, re.M)
    folder = m.group(1) if m else None
    if p.returncode != 0 or "grid: the run succeeded" not in out or "grid: nothing left behind" not in out:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
        raise AssertionError("the %s run failed (status %d):\n%s" % (what, p.returncode, out[-5000:]))
    return out, folder, seen


def own_shm(out, seen, net):
    """Each machine had its own /dev/shm: its node registry ("TAVORT") and the run-time memories of
    its partitions (RT_<model>_<pid>) there, those in no other machine's nor this one's. What each
    held, in words."""
    m = re.search(r"pids: ([0-9: ]+)", out)
    if not m:
        raise AssertionError("the controller named no pids:\n" + out[-3000:])
    pids = dict((int(n), p) for n, p in (w.split(":") for w in m.group(1).split()))
    host = seen["/dev/shm"]
    if any(e.startswith("RT_") and e.rsplit("_", 1)[-1] in pids.values() for e in host):
        raise AssertionError("this machine's /dev/shm held a partition's run-time memory: %s" % sorted(host))
    told = []
    for (name, nodes), space in zip(PLACES, net.spaces):
        names = seen[tavo_procs.machine_shm(space)]
        rt = {e.rsplit("_", 1)[-1] for e in names if e.startswith("RT_")}
        if "TAVORT" not in names or rt != {pids[n] for n in nodes}:
            raise AssertionError("%s's /dev/shm held %s the node registry and the run-time memories of pids %s, its"
                                 " partitions are %s: %s" % (name, "" if "TAVORT" in names else "no", sorted(rt),
                                                             sorted(pids[n] for n in nodes), sorted(names)))
        told.append("%s %d" % (name, len(names)))
    return "each machine its own /dev/shm and node registry (%s entries)" % ", ".join(told)


def mat_values(folder):
    import numpy as np
    import scipy.io
    values = {}
    for file, name in MAT_FILES:
        path = os.path.join(folder, "node_1", file)
        data = scipy.io.loadmat(path)
        values[file] = np.asarray(data[name], dtype=float)
    return values


def same(reference, got, what):
    import numpy as np
    for file, _ in MAT_FILES:
        a, b = reference[file], got[file]
        if a.shape != b.shape or a.size == 0 or not np.array_equal(a, b):
            differ = int(np.sum(a != b)) if a.shape == b.shape else -1
            raise AssertionError("%s: %s holds %s values, the one-machine run's %s (%d differ)" % (
                what, file, b.shape, a.shape, differ))


def main():
    ap = argparse.ArgumentParser(description="the grid over UDP across three network namespaces, clean and with loss")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    try:
        import scipy.io  # noqa: F401
    except ImportError as e:
        print("grid machines: FAILED: %s (run it with /usr/bin/python3, which has Debian's python3-scipy)" % e)
        return 1
    if os.geteuid() != 0:
        print("grid machines: skipped: network namespaces need root")
        return 77
    missing = [t for t in ("ip", "nft", "vde_switch", "vde_plug") if shutil.which(t) is None]
    if missing:
        print("grid machines: skipped: %s not installed (iproute2, nftables, vde2)" % ", ".join(missing))
        return 77
    sweep_left()
    net = Network()
    folders = []
    try:
        try:
            net.make()
        except OSError as e:
            print("grid machines: skipped: the network namespaces cannot be made here: %s" % e)
            return 77
        with tempfile.TemporaryDirectory() as tmp:
            placement = net.placement(tmp)
            _, one, _ = run_grid(build, ["--medium", "udp"], "one-machine")
            folders.append(one)
            reference = mat_values(one)
            # m1's /dev/shm as a killed run left it (a stale lock of a process long gone): taken over
            # and removed with the others at the end.
            tavo_procs.make_machine_shm(net.spaces[0])
            with open(os.path.join(tavo_procs.machine_shm(net.spaces[0]), "TAVO_RUN_zelnet_1_sm_14.lock"), "w") as f:
                f.write("999999999\n")
            watch = ["/dev/shm"] + [tavo_procs.machine_shm(space) for space in net.spaces]
            out, clean, seen = run_grid(build, ["--machines", placement], "three-machine", watch)
            folders.append(clean)
            if "machine addresses: m1 %s" % net.addresses[0] not in out:
                raise AssertionError("the controller did not place the machines:\n" + out[-3000:])
            shm = own_shm(out, seen, net)
            left = [tavo_procs.machine_shm(space) for space in net.spaces if os.path.exists(tavo_procs.machine_shm(space))]
            if left:
                raise AssertionError("the machines' own /dev/shm left behind: %s" % left)
            same(reference, mat_values(clean), "three machines")
            net.lose(net.spaces[1], LOSS_PERCENT)
            bare = net.round_trip(net.spaces[2], net.addresses[2])
            net.filter(DELAY_US, JITTER_US)
            delayed = net.round_trip(net.spaces[2], net.addresses[2])
            if bare is None or delayed is None or delayed < bare + DELAY_SHOWN_MS:
                raise AssertionError("the delay on m3's wire does not show: round trip %s ms, %s ms with %d us +- %d" % (
                    bare, delayed, DELAY_US, JITTER_US))
            _, lossy, _ = run_grid(build, ["--machines", placement], "lossy")
            folders.append(lossy)
            dropped = net.dropped(net.spaces[1])
            held = net.stop_filter()
            if held is None or held[0] == 0 or not DELAY_US - JITTER_US <= held[1] <= DELAY_US + JITTER_US \
                    or held[2] < DELAY_US - JITTER_US:
                raise AssertionError("m3's wire did not hold its frames %d us +- %d: %s" % (
                    DELAY_US, JITTER_US, "frames held, median, min, max (us) %s" % (held,) if held else "no account"))
            if dropped == 0:
                raise AssertionError("the loss rule dropped no datagram into m2")
            same(reference, mat_values(lossy), "three machines, %d %% of the datagrams into m2 dropped, m3's wire delayed"
                 % LOSS_PERCENT)
        print("grid machines: passed (%d samples of each MAT file equal across one machine, three, and three with"
              " %d %% loss into one, %d datagrams dropped, and m3's wire delayed: %d frames held %d us median"
              " (%d-%d), its round trip %.2f ms from %.2f; %s)"
              % (reference[MAT_FILES[0][0]].size, LOSS_PERCENT, dropped, held[0], held[1], held[2], held[3], delayed,
                 bare, shm))
        return 0
    except AssertionError as e:
        print("grid machines: FAILED: %s" % e)
        return 1
    finally:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
        net.remove()


if __name__ == "__main__":
    sys.exit(main())
