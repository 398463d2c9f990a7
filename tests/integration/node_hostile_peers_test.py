#!/usr/bin/env python3
"""The node's HTTP server against hostile peers, measured from outside as a process on the same
machine would see it.

  crowd     64 silent, trickling, slow-reading and silent-push connections from 127.0.0.2..5,
            renewed as the server closes them; a client on 127.0.0.9 probes every 100 ms. Every
            probe must be answered; the latencies are printed (median, 95 %, worst).
  burst     200 concurrent one-shot GETs from one address: every one answered 200.
  lengths   64 requests and 64 push messages announcing 16 MiB with 100 bytes each: the node's
            RSS grows by less than 64 MB.
  log       malformed PATCHes pipelined on a few connections: the node's output grows by less
            than 1 MB (the figure printed per 150 000 calls).
  session   crowd and lengths against the server of a session process attached to the node, as
            a partition's is (tavo_session_client, --client).
  partition crowd and lengths against the server of a real partition attached to the node while it
            steps in real time (lv3's lone-process variant, --model): it steps through the crowd
            without a stall, reaches its stop time, ends with status 0 and leaves no process and
            no shared memory.

Every process and socket a scenario opens is closed by it, pass or fail."""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_procs import free_block, log_text, remove_segments, stop, wait_within, watchdog_root  # noqa: E402

HOSTILE_SOURCES = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]
PROBE_SOURCE = "127.0.0.9"


