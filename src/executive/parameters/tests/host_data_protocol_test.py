#!/usr/bin/env python3
"""A test host for parameter (client 1) and signal (client 4) requests, written from the wire
description (socket, struct).

Usage: host_data_protocol_test.py RECV_PORT SEND_PORT

The target has 16 parameter values 0..15, model signal 2 with elements 10.5..13.5 and a
parameter-receive block of 3 values. Exit status 0 when every row passed.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "platform", "controller"))
from tavo_host_wire import Connection, request  # noqa: E402

RECV_PORT, SEND_PORT = int(sys.argv[1]), int(sys.argv[2])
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


host = Connection(RECV_PORT, SEND_PORT, fail=failures.append)


def send(client, body):
    host.send(request(client, body))


def expect(name, client, code, status=0):
    r = host.reply(client, timeout=3.0)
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
    send(PARAMS_CLIENT, param_get(0))
    return values(expect("read parameters", PARAMS_REPLY, 50), 39, 47, 16, 16)


# A set request: applied between steps, then reported.
send(PARAMS_CLIENT, param_set([(3, 1), (8, 2)], [-2.0, 80.0, 90.0]))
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
    send(PARAMS_CLIENT, body)
    expect(name, PARAMS_REPLY, 49, 22)
if param_values() != want:
    failures.append("parameters changed by a refused request")

# A request without entries changes nothing and is answered.
send(PARAMS_CLIENT, param_set([], []))
expect("no entries", PARAMS_REPLY, 49, 0)
if param_values() != want:
    failures.append("parameters changed by a request without entries")

# Signals: model signals, the receive block written and read back, malformed reads.
send(SIGNALS_CLIENT, signals(57, struct.pack("<iiii", 2, 1, 2, 3), 2))
if values(expect("model signals", SIGNALS_REPLY, 57), 39, 41, 8, 2) != [11.5, 13.5]:
    failures.append("model signals: wrong values")
# A signal that does not exist refuses the read: no value, the signal named.
send(SIGNALS_CLIENT, signals(57, struct.pack("<iiii", 2, 1, 2, 9), 2))
r = expect("a signal that does not exist", SIGNALS_REPLY, 57, 22)
if r and (struct.unpack_from("<H", r["raw"], 39)[0] != 0 or b"signal 2 element 9 does not exist" not in r["raw"][49:]):
    failures.append("a signal that does not exist: %r" % r["raw"][39:])
send(SIGNALS_CLIENT, signals(53, struct.pack("<iid", 0, 1, 7.25), 1))
send(SIGNALS_CLIENT, signals(54))
if values(expect("block values", SIGNALS_REPLY, 54), 39, 41, 8, 3) != [0.0, 7.25, 0.0]:
    failures.append("block values: wrong values")
# Malformed reads are answered with their refusal; a write has no reply.
send(SIGNALS_CLIENT, signals(57, struct.pack("<ii", 2, 0), 5))       # 5 announced, 1 sent
expect("5 announced, 1 sent", SIGNALS_REPLY, 57, 22)
send(SIGNALS_CLIENT, signals(57, b"\0" * 8 * 9000, 9000, 0))        # beyond the reply
expect("beyond the reply", SIGNALS_REPLY, 57, 22)
send(SIGNALS_CLIENT, signals(53, struct.pack("<iid", 0, 0, 1.0), 1, 35))  # size word wrong
send(SIGNALS_CLIENT, b"\x39")                                         # no entry count
send(SIGNALS_CLIENT, signals(55))
r = expect("count after the refusals", SIGNALS_REPLY, 55)
if r and struct.unpack_from("<H", r["raw"], 39)[0] != 3:
    failures.append("count after the refusals: not 3")

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("host data protocol rows passed")
sys.exit(0)
