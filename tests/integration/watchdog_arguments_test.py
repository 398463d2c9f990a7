#!/usr/bin/env python3
"""The watchdog's command line from outside: a missing or malformed argument is refused with the
usage or with what is wrong, a run-time memory that is not there is named with its cause, and an
argument is quoted with its quotes, backslashes and unprintable bytes escaped, never printed raw.

Usage: watchdog_arguments_test.py WATCHDOG
"""
import os
import subprocess
import sys


def main():
    watchdog = sys.argv[1]
    missing = "tavo_watchdog_test_%d" % os.getpid()
    bad = []
    # (arguments, exit status, text the error must hold)
    for args, status, want in [
        ([], 2, "usage: watchdog <run-time memory name> <delay ms>"),
        ([missing], 2, "usage: watchdog"),
        ([missing, "0"], 2, "invalid arguments '%s' '0'" % missing),
        ([missing, "99999999999"], 2, "invalid arguments '%s' '99999999999'" % missing),
        ([missing, "1e3"], 2, "invalid arguments"),
        (["", "100"], 2, "invalid arguments '' '100'"),
        ([missing, "100"], 1, "cannot map run-time memory '%s': No such file or directory" % missing),
        (["x\x1b[2J\n", "100"], 1, "cannot map run-time memory 'x\\x1b[2J\\x0a'"),
        (["a'b\\c", "10\r"], 2, "invalid arguments 'a\\x27b\\x5cc' '10\\x0d'"),
        (["y" * 80, "100"], 1, "'" + "y" * 64 + "...'"),
    ]:
        p = subprocess.run([watchdog] + args, capture_output=True, timeout=30)
        err = p.stderr.decode("ascii", errors="replace")
        printable = all(0x20 <= b < 0x7f for b in p.stderr.rstrip(b"\n"))
        if p.returncode != status or want not in err or not printable:
            bad.append("%r: status %d (want %d), %r, want %r" % (args, p.returncode, status, err, want))
    for b in bad:
        print("watchdog arguments: FAILED: %s" % b)
    if not bad:
        print("watchdog arguments: passed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
