#!/usr/bin/env python3
"""Host data services in a running model process, seen from an independent host (socket, struct;
MAT files read with scipy of the system's Python): the file-writer groups' MAT files of a partition
that ran to its stop time, and a blob pull and a parameter change carried through the status
exchange of a running partition.

Usage: host_services_process_test.py SCENARIO --model PATH --console PATH --watchdog PATH
"""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import model_process_test as mp  # noqa: E402
from tavo_host_wire import Connection, request  # noqa: E402

check = mp.check
READ_MAT = """
import json, sys, scipy.io
m = scipy.io.loadmat(sys.argv[1])[sys.argv[2]]
print(json.dumps(m.tolist()))
"""


def read_mat(path, var):
    r = subprocess.run(["/usr/bin/python3", "-c", READ_MAT, path, var], capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "scipy could not read %s: %s" % (path, r.stderr))
    return json.loads(r.stdout)


def check_columns(name, t, values, steps, skip):
    """Every `skip`-th step of the `steps` a run took is one column: time k * step, value k."""
    want = list(range(0, steps, skip))
    check(len(t) == len(want), "%s holds %d columns, the run took %d samples" % (name, len(t), len(want)))
    check(all(b > a for a, b in zip(t, t[1:])), "%s: time row not strictly increasing" % name)
    check(abs(t[-1] - 0.001 * want[-1]) < 1e-9, "%s: last time %r, last sample at step %d" % (name, t[-1], want[-1]))
    check(values == want, "%s: values are not the steps sampled: %r ... %r" % (name, values[:5], values[-5:]))
    check(all(abs(a - 0.001 * b) < 1e-9 for a, b in zip(t, values)), "%s: time row is not the steps' time" % name)


def check_mat_run(run, stop):
    """One run to `stop`: every sample taken is in each file, the last, unfinished packet's too."""
    run.start(extra_env={"MODEL_STOP_TIME": stop})
    rc = run.wait_exit()
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    steps = run.progress()["steps"]
    for name in ("V_LD_mag.mat", "P_11.mat", "W_1000.mat"):
        mode = os.stat(os.path.join(run.dir, name)).st_mode
        check(mode & 0o007 == 0, "%s is open to other users (%o)" % (name, mode))
    t, out, state = read_mat(os.path.join(run.dir, "V_LD_mag.mat"), "V_LD_mag")
    check(out == state, "output and state differ at the acquisition point")
    check_columns("V_LD_mag.mat", t, out, steps, 1)
    t2, state2 = read_mat(os.path.join(run.dir, "P_11.mat"), "P_11")
    check_columns("P_11.mat", t2, state2, steps, 2)
    t3, state3 = read_mat(os.path.join(run.dir, "W_1000.mat"), "W_1000")
    check_columns("W_1000.mat", t3, state3, steps, 1)


def s_file_writer_mat_files(run):
    # Packets of 50 (group 26), 20 of every second step (27) and 1000 (28): 150 steps fill no
    # packet of 1000, 1100 steps one and a tenth; 300 and 150 steps end group 27 mid-packet.
    for stop in ("0.3", "0.15", "1.1"):
        check_mat_run(run, stop)


def connect(run):
    """The host's connections to `run`; a missing acknowledgement raises `Failure` (any byte does)."""
    return Connection(run.recv_port, run.send_port, whole_below=0)


def s_blob_pull_and_parameter_change(run):
    run.start()
    run.wait_steps(20)
    host = connect(run)
    # A blob pull waits for the status exchange to give the go: a reply proves the blob field
    # travelled through the running model's status word.
    body = struct.pack("<HiB", 59, 1, 0) + b"STATIC_ACQ_INFO".ljust(256, b"\0") + struct.pack("<I", 0)
    host.send(request(5, body))
    r = host.reply(5, 59)
    check(r is not None, "no reply to the blob pull")
    status = r["status"]
    size, = struct.unpack_from("<I", r["raw"], 39)
    check(status == 0 and size == 300, "blob pull: status %d, %d bytes; want 0 and 300" % (status, size))
    # A parameter change: received, agreed, applied, then answered by the master.
    body = struct.pack("<Hiiii", 49, 1, 1, 1, 0) + b"\0" * 12 + struct.pack("<iId", 2, 1, 42.0)
    host.send(request(1, body))
    r = host.reply(2, 49)
    check(r is not None, "no feedback to the parameter change")
    status = r["status"]
    check(status == 0 and b"Successfully updated model parameters" in r["raw"], "parameter change: status %d, %r" % (status, r["raw"][39:]))
    check("parameter(s) updated" in run.output(), "the change was not applied:\n" + run.output())
    host.close()
    time.sleep(0.2)
    mp.finish_with_reset(run)


