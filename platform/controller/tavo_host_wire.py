"""The client side of the host wire that the test hosts share, written from the wire description
(socket, struct): the request and reply connections, a request sent and its one-byte
acknowledgement checked, and the messages of the reply connection, each acknowledged with the low
byte of its length, a reply reassembled from its slices.

A reply comes in slices, each behind its own copy of the 39-byte header (packet number, last-packet
flag, the slice's length at offset 35); the reply is the first header and the slices' data.

Imported by path, like tavo_procs.py beside it: the tests with platform/controller on sys.path.
"""
import socket
import struct
import time

from tavo_procs import Failure

HOST = "127.0.0.1"
REPLY_HEADER = struct.Struct("<hhIbhhhqhhiii")  # 39 bytes
assert REPLY_HEADER.size == 39
LENGTH_OFFSET = 35
# The longest message a target sends (src/executive/TavoHostWire.h): a reply slice holds at most
# TAVO_SLICE_MAX data bytes behind its header, a system reply is one system slot. A length beyond
# it is no target's and is refused, never buffered.
SLICE_MOST = 1400
SYSTEM_SLOT = 562
MESSAGE_MOST = max(REPLY_HEADER.size + SLICE_MOST, SYSTEM_SLOT)
CLOSED = "closed"


def request(client, body, length=None):
    """A request of `client`: its header (client id, data length, `length` when given) and `body`."""
    return struct.pack("<ii", client, len(body) if length is None else length) + body


def raise_failure(what):
    raise Failure(what)


class Connection:
    """The request connection and then the reply connection to a target's host ports.

    `fail` takes each fault found (a wrong acknowledgement, a slice out of its order); by default
    it raises `Failure`. The acknowledgement of a request is the length of the target's last read
    of it: a request whose data is shorter than `whole_below` bytes is read at once, so its byte
    must be the low byte of the data length; a longer one may be read in pieces, and any byte does.
    `whole_below=None`: every request is read at once; 0: any byte does for every request.
    """

    def __init__(self, recv_port, send_port, fail=raise_failure, whole_below=4096, nodelay=False):
        self.ports = (recv_port, send_port)
        self.fail = fail
        self.whole_below = whole_below
        self.nodelay = nodelay
        self.req = self.rep = None
        self.connect()

    def connect(self):
        self.req = socket.create_connection((HOST, self.ports[0]), timeout=10)
        self.rep = socket.create_connection((HOST, self.ports[1]), timeout=10)
        if self.nodelay:
            for s in (self.req, self.rep):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def close(self):
        for s in (self.req, self.rep):
            if s:
                s.close()
        self.req = self.rep = None

    def write(self, raw):
        """Sends bytes on the request connection, waiting for no acknowledgement."""
        self.req.sendall(raw)

    def ack(self, timeout=5.0):
        """The acknowledgement byte, None when none came in time, CLOSED when the target closed."""
        self.req.settimeout(timeout)
        try:
            b = self.req.recv(1)
        except socket.timeout:
            return None
        return b[0] if b else CLOSED

    def send(self, raw, name=None):
        """Sends the request `raw` and checks its acknowledgement."""
        self.write(raw)
        got = self.ack()
        length = struct.unpack_from("<i", raw, 4)[0]
        want = length & 0xFF
        if self.whole_below is not None and length >= self.whole_below:
            ok = isinstance(got, int)
            want = "any byte"
        else:
            ok = got == want
        if not ok:
            self.fail("%s: acknowledgement %r, want %r" % (name or "request of %d bytes" % length, got, want))

    def next_message(self, deadline):
        """The next message of the reply connection (acknowledged), None at the `deadline`
        (time.monotonic), CLOSED when the target closed it."""
        while True:
            if len(self.buf) >= REPLY_HEADER.size:
                total = struct.unpack_from("<i", self.buf, LENGTH_OFFSET)[0]
                if total < REPLY_HEADER.size or total > MESSAGE_MOST:
                    raise Failure("message of %d bytes (a target sends %d to %d): the reply framing is lost"
                                  % (total, REPLY_HEADER.size, MESSAGE_MOST))
                if len(self.buf) >= total:
                    msg, self.buf = self.buf[:total], self.buf[total:]
                    self.rep.sendall(bytes([total & 0xFF]))
                    return msg
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.rep.settimeout(left)
            try:
                chunk = self.rep.recv(1 << 17)
            except socket.timeout:
                return None
            if not chunk:
                return CLOSED
            self.buf += chunk

    def messages(self, timeout):
        """Yields (header fields, message) of every message until the time is up or the target closed."""
        deadline = time.monotonic() + timeout
        while True:
            msg = self.next_message(deadline)
            if msg is None or msg == CLOSED:
                return
            yield REPLY_HEADER.unpack_from(msg, 0), msg

    def reply(self, client, code=None, timeout=5.0, numbered=False):
        """The next whole reply of `client` (of command `code` when given), or None; the messages
        of other clients and commands are taken and passed over. `numbered`: each slice must
        carry its number in the reply. The reply: the first header's fields and `raw`, the first
        header and the slices' data."""
        slices = []
        for f, msg in self.messages(timeout):
            if f[1] != client or (code is not None and f[4] != code):
                continue
            if numbered and f[2] != len(slices):
                self.fail("slice %d arrived as number %d" % (len(slices), f[2]))
            slices.append(msg)
            if f[3]:
                raw = slices[0][:REPLY_HEADER.size] + b"".join(m[REPLY_HEADER.size:] for m in slices)
                first = REPLY_HEADER.unpack_from(raw, 0)
                return dict(client=first[1], code=first[4], inst=first[5], status=first[6], nb=first[9],
                            msg_len=first[10], total=len(raw), raw=raw)
        return None


# A parameter request (host client 1): code 49 sets values, 50 reads a page. Its header is 30 bytes:
# code (u16), partitions, entries, values, page (int32 each) and 12 bytes not read; then the
# entries' positions (int32, in 8-byte values of the model's parameter structure), their element
# counts (u32) and the values (float64).
PARAMS_CLIENT = 1
PARAMS_SET = 49
PARAMS_HEADER = struct.Struct("<Hiiii12x")
assert PARAMS_HEADER.size == 30


def parameter_table(path):
    """name -> (position, element count) from a partition's parameter table file (records of four
    lines: name, index, type, element count). A partition's parameters are float64 arrays one after
    the other in the order of the file, so an entry's position is the sum of the counts before it."""
    with open(path, errors="replace") as f:
        lines = f.read().split("\n")
    table = {}
    position = 0
    for i in range(0, len(lines) - 3, 4):
        name, _, kind, count = (x.strip() for x in lines[i:i + 4])
        if not name or kind != "F64" or not count.isdigit():
            raise Failure("%s: record %d is not name, index, F64, count" % (path, i // 4 + 1))
        table[name] = (position, int(count))
        position += int(count)
    return table


def set_parameters(entries, partitions=1):
    """The data of a set request for `entries`: (position, element count, [values]) each."""
    positions = [p for p, _, _ in entries]
    counts = [c for _, c, _ in entries]
    values = [v for _, _, vs in entries for v in vs]
    return (PARAMS_HEADER.pack(PARAMS_SET, partitions, len(entries), len(values), 0) +
            struct.pack("<%di" % len(positions), *positions) + struct.pack("<%dI" % len(counts), *counts) +
            struct.pack("<%dd" % len(values), *values))
