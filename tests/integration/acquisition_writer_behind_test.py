#!/usr/bin/env python3
"""A file-writer group whose writer falls behind from outside: the acquisition test partition writes
group 26 ("V_LD_mag.mat") into a pipe this test reads, and the test stops reading for a while as a
slow disk would. The steps run on meanwhile; the samples no packet was free for are counted and
said, with the file's name, in the partition's own output once the writer catches up.

Usage: acquisition_writer_behind_test.py --model PATH --console PATH --watchdog PATH
"""
import argparse
import fcntl
import os
import re
import select
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_process_test as mp  # noqa: E402

F_SETPIPE_SZ = 1031
# Steps the partition runs while nobody reads: far more than the pipe, the file's buffer and the
# group's four packets of 50 samples hold together (a sample is 24 bytes).
STALLED_STEPS = 2000
# The partition's one file thread is held in the write to the pipe: the other groups' files wait
# behind it, and group 27 (every second step, packets of 20) loses samples too.
LOST = {g: re.compile(r"Write to file, group %d: (\d+) sample\(s\) lost: no packet was free for them "
                      r"\(the writer of \S*%s behind\)" % (g, re.escape(name)))
        for g, name in ((26, "V_LD_mag.mat"), (27, "P_11.mat"))}


def drain(fd, done):
    """Reads the pipe until the writer closes it (or the run is over)."""
    while not done.is_set():
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            if os.read(fd, 65536) == b"":
                return
        except BlockingIOError:
            continue


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    opts.model = os.path.abspath(opts.model)
    opts.console = os.path.abspath(opts.console)
    run = mp.Run(opts, "writer_behind")
    done = threading.Event()
    reader = None
    fd = -1
    try:
        pipe = os.path.join(run.dir, "V_LD_mag.mat")
        os.mkfifo(pipe, 0o600)
        fd = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
        run.start(extra_env={"MODEL_STOP_TIME": "60"})
        before = run.wait_steps(1)["steps"]
        run.wait_steps(before + STALLED_STEPS, timeout=60.0)
        reader = threading.Thread(target=drain, args=(fd, done), daemon=True)
        reader.start()
        # The close-down waits (bounded) for the writer, which the reading lets catch up. The run
        # then fails on the pipe (a MAT file's header is completed by a seek): not checked here.
        run.proc.send_signal(signal.SIGTERM)
        run.wait_exit(timeout=60.0)
        out = run.output()
        for g, lost in LOST.items():
            said = lost.findall(out)
            mp.check(len(said) == 1, "group %d: the samples the writer cost said %d times:\n%s" % (g, len(said), out[-6000:]))
            mp.check(int(said[0]) > 0, "group %d: no sample counted:\n%s" % (g, out[-6000:]))
        run.check_clean()
        print("PASS writer_behind")
        return 0
    except mp.Failure as e:
        print("FAIL writer_behind: %s" % e)
        return 1
    finally:
        done.set()
        if reader is not None:
            reader.join(timeout=5)
        if fd >= 0:
            os.close(fd)
        run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