def snapshot_request(command, path, comment=b"", cut=None):
    body = struct.pack("<HHHH", 0, command, 0, 0) + path.encode().ljust(260, b"\0") + comment.ljust(2048, b"\0")
    return body[:cut] if cut is not None else body


def system(code):
    return struct.pack("<iBH", 4104, code, 1).ljust(4104, b"\0")


def s_snapshot_take_and_restore(run):
    run.start()
    run.wait_steps(20)
    host = connect(run)
    # Malformed and refused requests: consumed, the model goes on.
    host.send(request(2, snapshot_request(51, "x", cut=100)))
    host.send(request(2, snapshot_request(51, "../outside")))
    r = host.reply(3, 51)
    check(r is not None and r["status"] == 22, "a path outside the model folder was not refused")
    check(not os.path.exists(os.path.join(run.dir, "..", "outside_2.snap")), "a snapshot left the model folder")
    # A take while running: the step-0 snapshot was number 1, this one is number 2.
    host.send(request(2, snapshot_request(51, "state", b"first")))
    r = host.reply(3, 51)
    check(r is not None and r["status"] == 0 and b"Snapshot successfully taken." in r["raw"],
          "take: %r" % (r["raw"][39:] if r else None))
    path = os.path.join(run.dir, "state_2.snap")
    check(os.path.exists(path), "no snapshot file: %s" % os.listdir(run.dir))
    check(os.stat(path).st_mode & 0o007 == 0, "snapshot file open to other users")
    # A take the disk refuses (its file leads to /dev/full) is answered with the error, not taken.
    os.symlink("/dev/full", os.path.join(run.dir, "full_3.snap"))
    host.send(request(2, snapshot_request(51, "full")))
    r = host.reply(3, 51)
    check(r is not None and r["status"] == 1 and b"Snapshot successfully taken." not in r["raw"],
          "a snapshot the disk refused was answered: %r" % (r["raw"][39:] if r else None))
    check("could not be written: the snapshot is not taken" in run.output(), run.output())
    check("Snapshot taken (full_3.snap)" not in run.output(), "a refused snapshot was said taken:\n" + run.output())
    # A restore runs while paused.
    host.send(request(0, system(7)))
    time.sleep(0.3)
    host.send(request(2, snapshot_request(52, "state_2.snap")))
    r = host.reply(3, 52)
    check(r is not None and r["status"] == 0 and b"Snapshot successfully restored." in r["raw"],
          "restore: %r" % (r["raw"][39:] if r else None))
    # A damaged file is refused with the failure reply; the model goes on.
    with open(path, "r+b") as f:
        f.truncate(100)
    host.send(request(2, snapshot_request(52, "state_2.snap")))
    r = host.reply(3, 52)
    check(r is not None and r["status"] == 1, "a damaged snapshot was not refused")
    check("Cannot read snapshot file" in run.output() or "not compatible" in run.output(), run.output())
    host.close()
    time.sleep(0.2)
    mp.finish_with_reset(run)


FEEDBACK = 16


def s_stop_with_a_host_that_stopped_reading(run):
    # A host that takes a reply and never acknowledges it holds the send side in its wait for the
    # acknowledgement; a stop signal ends that wait and the close-down at once.
    run.start()
    run.wait_steps(20)
    host = mp.RawHost(run)
    host.connect_requests()
    replies = host.connect_replies()
    time.sleep(0.3)
    host.send_system(FEEDBACK)
    time.sleep(0.5)  # the reply is out and waits for its acknowledgement
    t0 = time.monotonic()
    run.proc.send_signal(signal.SIGTERM)
    rc = run.wait_exit()
    took = time.monotonic() - t0
    for sock in (replies, host.req):
        sock.close()
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    check(took < 3.0, "%.1f s from the stop signal to the end with a host that stopped reading:\n%s"
          % (took, run.output()))


