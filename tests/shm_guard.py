#!/usr/bin/env python3
"""No test leaves anything in /dev/shm: `record FILE` notes what is there before the suite, `check FILE`
after it names every entry made since that no live process still holds (open, mapped or as its
folder) and fails. An entry a live process holds belongs to a run still going (another suite on the
machine), not to this one's leftovers. Nothing is removed: a run beside this suite may still be
ending and need its files."""
import os
import sys

SHM = "/dev/shm"
# Kept on purpose: the processor's counter rate measured once per boot and shared by every start;
# the grid runners' lock file, which a runner locks while it lives (removing it could let two
# runners lock two different files).
KEPT = {"TAVO_CPU_SPEED", "TAVO_GRID_RUNNER.lock"}


def entries():
    try:
        return set(os.listdir(SHM))
    except OSError as e:
        sys.exit("shm guard: cannot list %s: %s" % (SHM, e))


def held_paths():
    """Every /dev/shm path a live process has open, mapped or as its working folder."""
    held = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        base = os.path.join("/proc", pid)
        try:
            for fd in os.listdir(os.path.join(base, "fd")):
                try:
                    held.add(os.readlink(os.path.join(base, "fd", fd)))
                except OSError:
                    pass
            held.add(os.readlink(os.path.join(base, "cwd")))
            with open(os.path.join(base, "maps")) as f:
                for line in f:
                    at = line.find(SHM + "/")
                    if at >= 0:
                        held.add(line[at:].rstrip("\n").removesuffix(" (deleted)"))
        except OSError:
            pass  # the process ended, or is not ours to read
    return held


def is_held(name, held):
    path = os.path.join(SHM, name)
    return any(h == path or h.startswith(path + "/") for h in held)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("record", "check"):
        print("usage: shm_guard.py record|check FILE", file=sys.stderr)
        return 2
    mode, note = sys.argv[1], sys.argv[2]
    if mode == "record":
        with open(note, "w") as f:
            f.write("\n".join(sorted(entries())))
        return 0
    try:
        with open(note) as f:
            before = set(f.read().split("\n"))
    except OSError as e:
        print("shm guard: what /dev/shm held before the suite is unknown (%s)" % e, file=sys.stderr)
        return 1
    new = sorted(entries() - before - KEPT)
    held = held_paths()
    left = [n for n in new if not is_held(n, held)]
    if left:
        print("shm guard: the suite left %d entr%s in /dev/shm that no process holds: %s"
              % (len(left), "y" if len(left) == 1 else "ies", ", ".join(left)))
        return 1
    print("shm guard: nothing left in /dev/shm (%d new entr%s held by live processes)"
          % (len(new), "y" if len(new) == 1 else "ies"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