class Node:
    """A process with its output read: the node (ready when it says so), or a session."""

    def __init__(self, argv, ready=b"TavoNode ready", cwd=None):
        self.lines = []
        self.bytes = 0
        self.lock = threading.Lock()
        self.ready_line = ready
        self.argv = argv
        self.first = None
        env = dict(os.environ, TAVO_PUBLIC_IP="127.0.0.1")
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=env, cwd=cwd)
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(60):
            raise AssertionError("%s did not start:\n%s" % (argv[0], self.output()))

    def _read(self):
        for line in self.p.stdout:
            with self.lock:
                self.bytes += len(line)
                if len(self.lines) < 2000:
                    self.lines.append(line.decode(errors="replace").rstrip("\n"))
            if line.startswith(self.ready_line) and self.first is None:
                self.first = line.decode(errors="replace").split()
                self.ready.set()

    def output(self):
        with self.lock:
            return "\n".join(self.lines[-60:])

    def output_bytes(self):
        with self.lock:
            return self.bytes

    def rss(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return -1

    def stop(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        stop(self.p)


def connect(source, port, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((source, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s


def closed(s):
    """The server closed (or reset) the connection."""
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def read_answer(s, timeout):
    """One whole answer on a blocking socket: the head, then Content-Length bytes."""
    s.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        more = s.recv(65536)
        if not more:
            return data
        data += more
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(body) < length:
        more = s.recv(65536)
        if not more:
            break
        body += more
    return head + b"\r\n\r\n" + body


class Crowd:
    """64 hostile connections, 16 of each kind, renewed as they are closed."""
    KINDS = ("silent", "trickle", "slow_reader", "silent_push")

    def __init__(self, port):
        self.port = port
        self.stopping = threading.Event()
        self.opened = 0
        self.threads = [threading.Thread(target=self._run, args=(src,), daemon=True) for src in HOSTILE_SOURCES]
        for t in self.threads:
            t.start()

    def _open(self, source, kind):
        s = connect(source, self.port, rcvbuf=4096 if kind == "slow_reader" else None)
        self.opened += 1
        if kind == "trickle":
            s.send(b"GET /resources/root HTTP/1.1\r\nX-Pad: ")
        elif kind == "silent_push":
            s.send(b"PUT /push/ HTTP/1.1\r\n\r\n")
        elif kind == "slow_reader":
            # Far more answer bytes than the socket buffers hold.
            request = b"GET /types/MasterRoot?format=json HTTP/1.1\r\nTavoRT-Protocol: 3\r\n\r\n"
            try:
                s.send(request * 400)
            except BlockingIOError:
                pass
        return s

    def _run(self, source):
        held = []
        try:
            while not self.stopping.is_set():
                held = [(s, k) for (s, k) in held if not closed(s) or s.close()]
                have = [k for (_, k) in held]
                for kind in self.KINDS:
                    for _ in range(4 - have.count(kind)):
                        try:
                            held.append((self._open(source, kind), kind))
                        except OSError:
                            pass
                for s, kind in held:
                    try:
                        if kind == "trickle":
                            s.send(b"1")
                        elif kind == "slow_reader":
                            s.recv(1)
                    except (BlockingIOError, OSError):
                        pass
                self.stopping.wait(0.5)
        finally:
            for s, _ in held:
                s.close()

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(10)


def probe(port):
    begin = time.monotonic()
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((PROBE_SOURCE, 0))
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /resources/root?format=json HTTP/1.1\r\nConnection: close\r\n\r\n")
        answer = read_answer(s, 10)
        s.close()
    except OSError:
        return None
    return time.monotonic() - begin if answer.startswith(b"HTTP/1.1 200 OK") else None


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def crowd(node, port, seconds, beside=None):
    """`beside`, when given, is called between probes (a watch on the server's process)."""
    c = Crowd(port)
    try:
        time.sleep(1.0)
        times, failed = [], 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            t = probe(port)
            if t is None:
                failed += 1
            else:
                times.append(t)
            if beside is not None:
                beside()
            time.sleep(0.1)
    finally:
        c.stop()
    print("crowd: %d probes in %d s beside 64 hostile connections (%d opened in all): median %.1f ms, "
          "95 %% %.1f ms, worst %.1f ms, %d unanswered" % (len(times) + failed, seconds, c.opened,
                                                            1000 * percentile(times, 0.5),
                                                            1000 * percentile(times, 0.95), 1000 * max(times), failed))
    assert failed == 0, "%d probes were not answered\n%s" % (failed, node.output())
    assert c.opened > 64 + 16, "the hostile connections were never closed, so never renewed"
    # A bound far from the 100 ms of an unloaded machine: a connection held by a peer shows as
    # waits of seconds or as 503s.
    assert max(times) < 5.0, "a probe waited %.1f s" % max(times)
    return times


def burst(node, port, count=200):
    sockets = [connect("127.0.0.6", port) for _ in range(count)]
    answered = 0
    try:
        for s in sockets:
            s.setblocking(True)
            s.sendall(b"GET /resources/root?format=json HTTP/1.1\r\n\r\n")
        for s in sockets:
            try:
                if read_answer(s, 30).startswith(b"HTTP/1.1 200 OK"):
                    answered += 1
            except OSError:
                pass
            s.close()
    finally:
        for s in sockets:
            s.close()
    print("burst: %d of %d concurrent one-shot GETs from one address answered 200" % (answered, count))
    assert answered == count, node.output()


def sanitized(node):
    """Whether the server was built with a sanitizer (its executable names the runtime)."""
    try:
        with open(node.argv[0], "rb") as f:
            image = f.read()
    except OSError:
        return False
    return b"libtsan" in image or b"libasan" in image or b"__tsan_init" in image or b"__asan_init" in image


def lengths(node, port):
    before = node.rss()
    sockets = []
    try:
        for i in range(64):
            s = connect(HOSTILE_SOURCES[i % 4], port)
            s.setblocking(True)
            s.sendall(b"PUT /resources/root&nosuch HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n" + b"x" * 100)
            sockets.append(s)
        for i in range(64):
            s = connect(HOSTILE_SOURCES[i % 4], port)
            s.setblocking(True)
            s.sendall(b"PUT /push/ HTTP/1.1\r\n\r\n")
            read_answer(s, 10)
            s.sendall(struct.pack("<III", 1, 7, 16 * 1024 * 1024) + b"x" * 100)
            sockets.append(s)
        time.sleep(1.0)
        grown = node.rss() - before
    finally:
        for s in sockets:
            s.close()
    print("lengths: 128 announced 16 MiB bodies and push messages grew the server process's RSS by %.1f MB" %
          (grown / 1e6))
    # Under a sanitizer each connection thread costs megabytes of its own; memory that followed the
    # announced lengths would still be 2 GB.
    bound = (256 if sanitized(node) else 64) * 1024 * 1024
    assert grown < bound, node.output()


def log(node, port, calls):
    bodies = [b'json:[{"version":2},{"List<String>":["a",7,{}]}]', b"json:{{{{", b'json:[{"version":2},{"Gadget":{}}]']
    request = b"".join(b"PATCH /resources/root!registerNodeSession HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s" % (len(b), b)
                       for b in bodies)
    before = node.output_bytes()
    begin = time.monotonic()
    done = 0
    s = connect("127.0.0.5", port)
    s.setblocking(True)
    try:
        batch = 201
        marker = b"HTTP/1.1 "
        room = bytearray(1 << 16)
        while done < calls:
            s.sendall(request * (batch // 3))
            got = 0
            # Answers counted as they come; the few bytes kept from the read before cannot hold a
            # whole marker, so a marker split between two reads is counted once.
            tail = b""
            s.settimeout(30)
            while got < batch:
                n = s.recv_into(room)
                if not n:
                    raise AssertionError("the node closed the connection after %d calls\n%s" % (done, node.output()))
                chunk = tail + bytes(room[:n])
                got += chunk.count(marker)
                tail = chunk[-(len(marker) - 1):]
            done += batch
    finally:
        s.close()
    time.sleep(0.5)
    grown = node.output_bytes() - before
    print("log: %d malformed PATCHes in %.1f s grew the node's output by %d bytes" % (done, time.monotonic() - begin,
                                                                                      grown))
    assert grown < 1024 * 1024, node.output()


STEP = 0.01
PROGRESS = re.compile(r"steps=(\d+) time=")


class Partition:
    """lv3's lone-process variant (its master's link a double) attached to the node on `port` and
    run in auto-run mode (software timer) to `stop_time`, from a folder of its own: a copy of the
    executable, its data and network files and a settings.json naming the node's ports. Its steps
    are read from its progress file, its server's port from the root.info it writes."""

    def __init__(self, opts, port, stop_time):
        self.dir = tempfile.mkdtemp(prefix="tavo_hostile_partition_")
        # Its segments all carry the base name, apart from any other run's.
        self.base = "ithp_%d" % os.getpid()
        self.steps_wanted = round(stop_time / STEP)
        for f in os.listdir(opts.files):
            if f.endswith((".tavo", ".data")):
                shutil.copy(os.path.join(opts.files, f), self.dir)
        exe = os.path.join(self.dir, os.path.basename(opts.model))
        shutil.copy2(opts.model, exe)
        self.argv = [exe, "%g" % STEP, "1", "1", "0", "1", "2", "127.0.0.1"]
        with open(os.path.join(self.dir, "settings.json"), "w") as f:
            json.dump({"Settings": {"libraryPath": opts.module, "masterNodeHttpPort": port,
                                    "sessionNodesHttpPortFirst": port + 1}}, f)
        self.out = os.path.join(self.dir, "progress.txt")
        env = dict(os.environ)
        env.pop("GRIDLET_THREADS", None)
        # Its monitoring block needs the monitoring group on.
        env.update({"TAVO_PUBLIC_IP": "127.0.0.1", "TaVoAuToRuN": "RECONNECT", "DISPLAY_PRINTF": "ON",
                    "MONITORING": "ON",
                    "REDHAWK_TAVORT_ROOT": watchdog_root(os.path.join(self.dir, "root"), opts.watchdog),
                    "TAVO_TEST_MODEL_NAME": self.base + "_1_sm_lv3", "TAVO_TEST_MODEL_OUT": self.out,
                    "TAVO_HOST_RECV_PORT": str(port + 5), "TAVO_HOST_SEND_PORT": str(port + 6),
                    "MODEL_STOP_TIME": "%g" % stop_time})
        self.log = open(os.path.join(self.dir, "model.log"), "w+")
        self.p = subprocess.Popen(self.argv, cwd=self.dir, env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def output(self):
        return log_text(self.log)[-6000:]

    def rss(self):
        return Node.rss(self)

    def steps(self):
        try:
            with open(self.out) as f:
                m = PROGRESS.search(f.read())
        except OSError:
            return None
        return int(m.group(1)) if m else None

    def wait_stepping(self, timeout=60):
        """Its server's port, once it steps."""
        info = os.path.join(self.dir, "root.info")
        end = time.monotonic() + timeout
        while not (self.steps() and os.path.exists(info)):
            assert self.p.poll() is None, "the partition ended before it stepped:\n" + self.output()
            assert time.monotonic() < end, "the partition did not step within %d s:\n%s" % (timeout, self.output())
            time.sleep(0.05)
        with open(info) as f:
            return int(f.readline().strip().rsplit(":", 1)[1])

    def processes(self):
        """Processes of this run (the partition, its watchdog) still there: their command lines name the folder."""
        found = []
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if self.dir.encode() in f.read() and int(pid) != os.getpid():
                        found.append(int(pid))
            except (OSError, ValueError):
                pass
        return found

    def leftovers(self):
        return [e for e in os.listdir("/dev/shm") if self.base in e]

    def cleanup(self):
        stop(self.p, signal.SIGKILL)
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        remove_segments(self.leftovers())
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class StepWatch:
    """The partition's steps read every 20 ms while the crowd runs: the first and last count and the
    longest time the count stood still. The partition ending in the crowd fails the next probe."""

    def __init__(self, part):
        self.part = part
        self.first = self.last = part.steps()
        self.longest = 0.0
        self.begin = self.end = time.monotonic()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        changed = time.monotonic()
        while True:
            ending = self.stopping.wait(0.02)
            now, steps = time.monotonic(), self.part.steps()
            # The line is rewritten in place: a read may meet it half written and find no count.
            if steps is not None and steps != self.last:
                self.last, changed = steps, now
            self.longest = max(self.longest, now - changed)
            if ending:
                return

    def __call__(self):
        assert self.part.p.poll() is None, "the partition ended in the crowd:\n" + self.part.output()

    def stop(self):
        self.stopping.set()
        self.thread.join(10)
        self.end = time.monotonic()


def partition(opts, port):
    # The crowd starts once the partition steps and ends well before the stop time.
    stop_time = opts.seconds + 12
    part = Partition(opts, port, stop_time)
    try:
        server = part.wait_stepping()
        watch = StepWatch(part)
        try:
            times = crowd(part, server, opts.seconds, beside=watch)
        finally:
            watch.stop()
        # The goal's figures, told but not judged: a loaded machine misses them with a sound server.
        print("partition: 95 %% of the probes within 100 ms: %s; none over 1 s: %s" %
              ("yes" if percentile(times, 0.95) < 0.1 else "no", "yes" if max(times) < 1.0 else "no"))
        print("partition: %d steps through the crowd (%.0f a second), stood still %.2f s at most" %
              (watch.last - watch.first, (watch.last - watch.first) / (watch.end - watch.begin), watch.longest))
        assert watch.last > watch.first, "the partition did not step in the crowd"
        # A step every 10 ms: a partition held by its server's peers stands still for seconds.
        assert watch.longest < 5.0, "the partition stood still for %.1f s in the crowd" % watch.longest
        lengths(part, server)
        assert wait_within(part.p, stop_time + 60), "the partition did not reach its stop time:\n" + part.output()
        rc, steps = part.p.returncode, part.steps()
        print("partition: ended with status %d after %s steps (%d wanted)" % (rc, steps, part.steps_wanted))
        assert rc == 0, "the partition ended with status %d:\n%s" % (rc, part.output())
        assert steps is not None and abs(steps - part.steps_wanted) <= 2, part.output()
        end = time.monotonic() + 5
        while (part.processes() or part.leftovers()) and time.monotonic() < end:
            time.sleep(0.05)
        assert not part.leftovers(), "shared memory left: %s" % part.leftovers()
        assert not part.processes(), "processes left: %s" % part.processes()
    finally:
        part.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["crowd", "burst", "lengths", "log", "session", "partition", "all"])
    parser.add_argument("--node", required=True)
    parser.add_argument("--client", help="tavo_session_client, for the session scenario")
    parser.add_argument("--model", help="the partition scenario's program (zelnet_5_ss_lv3_under_doubles)")
    parser.add_argument("--files", help="the folder of its data and network files")
    parser.add_argument("--module", help="the partitions' module folder")
    parser.add_argument("--watchdog", help="the watchdog program")
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=30000)
    args = parser.parse_args()
    if args.scenario == "partition":
        for name in ("model", "files", "module", "watchdog"):
            if getattr(args, name) is None:
                parser.error("the partition scenario needs --%s" % name)
            setattr(args, name, os.path.abspath(getattr(args, name)))
    port = free_block(8)
    node = Node([args.node, "--port", str(port), "--first", str(port + 1)])
    session, folder = None, None
    try:
        if args.scenario == "session":
            # A session writes root.info beside its executable: it runs from a folder of its own.
            folder = tempfile.mkdtemp(prefix="tavo_hostile_session_")
            exe = os.path.join(folder, "tavo_session_client")
            shutil.copy2(args.client, exe)
            session = Node([exe, "--master", str(port)], ready=b"SESSION ", cwd=folder)
            session_port = int(session.first[1])
            crowd(session, session_port, args.seconds)
            lengths(session, session_port)
            assert session.p.poll() is None, "the session ended:\n" + session.output()
        if args.scenario == "partition":
            partition(args, port)
        if args.scenario in ("crowd", "all"):
            crowd(node, port, args.seconds)
        if args.scenario in ("burst", "all"):
            burst(node, port)
        if args.scenario in ("lengths", "all"):
            lengths(node, port)
        if args.scenario in ("log", "all"):
            # A sanitizer runs the server some ten times slower: fewer calls keep the run within the
            # test's time limit, and a bound of one line per kind and peer holds for any number.
            log(node, port, args.calls // 6 if sanitized(node) else args.calls)
        assert node.p.poll() is None, "the node ended:\n" + node.output()
    finally:
        if session is not None:
            session.stop()
        node.stop()
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
