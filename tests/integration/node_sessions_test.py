#!/usr/bin/env python3
"""Node sessions over loopback: the node stand-in (tavo_node) and session processes
(tavo_session_client) that attach to it as model processes do.

Every scenario but default_ports takes its own free block of ports; each session runs from its own
temporary folder (a hard link of the client), so every root.info is its own. Every process a
scenario starts is stopped by it, pass or fail."""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_procs import free_block, port_free, stop  # noqa: E402

SESSIONS = 8


class Proc:
    def __init__(self, argv, cwd=None):
        self.p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = []
        self.eof = False  # every line of the process has been read
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            with self.cv:
                self.lines.append(line.rstrip("\n"))
                self.cv.notify_all()
        with self.cv:
            self.eof = True
            self.cv.notify_all()

    def wait_line(self, prefix, timeout):
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                for line in self.lines:
                    if line.startswith(prefix):
                        return line
                left = end - time.monotonic()
                if left <= 0 or (self.p.poll() is not None and not self._reader_busy()):
                    return None
                self.cv.wait(min(left, 0.2))

    def _reader_busy(self):
        return not self.eof

    def wait(self, timeout):
        """The exit status, once the process has ended and the reader has taken all it printed: on a
        loaded machine the reader may still be behind when the process is gone."""
        code = self.p.wait(timeout)
        end = time.monotonic() + timeout
        with self.cv:
            while not self.eof and time.monotonic() < end:
                self.cv.wait(0.2)
        return code

    def output(self):
        with self.cv:
            return "\n".join(self.lines)

    def quit(self, timeout=30):
        try:
            self.p.stdin.write("quit\n")
            self.p.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass
        return self.p.wait(timeout)

    def stop(self):
        stop(self.p)


class Scenario:
    def __init__(self, args):
        self.args = args
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="tavo_node_test_%d_" % os.getpid())

    def cleanup(self):
        for p in reversed(self.procs):
            p.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, argv, cwd=None):
        p = Proc(argv, cwd)
        self.procs.append(p)
        return p

    def node(self, port=None):
        argv = [self.args.node] + (["--port", str(port)] if port else [])
        n = self.start(argv)
        if n.wait_line("TavoNode ready", 30) is None:
            raise AssertionError("node did not start:\n" + n.output())
        return n

    def client(self, index, *extra):
        """A session running from a folder of its own."""
        folder = os.path.join(self.tmp, "s%d" % index)
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, "tavo_session_client")
        try:
            os.link(self.args.client, exe)
        except OSError:
            shutil.copy2(self.args.client, exe)
        return self.start([exe] + list(extra), cwd=folder), folder


def expect(cond, message, *procs):
    if not cond:
        detail = "\n".join("--- output:\n" + p.output() for p in procs)
        raise AssertionError(message + "\n" + detail)


def attach_sessions(sc, master, count):
    """Every session is started before any is waited for, so their registrations reach the
    node's connection threads together."""
    clients = [sc.client(i, "--master", str(master)) for i in range(count)]
    ports = []
    for (c, folder) in clients:
        line = c.wait_line("SESSION", 60)
        expect(line is not None, "a session did not attach", c)
        port = int(line.split()[1])
        ports.append(port)
        with open(os.path.join(folder, "root.info")) as f:
            info = f.read().split()
        expect(info == ["127.0.0.1:%d" % port], "root.info of port %d holds %r" % (port, info), c)
    return clients, ports


def eight_sessions(sc, base=None):
    master = base or free_block(SESSIONS + 1)
    node = sc.node(None if base == 17510 and False else master)
    clients, ports = attach_sessions(sc, master, SESSIONS)
    # Each session takes the next port above the master's that is free; another test of the suite may
    # hold one of the block meanwhile, which the search must step over, never share.
    ports = sorted(ports)
    expect(len(set(ports)) == SESSIONS and ports[0] > master and ports[-1] <= master + 2 * SESSIONS,
           "ports %r above master %d" % (ports, master), node)
    for (c, _) in clients:
        expect(c.quit() == 0, "a session did not close cleanly", c)
        expect(c.wait_line("CLOSED", 5) is not None, "no CLOSED line", c)
    node.p.send_signal(signal.SIGTERM)
    expect(node.p.wait(30) == 0, "node did not stop cleanly", node)
    expect(node.wait_line("TavoNode stopped", 5) is not None, "node did not shut down", node)


