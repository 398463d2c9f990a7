#!/usr/bin/env python3
"""A test host for parameter (client 1) and signal (client 4) requests, written from the wire
description (socket, struct).

Usage: host_data_protocol_test.py RECV_PORT SEND_PORT

The target has 16 parameter values 0..15, model signal 2 with elements 10.5..13.5 and a
parameter-receive block of 3 values. Exit status 0 when every row passed.
"""
import socket
import struct
import sys
import time

HOST = "127.0.0.1"
RECV_PORT, SEND_PORT = int(sys.argv[1]), int(sys.argv[2])
REPLY_HEADER = struct.Struct("<hhIbhhhqhhiii")  # 39 bytes
PARAMS_CLIENT, SIGNALS_CLIENT = 1, 4          # request clients
PARAMS_REPLY, SIGNALS_REPLY = 2, 4            # reply clients

failures = []


def param_set(entries, values, n=None, v=None, cut=None):
    n = len(entries) if n is None else n
    v = len(values) if v is None else v
    body = struct.pack("<Hiiii", 49, 1, n, v, 0) + b"\0" * 12
    body += b"".join(struct.pack("<i", p) for p, _ in entries)
    body += b"".join(struct.pack("<I", c) for _, c in entries)
    body += b"".join(struct.pack("<d", x) for x in values)
    return body[:cut] if cut is not None else body


def param_get(page):
    return struct.pack("<Hiiii", 50, 1, 0, 0, page) + b"\0" * 12


def signals(code, entries=b"", n=0, size_word=None):
    sw = n * 16 + 4 if size_word is None else size_word
    return struct.pack("<HHHH", code, 0, n, sw) + entries


class Host:
    def __init__(self):
        self.req = socket.create_connection((HOST, RECV_PORT), timeout=10)
        self.rep = socket.create_connection((HOST, SEND_PORT), timeout=10)
        self.buf = b""

    def send(self, client, body):
        self.req.sendall(struct.pack("<ii", client, len(body)) + body)
        self.req.settimeout(5)
        ack = self.req.recv(1)
        # The acknowledgement is the length of the target's last read (a long request may be
        # read in pieces).
        if not ack or (len(body) < 4096 and ack[0] != len(body) & 0xFF):
            failures.append("acknowledgement %r for %d bytes" % (ack, len(body)))

    def reply(self, client, timeout=3.0):
        """The next whole reply of `client` (slices joined), or None."""
        deadline = time.monotonic() + timeout
        slices = []
        while True:
            while len(self.buf) >= 39:
                total = struct.unpack_from("<i", self.buf, 35)[0]
                if len(self.buf) < total:
                    break
                msg, self.buf = self.buf[:total], self.buf[total:]
                self.rep.sendall(bytes([total & 0xFF]))
                f = REPLY_HEADER.unpack_from(msg, 0)
                if f[1] != client:
                    continue
                slices.append(msg)
                if f[3]:
                    raw = slices[0][:39] + b"".join(m[39:] for m in slices)
                    first = REPLY_HEADER.unpack_from(raw, 0)
                    return dict(code=first[4], status=first[6], nb=first[9], msg_len=first[10], raw=raw)
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.rep.settimeout(left)
            try:
                chunk = self.rep.recv(1 << 16)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buf += chunk


host = Host()


def expect(name, client, code, status=0):
    r = host.reply(client)
    if r is None:
        failures.append("%s: no reply" % name)
    elif (r["code"], r["status"]) != (code, status):
        failures.append("%s: reply %d status %d, want %d status %d" % (name, r["code"], r["status"], code, status))
    return r


def values(r, count_offset, first, size, count):
    if r is None:
        return None
    n = struct.unpack_from("<H", r["raw"], count_offset)[0]
    if n != count:
        failures.append("count %d, want %d" % (n, count))
        return None
    return [struct.unpack_from("<d", r["raw"], first + size * i + size - 8)[0] for i in range(n)]


def param_values():
    host.send(PARAMS_CLIENT, param_get(0))
    return values(expect("read parameters", PARAMS_REPLY, 50), 39, 47, 16, 16)


# A set request: applied between steps, then reported.
host.send(PARAMS_CLIENT, param_set([(3, 1), (8, 2)], [-2.0, 80.0, 90.0]))
r = expect("set two entries", PARAMS_REPLY, 49)
if r and b"Successfully updated model parameters" not in r["raw"]:
    failures.append("set two entries: no success text")
got = param_values()
want = [float(i) for i in range(16)]
want[3], want[8], want[9] = -2.0, 80.0, 90.0
if got != want:
    failures.append("parameters after the set: %r" % got)

# Malformed set requests: refused with status 22, nothing written.
MALFORMED = [
    ("header only", param_set([], [], cut=20)),
    ("negative entry count", param_set([(1, 1)], [1.0], n=-1)),
    ("counts beyond the data", param_set([(1, 1)], [1.0], v=2)),
    ("counts beyond the record", param_set([(1, 1)], [1.0], v=1 << 20)),
    ("more values used than carried", param_set([(1, 5)], [1.0, 2.0])),
    ("negative position", param_set([(-1, 1)], [1.0])),
    ("outside the parameters", param_set([(15, 2)], [1.0, 2.0])),
]
for name, body in MALFORMED:
    host.send(PARAMS_CLIENT, body)
    expect(name, PARAMS_REPLY, 49, 22)
if param_values() != want:
    failures.append("parameters changed by a refused request")

# Signals: model signals, the receive block written and read back, malformed reads.
host.send(SIGNALS_CLIENT, signals(57, struct.pack("<iiii", 2, 1, 2, 9), 2))
if values(expect("model signals", SIGNALS_REPLY, 57), 39, 41, 8, 2) != [11.5, 0.0]:
    failures.append("model signals: wrong values")
host.send(SIGNALS_CLIENT, signals(53, struct.pack("<iid", 0, 1, 7.25), 1))
host.send(SIGNALS_CLIENT, signals(54))
if values(expect("block values", SIGNALS_REPLY, 54), 39, 41, 8, 3) != [0.0, 7.25, 0.0]:
    failures.append("block values: wrong values")
host.send(SIGNALS_CLIENT, signals(57, struct.pack("<ii", 2, 0), 5))       # 5 announced, 1 sent
host.send(SIGNALS_CLIENT, signals(57, b"\0" * 8 * 9000, 9000, 0))        # beyond the reply
host.send(SIGNALS_CLIENT, signals(53, struct.pack("<iid", 0, 0, 1.0), 1, 35))  # size word wrong
host.send(SIGNALS_CLIENT, b"\x39")                                         # no entry count
host.send(SIGNALS_CLIENT, signals(55))
r = expect("count after the refusals", SIGNALS_REPLY, 55)
if r and struct.unpack_from("<H", r["raw"], 39)[0] != 3:
    failures.append("count after the refusals: not 3")

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("host data protocol rows passed")
sys.exit(0)