def s_stray_reply_connects_never_take_the_replies(run):
    # Another local process that connects the reply port - and closes at once, or stays - while
    # the host works never takes the host's replies: only a host that reconnected its requests
    # moves them. Any number of such connects costs a few log lines.
    run.start()
    run.wait_steps(20)
    host = mp.RawHost(run)
    host.connect_requests()
    mine = host.connect_replies()
    time.sleep(0.3)
    host.send_system(FEEDBACK)
    check(host.reply_of(mine, FEEDBACK), "no reply before any stray connect:\n" + run.output())
    # Rounds of one stray each (the reply port's queue is short): connect-and-close, or stay.
    for keep in (False, True) * 4:
        stray = socket.create_connection(("127.0.0.1", run.send_port), timeout=5)
        if not keep:
            stray.close()
        time.sleep(0.2)
        host.send_system(FEEDBACK)
        check(host.reply_of(mine, FEEDBACK), "kept %s: the host lost its replies to a stray connect:\n%s"
              % (keep, run.output()))
        if keep:
            check(not host.reply_of(stray, FEEDBACK, 0.2), "a stray connection got the host's reply")
            stray.close()
    # The host that comes back still gets its replies on its new connections.
    for sock in (mine, host.req):
        sock.close()
    time.sleep(0.5)
    host = mp.RawHost(run)
    host.connect_requests()
    fresh = host.connect_replies()
    time.sleep(0.3)
    host.send_system(FEEDBACK)
    check(host.reply_of(fresh, FEEDBACK), "no reply after the host reconnected:\n" + run.output())
    for sock in (fresh, host.req):
        sock.close()
    lines = run.output().count("Reply connection dropped unused")
    check(lines <= 5, "%d log lines for stray connects:\n%s" % (lines, run.output()))
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


def s_lost_data_file_fails_the_run(run):
    # A file-writer file that cannot be written (a full disk: the name points at /dev/full) fails
    # the run: non-zero exit, the file named, the run stopped rather than going on without data.
    os.symlink("/dev/full", os.path.join(run.dir, "P_11.mat"))
    run.start(extra_env={"MODEL_STOP_TIME": "30"})
    rc = run.wait_exit(timeout=25)
    out = run.output()
    check(rc != 0, "exit status %d with a lost data file:\n%s" % (rc, out))
    lost = "Cannot write to %s (No space left on device)" % os.path.join(run.dir, "P_11.mat")
    check(lost in out, "the lost file is not named:\n" + out)
    check(out.count(lost) == 1, "the failure is reported more than once:\n" + out)


RECEIVE_THREAD = (2, 11)  # round-robin, priority 11


def s_receive_thread_sleeps_until_the_host_writes(run):
    # The receive thread blocks on its socket and its stop: waiting for a host, or for the next
    # request of a connected host, it does not wake up by itself; a request is still served, and
    # a stop still ends it at once.
    run.start()
    run.wait_steps(20)
    host = mp.RawHost(run)
    for connected in (False, True):
        if connected:
            host.connect_requests()
            replies = host.connect_replies()
            time.sleep(0.3)
        before = mp.thread_wakeups(run.proc.pid)
        time.sleep(1.0)
        after = mp.thread_wakeups(run.proc.pid)
        check(RECEIVE_THREAD in before and RECEIVE_THREAD in after, "no receive thread among %s" % sorted(after))
        wakes = after[RECEIVE_THREAD] - before[RECEIVE_THREAD]
        check(wakes < 20, "connected %s: the idle receive thread woke %d times in 1 s" % (connected, wakes))
    host.send_system(FEEDBACK)
    check(host.reply_of(replies, FEEDBACK), "no reply:\n" + run.output())
    replies.close()
    host.req.close()
    t0 = time.monotonic()
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())
    check(time.monotonic() - t0 < 3.0, "the stop took %.1f s" % (time.monotonic() - t0))


SCENARIOS = {k[2:]: v for k, v in globals().items() if k.startswith("s_")}


def main():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    opts.model = os.path.abspath(opts.model)
    opts.console = os.path.abspath(opts.console)
    run = mp.Run(opts, opts.scenario)
    try:
        SCENARIOS[opts.scenario](run)
        run.check_clean()
        print("PASS %s" % opts.scenario)
        return 0
    except mp.Failure as e:
        print("FAIL %s: %s" % (opts.scenario, e))
        print("---- model output ----\n" + run.output())
        return 1
    finally:
        run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