def default_ports(sc):
    for port in range(17510, 17510 + SESSIONS + 1):
        expect(port_free(port), "port %d is taken: the defaults cannot be checked" % port)
    node = sc.start([sc.args.node])
    expect(node.wait_line("TavoNode ready on 127.0.0.1:17510", 30) is not None, "node not on 17510", node)
    clients, ports = attach_sessions(sc, 0, SESSIONS)
    expect(sorted(ports) == list(range(17511, 17519)), "ports %r" % ports, node)
    for (c, _) in clients:
        expect(c.quit() == 0, "a session did not close cleanly", c)
    node.p.send_signal(signal.SIGTERM)
    expect(node.p.wait(30) == 0, "node did not stop cleanly", node)


def remote_call(sc):
    master = free_block(3)
    sc.node(master)
    server, _ = sc.client(0, "--master", str(master), "--serve")
    line = server.wait_line("SESSION", 60)
    expect(line is not None and server.wait_line("SERVING", 30) is not None, "serving session failed", server)
    name = line.split()[2] + "/echo"
    caller, _ = sc.client(1, "--master", str(master), "--call", name)
    called = caller.wait_line("CALLED", 60)
    expect(called == "CALLED 0 42", "remote call answered %r" % called, caller, server)
    for c in (caller, server):
        expect(c.quit() == 0, "a session did not close cleanly", c)


def partition_tree(sc):
    """A session's tree is served as soon as its root is up (as a running partition's is): another
    process reads and sets one of its values over HTTP and over shared memory by name."""
    master = free_block(4)
    sc.node(master)
    owner, _ = sc.client(0, "--master", str(master), "--serve")
    line = owner.wait_line("SESSION", 60)
    expect(line is not None and owner.wait_line("SERVING", 30) is not None, "serving session failed", owner)
    name = line.split()[2] + "/echo"
    for transport, value in (("http", 41), ("memory", 43)):
        peer, _ = sc.client(1 if transport == "http" else 2, "--master", str(master),
                            "--read", transport, name, "value",
                            "--write", transport, name, "value", str(value),
                            "--read", transport, name, "value")
        first = peer.wait_line("READ", 60)
        wrote = peer.wait_line("WROTE", 60)
        expect(first is not None and first.split()[:2] == ["READ", "0"], "%s read answered %r" % (transport, first),
               peer, owner)
        expect(wrote is not None and wrote.split()[1] == "0", "%s write answered %r" % (transport, wrote), peer, owner)
        expect(peer.quit() == 0, "a session did not close cleanly", peer)
        reads = [l for l in peer.output().splitlines() if l.startswith("READ")]
        expect(len(reads) == 2 and reads[1].split()[:3] == ["READ", "0", str(value)],
               "%s read after the write: %r" % (transport, reads), peer, owner)
    expect(owner.quit() == 0, "the serving session did not close cleanly", owner)


def silent_owner(sc):
    """A REMOTE search for a process that takes connections but never answers fails within a few
    seconds."""
    master = free_block(3)
    sc.node(master)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    silent = listener.getsockname()[1]
    try:
        peer, _ = sc.client(0, "--master", str(master), "--read", "http",
                            "127.0.0.1:%d/resources/root/echo" % silent, "value")
        line = peer.wait_line("READ", 60)
        expect(line is not None and line.split()[1] != "0", "the silent owner answered %r" % line, peer)
        expect(int(line.split()[3]) < 8000, "the search took %s ms" % line.split()[3], peer)
        expect(peer.quit() == 0, "a session did not close cleanly", peer)
    finally:
        listener.close()


