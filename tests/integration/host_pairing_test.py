#!/usr/bin/env python3
"""Host pairing, tried from outside on a real model process: two host processes that connect at
the same instant never get each other's replies (the second is refused and told so, or waits its
turn), and the replies to a host that left with requests queued never reach the next host.

Usage: host_pairing_test.py SCENARIO --model PATH --console PATH --watchdog PATH
"""
import argparse
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_process_test import FEEDBACK, RawHost, Run  # noqa: E402
from tavo_procs import Failure, check  # noqa: E402

# One host, as its own process: at START (a time.time() value) it connects its requests, then its
# replies, asks for a feedback tagged with its number (the reply echoes it), and reports what came
# on its reply connection within a moment.
HOST = r"""
import json, socket, struct, sys, time
recv_port, send_port, tag, start = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
SYSCMD_LEN, HEADER = 4104, 39
time.sleep(max(0.0, start - time.time()))
req = socket.create_connection(("127.0.0.1", recv_port))
rep = socket.create_connection(("127.0.0.1", send_port))
body = struct.pack("<iBH", SYSCMD_LEN, 16, tag).ljust(SYSCMD_LEN, b"\0")
req.sendall(struct.pack("<ii", 0, len(body)) + body)
seen, closed, texts = [], False, []
end = time.time() + 1.2
data = b""
rep.settimeout(0.1)
while time.time() < end:
    try:
        chunk = rep.recv(65536)
    except socket.timeout:
        continue
    except OSError:
        closed = True
        break
    if not chunk:
        closed = True
        break
    data += chunk
    while len(data) >= HEADER:
        total = struct.unpack_from("<i", data, 35)[0]
        if total < HEADER or len(data) < total:
            break
        msg, data = data[:total], data[total:]
        cmd, subsys = struct.unpack_from("<h", msg, 9)[0], struct.unpack_from("<h", msg, 25)[0]
        if cmd == 5:
            texts.append(msg[50:].split(b"\0")[0].decode(errors="replace"))
        else:
            seen.append([cmd, subsys])
        try:
            rep.sendall(bytes([total & 0xFF]))
        except OSError:
            pass
print(json.dumps({"tag": tag, "seen": seen, "closed": closed, "texts": texts}))
"""


def s_simultaneous_hosts(run):
    run.start()
    run.wait_steps(20)
    served = refused = waited = 0
    for trial in range(20):
        start = time.time() + 0.3
        hosts = [subprocess.Popen([sys.executable, "-c", HOST, str(run.recv_port), str(run.send_port), str(tag),
                                   repr(start)], stdout=subprocess.PIPE, text=True) for tag in (1, 2)]
        results = []
        for h in hosts:
            out, _ = h.communicate(timeout=20)
            results.append(json.loads(out))
        for r in results:
            foreign = [s for s in r["seen"] if s[0] == FEEDBACK and s[1] != r["tag"]]
            check(not foreign, "trial %d: host %d got the other host's reply: %s\n%s" % (trial, r["tag"], results,
                                                                                       run.output()))
        got = [r for r in results if [FEEDBACK, r["tag"]] in r["seen"]]
        check(len(got) >= 1, "trial %d: neither host was served: %s\n%s" % (trial, results, run.output()))
        served += len(got)
        for r in results:
            if r in got:
                continue
            if any("this target serves another host" in t for t in r["texts"]):
                check(r["closed"], "trial %d: told it was refused, but its connection stays: %s" % (trial, r))
                refused += 1
            else:
                waited += 1
        time.sleep(0.3)
    print("20 trials: %d served, %d refused and told, %d waiting their turn" % (served, refused, waited))
    check(run.proc.poll() is None, "the model ended:\n" + run.output())
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


