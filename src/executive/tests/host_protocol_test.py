#!/usr/bin/env python3
"""A test host for the host channel, written from the wire description alone (socket, struct).

Usage: host_protocol_test.py RECV_PORT SEND_PORT

Connects to the model process's request port and then to its reply port, and plays a table of
requests, valid and malformed, each with the reply the host must get. Exit status 0 when every
row passed; the failures are printed otherwise.
"""
import math
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "controller"))
from tavo_host_wire import CLOSED, REPLY_HEADER, Connection, request  # noqa: E402

RECV_PORT, SEND_PORT = int(sys.argv[1]), int(sys.argv[2])

SYSTEM_REPLY = struct.Struct("<bbbiHH")  # 11 bytes
assert SYSTEM_REPLY.size == 11

PRINT, PATH, FILE_OPENED, FILE_CLOSED = 5, 29, 30, 33


def system_command(code, nb_subsys=1, args=b"", length=4104):
    data = struct.pack("<IBH", 4104, code, nb_subsys) + args
    data = data + b"\0" * (4104 - len(data))
    return data[:length]


def start_params(step=0.0, stop=0.0, pause=0.0):
    return struct.pack("<fdd", step, stop, pause)


def decode(msg):
    (version, client, packet, last, code, inst, status, model, logical, nb, msg_len, cycle, total) = \
        REPLY_HEADER.unpack_from(msg, 0)
    text = b""
    state = None
    if client == 0 and len(msg) >= 50:
        _, _, _, _, state, _ = SYSTEM_REPLY.unpack_from(msg, 39)
        text = msg[50:50 + max(msg_len, 0)].rstrip(b"\0")
    return dict(version=version, client=client, code=code, inst=inst, status=status, nb=nb,
                text=text.decode(errors="replace"), state=state, total=total, last=last)


failures = []
# Every request here is read at once, the system commands of 4104 bytes too: each acknowledgement
# is the low byte of the data length.
host = Connection(RECV_PORT, SEND_PORT, fail=failures.append, whole_below=None, nodelay=True)


def expect_reply(name, code, status=0, inst=0, nb=None, state=None, timeout=5.0):
    """Waits for the system reply `code` (prints and unsolicited notifications are skipped)."""
    deadline = time.monotonic() + timeout
    while True:
        msg = host.next_message(deadline)
        if msg is None or msg == CLOSED:
            failures.append("%s: no reply %d (%s)" % (name, code, msg))
            return None
        r = decode(msg)
        if r["version"] != 39:
            failures.append("%s: version %d" % (name, r["version"]))
        if r["client"] == 0 and r["code"] == code and r["inst"] == inst:
            if r["status"] != status:
                failures.append("%s: status %d, want %d" % (name, r["status"], status))
            if nb is not None and r["nb"] != nb:
                failures.append("%s: nbSubsys %d, want %d" % (name, r["nb"], nb))
            if state is not None and r["state"] != state:
                failures.append("%s: state %d, want %d" % (name, r["state"], state))
            return r


def expect_print(name, part, timeout=5.0):
    deadline = time.monotonic() + timeout
    while True:
        msg = host.next_message(deadline)
        if msg is None or msg == CLOSED:
            failures.append("%s: no print containing %r" % (name, part))
            return
        r = decode(msg)
        if r["client"] == 0 and r["code"] == PRINT and part in r["text"]:
            return


def expect_closed(name, timeout=5.0):
    """Both connections are closed by the target."""
    if host.ack(timeout) != CLOSED:
        failures.append("%s: request connection not closed" % name)
    deadline = time.monotonic() + timeout
    while True:
        msg = host.next_message(deadline)
        if msg == CLOSED:
            return
        if msg is None:
            failures.append("%s: reply connection not closed" % name)
            return


def reconnect(name):
    host.close()
    host.connect()
    expect_reply(name + " (path notification)", PATH, inst=-1, nb=1)


