#!/usr/bin/env python3
"""A test host for blob requests (host client 5), written from the wire description (socket, struct).

Usage: blobs_protocol_test.py RECV_PORT SEND_PORT

The target has the blob ids "echo" (keeps a pushed blob, gives it back on a pull) and
"STATIC_ACQ_INFO". Exit status 0 when every row passed; the failures are printed otherwise.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "platform", "controller"))
from tavo_host_wire import Connection, request  # noqa: E402

RECV_PORT, SEND_PORT = int(sys.argv[1]), int(sys.argv[2])
PUSH, PULL, COUNT, LIST = 58, 59, 60, 61

failures = []


def blob_request(cmd, blob_id=b"", data=b"", nb=1, sync_only=0, size=None, cut=None):
    body = struct.pack("<HiB", cmd, nb, sync_only) + blob_id.ljust(256, b"\0")[:256]
    body += struct.pack("<I", len(data) if size is None else size) + data
    if cut is not None:
        body = body[:cut]
    return request(5, body)


def expect(name, host, code, status, total=None, nb=None, text=None):
    # System prints and notifications are passed over; each slice must carry its number.
    r = host.reply(5, numbered=True)
    if r is None:
        failures.append("%s: no blob reply" % name)
        return None
    if (r["code"], r["status"]) != (code, status):
        failures.append("%s: reply %d status %d, want %d status %d" % (name, r["code"], r["status"], code, status))
    if total is not None and r["total"] != total:
        failures.append("%s: total length %d, want %d" % (name, r["total"], total))
    if nb is not None and r["nb"] != nb:
        failures.append("%s: partition count %d, want %d" % (name, r["nb"], nb))
    if text is not None:
        got = r["raw"][40:40 + r["msg_len"]].rstrip(b"\0").decode(errors="replace")
        if text not in got:
            failures.append("%s: text %r, want %r" % (name, got, text))
    return r


host = Connection(RECV_PORT, SEND_PORT, fail=failures.append)

host.send(blob_request(COUNT))
r = expect("identifier count", host, COUNT, 0, total=299, nb=1)
if r and struct.unpack_from("<I", r["raw"], 39)[0] != 2:
    failures.append("identifier count: not 2")

host.send(request(5, struct.pack("<H", LIST)))
r = expect("identifier list (command only)", host, LIST, 0, total=2 * 256 + 43)
if r:
    ids = [r["raw"][43 + 256 * i:43 + 256 * (i + 1)].split(b"\0")[0] for i in range(2)]
    if ids != [b"echo", b"STATIC_ACQ_INFO"]:
        failures.append("identifier list: %r" % ids)

blob = bytes((i * 13) & 0xFF for i in range(65536))
host.send(blob_request(PUSH, b"echo", blob, nb=1))
expect("push of 65536 bytes", host, PUSH, 0, total=40, nb=1)
host.send(blob_request(PULL, b"echo", nb=1))
r = expect("pull of 65536 bytes", host, PULL, 0, total=65536 + 43, nb=1)
if r and (struct.unpack_from("<I", r["raw"], 39)[0] != 65536 or r["raw"][43:] != blob):
    failures.append("pull of 65536 bytes: not the pushed blob")

# Malformed requests: each refused with a reply and consumed; the held blob is untouched.
MALFORMED = [
    ("push larger than 65536", blob_request(PUSH, b"echo", b"z" * 65537)),
    ("push size beyond its data", blob_request(PUSH, b"echo", b"z" * 100, size=101)),
    ("push size field 4 GiB", blob_request(PUSH, b"echo", b"z" * 100, size=0xFFFFFFFF)),
    ("push cut in its header", blob_request(PUSH, b"echo", b"z" * 10, cut=120)),
    ("pull cut in its id", blob_request(PULL, b"echo", cut=50)),
]
for name, raw in MALFORMED:
    host.send(raw)
    expect(name, host, struct.unpack_from("<H", raw, 8)[0], 22)

host.send(blob_request(PUSH, b"nobody", b"abc", nb=1))
expect("push to an unknown id", host, PUSH, 2, total=81, text="No function registered for this blob id.")
host.send(blob_request(PULL, b"echo", nb=1))
r = expect("pull after the refusals", host, PULL, 0, total=65536 + 43)
if r and r["raw"][43:] != blob:
    failures.append("pull after the refusals: the blob changed")

host.send(blob_request(PUSH, b"echo", b"", nb=1))
expect("push of an empty blob", host, PUSH, 0, total=40)
host.send(blob_request(PULL, b"echo", nb=1))
expect("pull of an empty blob", host, PULL, 2, total=98,
       text="The registered callback function did not return any blob.")

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("blob protocol rows passed")
sys.exit(0)
