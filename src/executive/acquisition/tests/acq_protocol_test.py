#!/usr/bin/env python3
"""A test host for acquisition (probe-control requests of host client 3, frames of client 6),
written from the wire description with socket and struct; MAT files are read with scipy.

Usage: acq_protocol_test.py host RECV_PORT SEND_PORT MODEL_DIR NODE
       acq_protocol_test.py check MAT_FILE VARIABLE DECIMATION

The target steps every millisecond with signals k and 2k at step k; host group 1 (index 0) has
two fixed signals, memory for 20 samples and a trigger "k at or above 300". Exit status 0 when
every row passed; the failures are printed otherwise.
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "platform", "controller"))
from tavo_host_wire import Connection, request  # noqa: E402

failures = []


def fail(what):
    failures.append(what)


def probe(group, records, count=None, sync=0, wait=0, master_only=0, cut=None):
    body = struct.pack("<IIIII", group, len(records) if count is None else count, wait, sync, master_only)
    body += b"".join(records)
    if cut is not None:
        body = body[:cut]
    return request(3, body)


def rec_int(code, value, second=None):
    if second is None:
        return struct.pack("<Ii", code, value).ljust(24, b"\0")
    return struct.pack("<Iii", code, value, second).ljust(28, b"\0")


def rec_ready():
    return struct.pack("<I", 45).ljust(22, b"\0")


def rec_file(enable, limit, name, var):
    r = struct.pack("<IBI", 46, enable, limit) + name.encode().ljust(260, b"\0")[:260] + b"\0"
    return (r + var.encode().ljust(48, b"\0"))[:318]


def rec_trigger(level, kind, node, signal=0, offset=0):
    r = struct.pack("<IBdiihIIIIII", 47, 1, level, offset, kind, 0, signal, 0, 0, 0, node, 0xFFFFFFFF)
    return r.ljust(63, b"\0")


def rec_list(n, m):
    return struct.pack("<IHxxI", 41, n, m).ljust(28 + 8 * (n + m), b"\0")


class Host(Connection):
    # Any acknowledgement byte does.
    def __init__(self, recv_port, send_port):
        super().__init__(recv_port, send_port, fail=fail, whole_below=0)

    def pump(self, seconds):
        """Takes (and acknowledges) what the target sends for a while: a host that stops reading
        holds the target's send side."""
        for _ in self.messages(seconds):
            pass

    def frame(self, timeout=10.0):
        """The next acquisition frame of group 1 (client 6), parsed; None when none came."""
        stream = b""
        expected = None
        for fields, msg in self.messages(timeout):
            if fields[1] != 6:
                continue
            if fields[4] != 62:
                fail("group message with command %d" % fields[4])
            stream += msg[39:]
            if expected is None and len(stream) >= 7:
                expected = struct.unpack_from("<I", stream, 2)[0] + 7
            if expected is not None and len(stream) >= expected:
                if len(stream) != expected:
                    fail("frame of %d bytes, want %d" % (len(stream), expected))
                skip, nfix, ndyn, nids, ts = struct.unpack_from("<iHHHd", stream, 7)
                start = 7 + 26 + 8 * nids
                values = struct.unpack_from("<%dd" % ((len(stream) - start) // 8), stream, start)
                width = nfix + ndyn
                samples = [values[i:i + width] for i in range(0, len(values), width)]
                return dict(skip=skip, nfix=nfix, ts=ts, samples=samples)
        return None


def check_frame(name, f, skip, count, minimum):
    if f is None:
        fail("%s: no frame" % name)
        return
    if f["skip"] != skip or f["nfix"] != 2 or len(f["samples"]) != count:
        fail("%s: skip %d, %d signals, %d samples; want %d, 2, %d" % (name, f["skip"], f["nfix"], len(f["samples"]), skip, count))
        return
    k = [s[0] for s in f["samples"]]
    if any(s[1] != 2 * s[0] for s in f["samples"]):
        fail("%s: second signal is not twice the first: %r" % (name, f["samples"][:4]))
    if any(b - a != skip for a, b in zip(k, k[1:])):
        fail("%s: steps between samples %r, want %d" % (name, [b - a for a, b in zip(k, k[1:])][:8], skip))
    if k[0] < minimum:
        fail("%s: first sample at step %d, before the trigger at %d" % (name, k[0], minimum))
    if f["ts"] != k[0]:
        fail("%s: frame time stamp %r, first sample at step %r" % (name, f["ts"], k[0]))


def load_mat(path, var):
    import scipy.io
    return scipy.io.loadmat(path)[var]


def check_mat(name, path, var, skip, minimum=0, min_columns=20, last=None):
    with open(path, "rb") as f:
        head = f.read(20 + len(var) + 1)
    kind, rows, cols, imag, namelen = struct.unpack_from("<iiiii", head, 0)
    if (kind, rows, imag, namelen) != (0, 3, 0, len(var) + 1) or head[20:] != var.encode() + b"\0":
        fail("%s: header %r" % (name, head))
    m = load_mat(path, var)
    if m.shape[0] != 3 or m.shape[1] < min_columns or m.shape[1] != cols:
        fail("%s: matrix %r (header columns %d)" % (name, m.shape, cols))
        return
    t, k, k2 = m[0], m[1], m[2]
    if any(abs(a - 0.001 * b) > 1e-9 for a, b in zip(t, k)):
        fail("%s: time row is not the sample's model time" % name)
    if any(b != 2 * a for a, b in zip(k, k2)):
        fail("%s: third row is not twice the second" % name)
    steps = set(int(b - a) for a, b in zip(k, k[1:]))
    if steps != {skip}:
        fail("%s: steps between columns %r, want %d" % (name, sorted(steps), skip))
    if k[0] < minimum or (minimum and k[0] > minimum + skip):
        fail("%s: first column at step %d, trigger at %d" % (name, k[0], minimum))
    if last is not None and (k[-1] != last or abs(t[-1] - 0.001 * last) > 1e-9):
        fail("%s: last column at step %d (time %r), the last step was %d" % (name, k[-1], t[-1], last))


def run_host(recv_port, send_port, model_dir, node):
    host = Host(recv_port, send_port)
    # Malformed requests: each is refused whole and consumed; none changes the group.
    host.send(request(3, struct.pack("<II", 0, 1)))                             # shorter than the header
    host.send(probe(30, [rec_int(34, 5)]))                                       # no such group
    host.send(probe(0, [rec_int(34, 7)], count=2))                               # fewer records than counted
    host.send(probe(0, [rec_int(34, 7)], cut=30))                                # a record cut short
    host.send(probe(0, [rec_int(34, 7), rec_list(1000, 0)]))                     # list beyond the capacity
    host.send(probe(0, [rec_int(34, 7), struct.pack("<I", 99).ljust(24, b"\0")]))  # unknown command
    host.send(probe(24, [rec_list(1, 0)]))                                       # list for the monitoring group
    host.send(probe(0, [rec_file(1, 0, "../escape.mat", "x")]))                  # outside the model folder
    host.send(probe(0, [rec_file(1, 0, "/etc/escape.mat", "x")]))
    # A synchronised command: applied at the group's synchronisation point, then answered once.
    host.send(probe(0, [rec_int(40, 1, 0)], sync=1, wait=1))
    answer = host.reply(1, code=40)
    if answer is None:
        fail("no answer to the synchronised command")
    elif struct.unpack_from("<h", answer["raw"], 39)[0] != 0 or answer["status"] != 0:
        fail("synchronised command answered for group %d, status %d" % (struct.unpack_from("<h", answer["raw"], 39)[0],
                                                                     answer["status"]))
    # The monitoring description (group 25's first command 48): without a logger, all zeros.
    host.send(probe(24, [struct.pack("<I", 48)]))
    r = host.reply(1, code=48)
    desc = r["raw"] if r else None
    if desc is None or len(desc) != 332 or any(desc[39:]):
        fail("monitoring description: %r" % (desc[39:60] if desc else None))
    # The registration's configuration: every step, 20 samples, from the trigger on.
    host.send(probe(0, [rec_ready()]))
    check_frame("first frame", host.frame(), 1, 20, 300)
    # A new decimation and frame size, applied at the group's next safe point.
    host.send(probe(0, [rec_int(34, 2), rec_int(35, 10), rec_int(36, 10)]))
    f = None
    for _ in range(6):
        host.send(probe(0, [rec_ready()]))
        f = host.frame()
        if f is None or f["skip"] == 2:
            break
    check_frame("decimated frame", f, 2, 10, 300)
    # The host's trigger (at or above a constant level ahead of the model), then writing to a file.
    level = (f["samples"][-1][0] if f else 0) + 400
    host.send(probe(0, [rec_trigger(level, 3, node)]))
    host.pump(0.05)
    host.send(probe(0, [rec_file(1, 0, "trig.mat", "trig")]))
    path = os.path.join(model_dir, "trig.mat")
    host.pump(0.9)
    host.send(probe(0, [rec_file(0, 0, "", "")]))
    deadline = time.monotonic() + 10
    cols = 0
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as fh:
                cols = struct.unpack_from("<i", fh.read(12), 8)[0]
        except (OSError, struct.error):
            cols = 0
        if cols > 0:
            break
        host.pump(0.05)
    if cols <= 0:
        fail("trig.mat was not closed with its column count")
    else:
        check_mat("trig.mat", path, "trig", 2, minimum=level)
    if os.path.exists(os.path.join(model_dir, "..", "escape.mat")) or os.path.exists("/etc/escape.mat"):
        fail("a host file name left the model folder")
    # Back to the host: frames again.
    host.send(probe(0, [rec_ready()]))
    f = host.frame()
    check_frame("frame after the file", f, 2, 10, level)


def main():
    if sys.argv[1] == "host":
        run_host(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
    else:
        check_mat(os.path.basename(sys.argv[2]), sys.argv[2], sys.argv[3], int(sys.argv[4]), min_columns=50,
                  last=int(sys.argv[5]) if len(sys.argv) > 5 else None)
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