def no_node(sc):
    master = free_block(2)
    started = time.monotonic()
    c, _ = sc.client(0, "--master", str(master))
    expect(c.wait(60) == 2, "attach without a node did not fail", c)
    expect("ATTACH FAILED" in c.output(), "no failure line", c)
    expect("Unable to register with the machine root at 127.0.0.1:%d" % master in c.output(),
           "no clear message", c)
    expect(time.monotonic() - started < 30, "the failure took too long", c)


def refused_bounds(sc):
    """A bound set to no whole number of megabytes ends a start at once, naming its variable: the
    node's (status 1) and a session process's, before either serves anything."""
    for i, var in enumerate(("TAVO_TEXT_BOUND_MB", "TAVO_MAT_ELEMENT_BOUND_MB", "TAVO_HTTP_PENDING_BODY_MB")):
        told = "The process cannot start: %s '48MB' is not a whole number of megabytes from 1 to 255" % var
        os.environ[var] = "48MB"
        try:
            started = time.monotonic()
            node = sc.start([sc.args.node, "--port", str(free_block(2))])
            expect(node.wait(30) == 1, "%s=48MB: the node did not end its start with status 1" % var, node)
            expect(told in node.output(), "%s=48MB: the node did not name the setting" % var, node)
            c, _ = sc.client(i, "--master", str(free_block(2)))
            expect(c.wait(30) != 0, "%s=48MB: the session process started" % var, c)
            expect(told in c.output(), "%s=48MB: the session process did not name the setting" % var, c)
            expect(time.monotonic() - started < 10, "%s=48MB: the refusals took too long" % var, node, c)
        finally:
            del os.environ[var]


