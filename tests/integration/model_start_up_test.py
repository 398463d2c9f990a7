#!/usr/bin/env python3
"""What a model process says at its start about the machine it finds: a name held by a process
whose pid was lost is refused as held by an unknown pid, and a disk with nothing free is warned
about when a free-space limit is set.

Usage: model_start_up_test.py SCENARIO --model M --console C --watchdog W
"""
import fcntl
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_process_test  # noqa: E402
from model_process_test import run_with_mounts  # noqa: E402
from tavo_procs import check  # noqa: E402


def s_name_held_without_its_pid(run):
    # A name whose lock is held but whose pid text is lost (a full /dev/shm) is refused, saying the
    # pid is unknown rather than naming a pid that is no process.
    path = "/dev/shm/TAVO_RUN_%s.lock" % run.name
    with open(path, "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        try:
            run.start()
            rc = run.wait_exit(timeout=20)
        finally:
            os.unlink(path)
    out = run.output()
    check(rc == 1, "a process of a held name ran, rc %d:\n%s" % (rc, out))
    check("is already running on this machine (pid unknown)" in out, "no refusal with an unknown pid:\n" + out)


def s_full_disk_is_warned_about(run):
    # The free-space limit warns on a disk with nothing free at all (a full tmpfs in a private mount
    # namespace as the model's folder).
    got = run_with_mounts(run, "mkdir -p full && mount -t tmpfs -o size=64k tmpfs full",
                          "cd full && (dd if=/dev/zero of=fill bs=4k 2>/dev/null; true) && ",
                          {"FREE_DISK_SPACE_LIMIT": "10"}, "the run on a full disk")
    if got is None:
        return
    rc, out = got
    check("Target disk space below 10 Mo(s) : 0 Mo(s) remaining" in out, "no warning of the full disk:\n" + out)
    check(rc == 0, "exit status %d on a full disk:\n%s" % (rc, out))


if __name__ == "__main__":
    # The model process test's fixture and driver, with these scenarios.
    model_process_test.SCENARIOS.update({k[2:]: v for k, v in list(globals().items()) if k.startswith("s_")})
    sys.exit(model_process_test.main())
