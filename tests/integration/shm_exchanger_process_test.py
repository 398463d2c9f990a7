#!/usr/bin/env python3
"""A partition whose exchange manager steps a shared-memory exchanger pair with a peer process: with
the peer stepping beside it the run ends cleanly; with the peer killed ("killed") or stopped
("stalled", SIGSTOP) while the run goes on, the partition's run fails (exit status 1) and its output
names the lost link and the cause, within the links' bound.

Usage: shm_exchanger_process_test.py SCENARIO --model PATH --peer PATH --console PATH --watchdog PATH
"""
import argparse
import os
import re
import signal
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exchange_model_test as emt  # noqa: E402
import model_process_test as mpt  # noqa: E402

# The loop-back test's wiring, over this test's exchanger.
CONNECTIONS = emt.CONNECTIONS.replace("LoopIO", "ShmPeerIO").replace("loop\n", "peer\n")

CAUSE = {
    "killed": "the peer process ended without closing the link",
    "stalled": "the peer stayed silent for the link's bound",
}


def peer_handle(path, run, timeout=20.0):
    """A pidfd of the peer, once it has linked: the peer is the partition's child, never this
    test's, so its pid may be reaped and given to another process (another test's) before this test
    signals it; a signal through the pidfd reaches the peer or nothing."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open(path) as f:
                text = f.read()
            # Whole once the line has its end: a read may meet the write half done.
            if text.endswith("\n"):
                return os.pidfd_open(int(text))
        except OSError:
            pass
        mpt.check(run.proc.poll() is None, "the model ended before its peer linked:\n" + run.output())
        time.sleep(0.02)
    raise mpt.Failure("the peer never linked:\n" + run.output())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=["together", "killed", "stalled"])
    ap.add_argument("--model", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    run = mpt.Run(opts, "shmx_" + opts.scenario)
    peer = None
    try:
        emt.write_model_files(run.dir, CONNECTIONS)
        pid_file = os.path.join(run.dir, "peer.pid")
        env = {"TAVO_TEST_SHM_PEER": os.path.abspath(opts.peer), "TAVO_TEST_SHM_PEER_PID": pid_file,
               "MODEL_STOP_TIME": "0.3" if opts.scenario == "together" else "120",
               # A loaded machine may hold either process off its processor for a while: the
               # partition's bound, waited out on a stalled peer, is past such a hold; the peer,
               # which only ever sees its partition end or close, never gives up on it first.
               "TAVO_LINK_TIMEOUT": "5" if opts.scenario == "stalled" else "10",
               "TAVO_TEST_SHM_PEER_LINK_TIMEOUT": "600"}
        run.start(extra_env=env)
        peer = peer_handle(pid_file, run)
        run.wait_steps(50)
        if opts.scenario == "killed":
            signal.pidfd_send_signal(peer, signal.SIGKILL)
        elif opts.scenario == "stalled":
            signal.pidfd_send_signal(peer, signal.SIGSTOP)
        rc = run.wait_exit()
        out = run.output()
        if opts.scenario == "together":
            mpt.check(rc == 0, "exit status %d:\n%s" % (rc, out))
            mpt.check("is lost" not in out, "a lost link in a clean run:\n" + out)
        else:
            mpt.check(rc == 1, "exit status %d after the peer was %s:\n%s" % (rc, opts.scenario, out))
            said = re.search(r"I/O link ShmPeerIO;node;peer with node/peer is lost: (.*?);", out)
            mpt.check(said is not None, "no message naming the lost link:\n" + out)
            mpt.check(said.group(1) == CAUSE[opts.scenario], "the cause given: %r\n%s" % (said.group(1), out))
        print("PASS shm exchanger %s" % opts.scenario)
    except mpt.Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        if peer is not None:
            for sig in (signal.SIGKILL, signal.SIGCONT):
                try:
                    signal.pidfd_send_signal(peer, sig)
                except ProcessLookupError:
                    pass
            os.close(peer)
        run.cleanup()
        shutil.rmtree(run.dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