def s_replies_of_a_host_that_left_are_dropped(run):
    run.start()
    run.wait_steps(20)
    for burst in (200, 1000):
        leaver = RawHost(run)
        leaver.connect_requests()
        rep = leaver.connect_replies(rcvbuf=4096)
        time.sleep(0.2)
        request = struct.pack("<iBH", RawHost.SYSCMD_LEN, FEEDBACK, 7).ljust(RawHost.SYSCMD_LEN, b"\0")
        framed = struct.pack("<ii", 0, len(request)) + request
        # Every request sent and acknowledged (queued by the target), none of the replies read.
        leaver.req.sendall(framed * burst)
        leaver.req.settimeout(10)
        acked = 0
        while acked < burst:
            try:
                got = leaver.req.recv(burst - acked)
            except ConnectionResetError:
                got = b""
            check(got, "the request connection closed after %d acknowledgements of %d:\n%s"
                  % (acked, burst, run.output()))
            acked += len(got)
        sent = burst
        # It leaves: its requests first; its reply connection, unread, lingers a moment longer.
        leaver.req.close()
        nxt = RawHost(run)
        nxt.connect_requests()
        mine = nxt.connect_replies()
        time.sleep(0.2)
        body = struct.pack("<iBH", RawHost.SYSCMD_LEN, FEEDBACK, 3).ljust(RawHost.SYSCMD_LEN, b"\0")
        nxt.req.sendall(struct.pack("<ii", 0, len(body)) + body)
        foreign, own = 0, 0
        end = time.monotonic() + 3.0
        mine.settimeout(0.2)
        data = b""
        while time.monotonic() < end and own == 0 or time.monotonic() < end - 2.0:
            try:
                chunk = mine.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            data += chunk
            while len(data) >= RawHost.REPLY_HEADER:
                total = struct.unpack_from("<i", data, 35)[0]
                if len(data) < total:
                    break
                msg, data = data[:total], data[total:]
                mine.sendall(bytes([total & 0xFF]))
                if struct.unpack_from("<h", msg, 9)[0] == FEEDBACK:
                    if struct.unpack_from("<h", msg, 25)[0] == 7:
                        foreign += 1
                    else:
                        own += 1
        check(foreign == 0, "burst of %d (%d sent): %d replies of the host that left reached the next host\n%s"
              % (burst, sent, foreign, run.output()))
        check(own == 1, "burst of %d: the next host got %d replies of its own" % (burst, own))
        mine.close()
        rep.close()
        nxt.req.close()
        time.sleep(0.3)
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


def s_console_fails_on_a_silent_target(run):
    # A console with a silence limit whose target stops answering (stopped here) ends by name
    # within the limit, instead of waiting for ever; without the limit it keeps waiting.
    run.start()
    run.wait_steps(20)
    cmd = [run.opts.console, "--recv-port", str(run.recv_port), "--send-port", str(run.send_port),
           "--keepalive", "0.3", "--wait", "-1", "--silence-limit", "1.5", "sleep", "0.5"]
    console = subprocess.Popen(cmd, env=run.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(0.8)
    run.proc.send_signal(signal.SIGSTOP)
    stopped = time.monotonic()
    try:
        out, err = console.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        console.kill()
        out, err = console.communicate()
        raise Failure("the console kept waiting on a silent target:\n%s%s" % (out, err))
    finally:
        run.proc.send_signal(signal.SIGCONT)
    took = time.monotonic() - stopped
    check(console.returncode == 3, "console exit status %d:\n%s%s" % (console.returncode, out, err))
    check("error: nothing received from the target 127.0.0.1 (replies %d) for" % run.send_port in err,
          "no line naming the silent target:\n" + err)
    check(took < 4.0, "the silence was found after %.1f s" % took)
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status:\n" + run.output())


def s_stop_ends_the_wait_for_a_reply_connection(run):
    # A host that connected its requests and never its replies leaves the send side waiting for
    # the reply connection (up to 15 s); a stop request ends that wait at once, and the close-down
    # does not wait for the host either.
    run.start()
    run.wait_steps(20)
    host = RawHost(run)
    host.connect_requests()
    time.sleep(0.5)  # the send side now waits for the reply connection
    asked = time.monotonic()
    run.proc.send_signal(signal.SIGTERM)
    rc = run.wait_exit(timeout=20)
    took = time.monotonic() - asked
    host.req.close()
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    check(took < 3.0, "the stop took %.1f s while the send side waited for the host" % took)


def s_stop_bounds_the_close_down_flush(run):
    # A host that stops reading its replies with a thousand of them still to come: the close-down
    # after a stop request flushes within its short limit, not the 10 s one.
    run.start()
    run.wait_steps(20)
    host = RawHost(run)
    host.connect_requests()
    rep = host.connect_replies(rcvbuf=4096)
    time.sleep(0.3)
    request = struct.pack("<iBH", RawHost.SYSCMD_LEN, FEEDBACK, 1).ljust(RawHost.SYSCMD_LEN, b"\0")
    host.req.sendall((struct.pack("<ii", 0, len(request)) + request) * 1000)
    time.sleep(0.5)
    asked = time.monotonic()
    run.proc.send_signal(signal.SIGTERM)
    rc = run.wait_exit(timeout=30)
    took = time.monotonic() - asked
    rep.close()
    host.req.close()
    check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
    check(took < 4.0, "the close-down after the stop took %.1f s with a host that stopped reading" % took)


SCENARIOS = {k[2:]: v for k, v in globals().items() if k.startswith("s_")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    opts.model = os.path.abspath(opts.model)
    opts.console = os.path.abspath(opts.console)
    run = Run(opts, "hp_" + opts.scenario[:12])
    try:
        SCENARIOS[opts.scenario](run)
        run.check_clean()
        print("PASS %s" % opts.scenario)
        return 0
    except Failure as e:
        print("FAIL %s: %s" % (opts.scenario, e))
        print("---- model output ----\n" + run.output())
        return 1
    finally:
        run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
