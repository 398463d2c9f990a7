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

Every process and socket a scenario opens is closed by it, pass or fail."""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_procs import free_block, stop  # noqa: E402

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


def crowd(node, port, seconds):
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["crowd", "burst", "lengths", "log", "session", "all"])
    parser.add_argument("--node", required=True)
    parser.add_argument("--client", help="tavo_session_client, for the session scenario")
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=30000)
    args = parser.parse_args()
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