def silent_node(sc):
    """A machine root that accepts but never answers: start-up fails within its bound."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    master = listener.getsockname()[1]
    held = []
    stop = threading.Event()

    def accept():
        listener.settimeout(0.2)
        while not stop.is_set():
            try:
                conn, _ = listener.accept()
                held.append(conn)
            except OSError:
                pass
    t = threading.Thread(target=accept, daemon=True)
    t.start()
    try:
        started = time.monotonic()
        c, _ = sc.client(0, "--master", str(master))
        expect(c.wait(150) == 2, "attach to a silent root did not fail", c)
        expect("Unable to register with the machine root" in c.output(), "no clear message", c)
        expect(time.monotonic() - started < 120, "the failure was not bounded", c)
    finally:
        stop.set()
        t.join()
        for conn in held:
            conn.close()
        listener.close()


def node_stops_over_http(sc):
    """Writing 2 into the node root's "state" shuts it down from a thread that is not the one
    carrying the write; the node then ends cleanly."""
    master = free_block(2)
    node = sc.node(master)
    s = socket.create_connection(("127.0.0.1", master), timeout=10)
    try:
        s.sendall(b"PUT /resources/root&state HTTP/1.1\r\nContent-Length: 1\r\n\r\n2")
        reply = s.recv(4096)
    finally:
        s.close()
    expect(reply.startswith(b"HTTP/1.1 200"), "state write answered %r" % reply[:80], node)
    expect(node.p.wait(30) == 0, "node did not end after the shut-down", node)
    expect(node.wait_line("TavoNode stopped", 5) is not None, "node did not stop", node)


def http_request(port, method, path, body=b"", source="127.0.0.1"):
    """One request from the given loopback address; the status code and the body."""
    s = socket.socket()
    s.settimeout(10)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(("%s %s HTTP/1.1\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" %
                   (method, path, len(body))).encode() + body)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    head, _, rest = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), rest.decode("utf-8", "replace")


# Writes no outside peer may make: the structural links, names and parent links of a root.
HOSTILE_WRITES = [("root&services", b""), ("root&name", b"x"), ("root&signalBlocks", b""), ("root&items", b""),
                  ("root&nodeSessions/activeSessions", b""), ("root/services&parent", b""),
                  ("root/shared_memory&parent", b"")]


def outside_writes(sc):
    """Writes from several loopback addresses into the node's and a running session's trees: each
    structural one is refused with 403 naming the field, the current value is a no-op, and both
    processes stay whole (reachable by name, the session ends cleanly, the node stops over HTTP)."""
    master = free_block(3)
    node = sc.node(master)
    owner, _ = sc.client(0, "--master", str(master), "--serve")
    line = owner.wait_line("SESSION", 60)
    expect(line is not None and owner.wait_line("SERVING", 30) is not None, "serving session failed", owner)
    session = int(line.split()[1])
    for port in (master, session):
        for i, (path, body) in enumerate(HOSTILE_WRITES):
            source = "127.0.0.%d" % (2 + i % 3)
            code, text = http_request(port, "PUT", "/resources/" + path, body, source)
            field = path.split("&")[1]
            expect(code == 403 and ("field not writable: " + field) in text,
                   "PUT %s on %d from %s answered %d %r" % (path, port, source, code, text), node, owner)
        code, _ = http_request(port, "PUT", "/resources/root&state", b"1", "127.0.0.5")
        expect(code == 200, "the current state written back answered %d" % code, node, owner)
        code, text = http_request(port, "GET", "/resources/root&name")
        expect(code == 200 and ("127.0.0.1:%d/resources/root" % port) in text, "the root reads %d %r" % (code, text),
               node, owner)
    expect(owner.quit() == 0, "the session did not close cleanly after the writes", owner)
    code, _ = http_request(master, "PUT", "/resources/root&state", b"2")
    expect(code == 200, "the node's stop answered %d" % code, node)
    expect(node.p.wait(30) == 0, "node did not end cleanly", node)


def register(port, pid, source="127.0.0.1"):
    args = ["/bin/true", str(pid), "__output__", "__output__", "__output__"]
    body = ("json:" + __import__("json").dumps([{"version": 2}, {"List<String>": args}])).encode()
    return http_request(port, "PATCH", "/resources/root!registerNodeSessionWithErrorDetails", body, source)


def hostile_registrations(sc):
    """Registrations naming another process (pid 1) from several loopback addresses are refused,
    however many; this process holds at most two pending sessions; a session is validated by its
    own process only; every model still attaches afterwards."""
    master = free_block(SESSIONS + 6)
    node = sc.node(master)
    for i in range(120):
        code, text = register(master, 1, "127.0.0.%d" % (2 + i % 4))
        expect(code != 200 and "refused" in text, "registration %d naming pid 1 answered %d %r" % (i, code, text),
               node)
    records = []
    for i in range(4):
        code, text = register(master, os.getpid())
        expect(code == 200 and "httpPort" in text, "own registration %d answered %d %r" % (i, code, text), node)
        records.append(__import__("re").search(r'"id":"([0-9A-F-]+)"', text).group(1))
    validate = "/resources/root/sessions/%s!validate"
    body = b'json:[{"version":2},{"List<String>":[]}]'
    # The oldest two were given up for the newer ones; another process may not validate them.
    code, _ = http_request(master, "PATCH", validate % records[0], body)
    expect(code != 200, "a given-up session was validated", node)
    peer = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PATCH", "--data-binary",
                           body.decode(), "http://127.0.0.1:%d%s" % (master, validate % records[3])],
                          capture_output=True, text=True, timeout=30)
    expect(peer.stdout.strip() != "200", "another process validated this process's session", node)
    code, text = http_request(master, "PATCH", validate % records[3], body)
    expect(code == 200, "this process's own validation answered %d %r" % (code, text), node)
    clients, ports = attach_sessions(sc, master, SESSIONS)
    expect(len(set(ports)) == SESSIONS, "ports %r" % ports, node)
    for (c, _) in clients:
        expect(c.quit() == 0, "a session did not close cleanly", c)
    node.p.send_signal(signal.SIGTERM)
    expect(node.p.wait(30) == 0, "node did not stop cleanly", node)


SKIPPED = 77


class Skip(Exception):
    pass


class Browser:
    """Headless Chromium driven over its debugging pipe (fd 3 in, fd 4 out; messages end with a NUL),
    with python's standard library only. Every wait is bounded."""

    def __init__(self, tmp):
        exe = shutil.which("chromium") or shutil.which("chromium-browser")
        if exe is None:
            raise Skip("chromium is not installed (scripts/deps.sh installs it)")
        self.to_browser_r, self.to_browser_w = os.pipe()
        self.from_browser_r, self.from_browser_w = os.pipe()
        profile = os.path.join(tmp, "chromium")
        os.makedirs(profile, exist_ok=True)
        argv = [exe, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"]

        # Python's own descriptors close on exec; only the two pipe ends land on 3 and 4.
        def fds():
            os.dup2(self.to_browser_r, 3)
            os.dup2(self.from_browser_w, 4)

        self.p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=open(os.path.join(tmp, "chromium.log"), "w"),
                                  preexec_fn=fds, close_fds=False)
        os.close(self.to_browser_r)
        os.close(self.from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.p.wait(10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait(10)
        for fd in (self.to_browser_w, self.from_browser_r):
            try:
                os.close(fd)
            except OSError:
                pass

    def _read_message(self, deadline):
        import json
        import select
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the browser did not answer in time")
            ready, _, _ = select.select([self.from_browser_r], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser_r, 65536)
            if not chunk:
                raise AssertionError("the browser closed its pipe (see chromium.log)")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message.decode("utf-8"))

    def send(self, method, params=None, session=None, timeout=30):
        import json
        self.next_id += 1
        ident = self.next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser_w, json.dumps(message).encode("utf-8") + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == ident:
                if "error" in answer:
                    raise AssertionError("%s failed: %r" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method, session, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method and e.get("sessionId") == session:
                    del self.events[i]
                    return e
            self.events.append(self._read_message(deadline))

    def open(self, url):
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.send("Page.enable", session=session)
        self.send("Runtime.enable", session=session)
        self.navigate(session, url)
        return session

    def navigate(self, session, url):
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]
        self.send("Page.navigate", {"url": url}, session=session)
        self.wait_event("Page.loadEventFired", session)

    def evaluate(self, session, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, session=session)
        if "exceptionDetails" in result:
            raise AssertionError("script failed: %r" % result["exceptionDetails"])
        return result.get("result", {}).get("value")


def http_get(port, path):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        s.sendall(("GET %s HTTP/1.1\r\nRequested-Format: text\r\nConnection: close\r\n\r\n" % path).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body.decode("utf-8", "replace")


def save_from_page(browser, tab, edited):
    """The page posts its text as it would on a click of "save"; the answer's status and text."""
    return browser.evaluate(tab, """
        new Promise(resolve => {
          const sent = XMLHttpRequest.prototype.send;
          XMLHttpRequest.prototype.send = function(body) {
            this.addEventListener('loadend', () => resolve(this.status + ' ' + this.responseText));
            return sent.call(this, body);
          };
          window.alert = () => {};
          document.getElementById('data').value = %s;
          save();
        })""" % __import__("json").dumps(edited))


def browser_pages(sc):
    """A browser loads the tree page and the edit page of a served object, saves an edit from the
    edit page, and the value reads back over HTTP; an unchanged JSON save succeeds too. The node
    root's own page, which says which values its fields take, saves unchanged in text and JSON,
    refuses a changed structural field, and saves a changed state in either (2: the node stops)."""
    browser = Browser(sc.tmp)
    try:
        master = free_block(3)
        node = sc.node(master)
        owner, _ = sc.client(0, "--master", str(master), "--serve")
        line = owner.wait_line("SESSION", 60)
        expect(line is not None and owner.wait_line("SERVING", 30) is not None, "serving session failed", owner)
        root = line.split()[2]
        port = int(root.split("/")[0].split(":")[1])
        base = "http://" + root.split("/")[0]
        tree = browser.open(base + "/resources/root")
        links = browser.evaluate(tree, "Array.from(document.links).map(a => a.textContent).join(' ')")
        expect("echo" in (links or ""), "the tree page links %r" % links, owner)
        page = browser.evaluate(tree, "document.body.innerText")
        expect(page and "Root" in page, "the tree page shows %r" % (page or "")[:300], owner)
        for fmt, value in (("text", 57), ("json", None)):
            browser.navigate(tree, base + "/resources/root/echo?format=%s&edit=" % fmt)
            shown = browser.evaluate(tree, "document.getElementById('data').value")
            expect(shown is not None and "value" in shown, "the %s edit page shows %r" % (fmt, shown), owner)
            edited = shown
            if value is not None:
                import re
                edited, n = re.subn(r"(value\D*?)-?\d+", lambda m: m.group(1) + str(value), shown, count=1)
                expect(n == 1, "no value in %r" % shown, owner)
            status = save_from_page(browser, tree, edited)
            expect(status is not None and status.startswith("200"), "the %s save answered %r" % (fmt, status), owner)
        head, body = http_get(port, "/resources/root/echo&value")
        # The field's text: "TAVO-1.0 Object" and the value's line.
        expect(head.startswith("HTTP/1.1 200") and body.split()[-1].split("=")[-1] == "57",
               "the value reads %r %r" % (head, body), owner)
        expect(owner.quit() == 0, "the serving session did not close cleanly", owner)

        # Each format on a node of its own: a changed state (2) ends the node that takes it.
        node.stop()
        changes = {"text": ("state=1\n", "state=2\n"), "json": ('"state":1', '"state":2')}
        for fmt in ("text", "json"):
            port = free_block(2)
            node = sc.node(port)
            node_base = "http://127.0.0.1:%d" % port
            browser.navigate(tree, node_base + "/resources/root?format=%s&edit=" % fmt)
            hints = browser.evaluate(tree, "document.getElementById('fields').innerText")
            expect(hints and "state" in hints and "2" in hints and "services" in hints,
                   "the node root's %s page says of its fields %r" % (fmt, hints), node)
            shown = browser.evaluate(tree, "document.getElementById('data').value")
            status = save_from_page(browser, tree, shown)
            expect(status is not None and status.startswith("200"), "the node root's unchanged %s save answered %r"
                   % (fmt, status), node)
            relinked = shown.replace("/resources/root/services", "/resources/root/shared_memory", 1)
            expect(relinked != shown, "no services link in %r" % shown[:300], node)
            status = save_from_page(browser, tree, relinked)
            expect(status is not None and status.startswith("403") and "services" in status,
                   "the node root's %s save of another services link answered %r" % (fmt, status), node)
            head, body = http_get(port, "/resources/root&services")
            expect(head.startswith("HTTP/1.1 200") and "/resources/root/services" in body,
                   "the services link reads %r %r" % (head, body), node)
            # A changed value the user may write: state 2 stops the node.
            held, wanted = changes[fmt]
            changed = shown.replace(held, wanted, 1)
            expect(changed != shown, "no %r in the %s page's %r" % (held, fmt, shown[:300]), node)
            status = save_from_page(browser, tree, changed)
            expect(status is not None and status.startswith("200"), "the node root's changed %s save answered %r"
                   % (fmt, status), node)
            expect(node.p.wait(30) == 0, "the node did not end after its state was saved as 2 in %s" % fmt, node)
    finally:
        browser.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario")
    ap.add_argument("--node", required=True)
    ap.add_argument("--client", required=True)
    args = ap.parse_args()
    scenarios = {f.__name__: f for f in (eight_sessions, default_ports, remote_call, no_node, refused_bounds, silent_node,
                                         node_stops_over_http, partition_tree, silent_owner, browser_pages, outside_writes,
                                         hostile_registrations)}
    sc = Scenario(args)
    try:
        scenarios[args.scenario](sc)
    except Skip as e:
        print("SKIPPED:", e)
        return SKIPPED
    except AssertionError as e:
        print("FAIL:", e)
        return 1
    finally:
        sc.cleanup()
    print("PASS", args.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