# (name, client, data, expectation); expectation is ("reply", code, status[, state]) for a system
# reply, ("print", text) for a system print, or ("both", text, code, status).
TABLE = [
    # Valid system commands: the model runs.
    ("feedback request", 0, system_command(16, 3), ("reply", 16, 0, None, 3)),
    ("model information while running", 0, system_command(17), ("reply", 17, 0, 8)),
    ("pause while running", 0, system_command(7, 2), ("reply", 7, 0, None, 2)),
    ("model information while paused", 0, system_command(17), ("reply", 17, 0, 7)),
    ("pause while paused", 0, system_command(7), ("both", "PAUSE command ignored. Model is already paused.", 7, 0)),
    ("single step", 0, system_command(10), ("reply", 10, 0)),
    ("step size 2 ms", 0, system_command(8, 1, start_params(0.002)), ("reply", 8, 0)),
    ("step size 20 us", 0, system_command(8, 1, start_params(0.00002)), ("reply", 8, 0)),
    ("time information", 0, system_command(32, 1, struct.pack("<dd", 0.0, 5.0)), ("reply", 32, 0)),
    ("execute while paused", 0, system_command(9, 1, start_params(0.0, 100.0, 0.0)), ("reply", 9, 0)),
    ("execute while running", 0, system_command(9, 1, start_params()),
     ("both", "CONTINUE command ignored. Model is not paused.", 9, 0)),
    ("single step while running", 0, system_command(10),
     ("both", "SINGLE_STEP command ignored. Model is not paused.", 10, 0)),
    ("trim", 0, system_command(11), ("both", "TRIM command ignored", 11, 0)),
    ("unknown command 99", 0, system_command(99), ("both", "Invalid system control command received: 99", 99, 0)),
    ("short data (header only)", 0, system_command(16, 1, b"", 7), ("reply", 16, 0)),
    # Malformed or refused requests: each refused and consumed; the next row proves the ring moves.
    ("step size 0", 0, system_command(8, 1, start_params(0.0)), ("reply", 8, 22)),
    ("step size negative", 0, system_command(8, 1, start_params(-0.001)), ("reply", 8, 22)),
    ("step size NaN", 0, system_command(8, 1, start_params(math.nan)), ("reply", 8, 22)),
    ("step size infinite", 0, system_command(8, 1, start_params(math.inf)), ("reply", 8, 22)),
    ("step size 1e9 s", 0, system_command(8, 1, start_params(1e9)), ("reply", 8, 22)),
    ("step size 5 s", 0, system_command(8, 1, start_params(5.0)), ("reply", 8, 22)),
    ("step size 0.1 us", 0, system_command(8, 1, start_params(1e-7)), ("reply", 8, 22)),
    ("step size request cut before the step", 0, system_command(8, 1, start_params(0.001), 10), ("reply", 8, 22)),
    ("execute request cut before the times", 0, system_command(9, 1, start_params(), 20), ("reply", 9, 22)),
    ("time information cut short", 0, system_command(32, 1, b"\0" * 16, 15), ("reply", 32, 22)),
    ("system request of 5 bytes", 0, system_command(16, 1, b"", 5), ("reply", 16, 22)),
    ("system request of 1 byte", 0, b"\x07", ("reply", 0, 22)),
    ("client id 7", 7, b"\x00" * 16, ("print", "handleReq: received invalid client id 7.")),
    ("client id -1", -1, b"\x00" * 16, ("print", "handleReq: received invalid client id -1.")),
    ("client without handler", 1, b"\x00" * 64, ("print", "handleReq: client 1 handler not initialized")),
    ("blob client without handler", 5, b"\x01" * 300, ("print", "handleReq: client 5 handler not initialized")),
    ("after the refusals", 0, system_command(16), ("reply", 16, 0)),
]


def run_table():
    for name, client, data, exp in TABLE:
        host.send(request(client, data), name)
        if exp[0] == "reply":
            code, status = exp[1], exp[2]
            state = exp[3] if len(exp) > 3 else None
            nb = exp[4] if len(exp) > 4 else None
            expect_reply(name, code, status, state=state, nb=nb)
        elif exp[0] == "print":
            expect_print(name, exp[1])
        elif exp[0] == "both":
            expect_print(name, exp[1])
            expect_reply(name, exp[2], exp[3])


def run_connection_rows():
    # A request without data is acknowledged with 0 and refused.
    host.send(request(0, b"", 0), "request without data")
    expect_print("request without data", "Request without data from host refused")

    # A request cut by a lost connection never continues on the next one.
    partial = request(0, system_command(7))
    host.write(partial[:8 + 100])
    time.sleep(0.2)
    reconnect("after a cut request")
    host.send(request(0, system_command(16)), "first request of the new connection")
    expect_reply("first request of the new connection", 16, 0)

    # Disconnect: acknowledged, then both connections dropped; the host may come back.
    host.send(request(0, system_command(14)), "disconnect")
    expect_closed("disconnect")
    reconnect("after disconnect")
    host.send(request(0, system_command(16)), "feedback after disconnect")
    expect_reply("feedback after disconnect", 16, 0)

    # Impossible data lengths lose the framing: the target closes the connections.
    for bad in (-1, 131066, 1 << 30):
        host.write(request(0, b"\0" * 16, bad))
        expect_closed("data length %d" % bad)
        reconnect("after data length %d" % bad)

    # Silence: requests keep the connection alive; the model is still controllable.
    host.send(request(0, system_command(16)), "still alive")
    expect_reply("still alive", 16, 0)

    # Reset ends the receive side after its request; its feedback still arrives.
    host.send(request(0, system_command(13)), "reset")
    expect_reply("reset", 13, 0)


run_table()
run_connection_rows()
host.close()

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("all %d table rows and the connection rows passed" % len(TABLE))
sys.exit(0)
