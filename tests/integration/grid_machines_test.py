#!/usr/bin/python3
"""The grid across machines: the runner's placement (--machines) puts the nine partitions on three
machines, each a network namespace of this machine on a bridge the test makes (its own address,
node process and network stack), linked over UDP; the controller listens on the bridge's address.
Two machines hang on the bridge by veth pairs, the third by two taps joined by vde_switch and
wirefilter (Debian's vde2). Run once clean and once with a share of the datagrams into one machine
dropped (nftables) and a delay on the third's wire (wirefilter's delays are whole milliseconds: a
fraction acts as none, so the delay is 1 ms with a random variation of 0.5, and the wire's round
trip is measured to show it), the master's MAT files (V_LD_mag.mat, P_11.mat) must equal, value
for value, those of the same run on one machine, and the runs must succeed with nothing left.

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
STOP_TIME = 10.5
# The share of the datagrams into the lossy machine dropped, percent.
LOSS_PERCENT = 3
PLACES = (("m1", (1, 3, 4)), ("m2", (5, 6, 7)), ("m3", (8, 9, 10)))
MAT_FILES = (("V_LD_mag.mat", "V_LD_mag"), ("P_11.mat", "P_11"))
# The delay on the third machine's wire (wirefilter: milliseconds, whole), and the round trip it must
# at least add over the bare wire's.
DELAY = "1+0.5U"
DELAY_SHOWN_MS = 0.3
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
        self.procs = {}  # the vde switches and the wirefilter, by role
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
        and a wirefilter between the switches."""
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
        self.filter([])

    def filter(self, options):
        """(Re)starts the wirefilter between the two switches with `options`."""
        old = self.procs.pop("filter", None)
        if old is not None:
            old.kill()
            old.wait()
        self.procs["filter"] = subprocess.Popen(
            ["wirefilter", "-v", "%s:%s" % (os.path.join(self.vde, "outer"), os.path.join(self.vde, "inner"))] + options,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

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


def run_grid(build, extra, what):
    """The runner's run to STOP_TIME with `extra` options, its folder kept: (its output, the folder)."""
    cmd = [sys.executable, RUNNER, "--build", build, "--stop-time", str(STOP_TIME), "--mode", "4", "--normal-priority",
           "--keep"] + extra
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=300, env=dict(os.environ, TAVO_PUBLIC_IP="127.0.0.1"))
    out = p.stdout + p.stderr
    m = re.search(r"^grid: run folder kept: (\S+) ", out, re.M)
    folder = m.group(1) if m else None
    if p.returncode != 0 or "grid: the run succeeded" not in out or "grid: nothing left behind" not in out:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
        raise AssertionError("the %s run failed (status %d):\n%s" % (what, p.returncode, out[-5000:]))
    return out, folder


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
    missing = [t for t in ("ip", "nft", "vde_switch", "wirefilter") if shutil.which(t) is None]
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
            _, one = run_grid(build, ["--medium", "udp"], "one-machine")
            folders.append(one)
            reference = mat_values(one)
            out, clean = run_grid(build, ["--machines", placement], "three-machine")
            folders.append(clean)
            if "machine addresses: m1 %s" % net.addresses[0] not in out:
                raise AssertionError("the controller did not place the machines:\n" + out[-3000:])
            same(reference, mat_values(clean), "three machines")
            net.lose(net.spaces[1], LOSS_PERCENT)
            bare = net.round_trip(net.spaces[2], net.addresses[2])
            net.filter(["-d", DELAY])
            delayed = net.round_trip(net.spaces[2], net.addresses[2])
            if bare is None or delayed is None or delayed < bare + DELAY_SHOWN_MS:
                raise AssertionError("the delay on m3's wire does not show: round trip %s ms, %s ms with %s" % (
                    bare, delayed, DELAY))
            _, lossy = run_grid(build, ["--machines", placement], "lossy")
            folders.append(lossy)
            dropped = net.dropped(net.spaces[1])
            if dropped == 0:
                raise AssertionError("the loss rule dropped no datagram into m2")
            same(reference, mat_values(lossy), "three machines, %d %% of the datagrams into m2 dropped, m3's wire delayed"
                 % LOSS_PERCENT)
        print("grid machines: passed (%d samples of each MAT file equal across one machine, three, and three with"
              " %d %% loss into one, %d datagrams dropped, and m3's wire delayed, its round trip %.2f ms from %.2f)"
              % (reference[MAT_FILES[0][0]].size, LOSS_PERCENT, dropped, delayed, bare))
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
