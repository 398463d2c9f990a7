#!/usr/bin/env python3
"""The grid over UDP links loses nothing to a lossy network.

The main job (scripts/main-job.sh, the runner of ./run.sh) runs the whole grid over UDP links for
10 s twice, each run in a network namespace of its own: once clean, once with nftables dropping
0.5 % of the UDP datagrams that arrive (`numgen random mod 1000 < 5`, counted). The lossy run must
end with status 0, datagrams must really have been dropped, and the master's MAT files must be
byte for byte those of the clean run: the links asked for every lost datagram again.

A private network namespace needs `unshare -rn` (a user namespace) or, as root, `unshare -n`; without
either, or without nft, the test is skipped (status 77) with the reason.

Usage: grid_udp_loss_test.py --build DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MAIN_JOB = os.path.join(HERE, "..", "..", "scripts", "main-job.sh")
SKIP = 77
STOP_TIME = "10"
RUN_LIMIT = 240  # seconds for one run of the main job
RULES = """table inet tavo_loss {
    chain input {
        type filter hook input priority 0; policy accept;
        meta l4proto udp numgen random mod 1000 < 5 counter drop
    }
}
"""


def namespace_command():
    """The wrapper that gives a command a network namespace of its own where nft works, or None
    and the reason."""
    if shutil.which("nft") is None:
        return None, "nft (nftables) is not installed"
    if shutil.which("unshare") is None:
        return None, "unshare is not installed"
    wrappers = [["unshare", "-n"], ["unshare", "-rn"]] if os.geteuid() == 0 else [["unshare", "-rn"]]
    reasons = []
    for w in wrappers:
        probe = subprocess.run(w + ["sh", "-c", "ip link set lo up && nft add table inet tavo_probe"],
                               capture_output=True, text=True, timeout=30)
        if probe.returncode == 0:
            return w, None
        reasons.append("%s: %s" % (" ".join(w), (probe.stderr.strip() or "status %d" % probe.returncode)[:200]))
    return None, "no private network namespace with nftables (" + "; ".join(reasons) + ")"


def main_job(wrapper, build, lossy):
    """One run of the main job in a namespace of its own: (status, output, kept folder, dropped count)."""
    env = dict(os.environ, TAVO_GRID_MEDIUM="udp", TAVO_GRID_STOP_TIME=STOP_TIME, TAVO_GRID_KEEP="1")
    script = "ip link set lo up || exit 90\n"
    if lossy:
        script += "printf '%s' \"$TAVO_LOSS_RULES\" | nft -f - || exit 91\n"
        env["TAVO_LOSS_RULES"] = RULES
    script += ("bash \"$0\" \"$1\" --normal-priority; rc=$?\n"
               "nft list table inet tavo_loss 2>/dev/null\n"
               "exit $rc\n")
    try:
        p = subprocess.run(wrapper + ["sh", "-c", script, MAIN_JOB, build], env=env, capture_output=True, text=True,
                           timeout=RUN_LIMIT)
        out, rc = p.stdout + p.stderr, p.returncode
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        out, rc = out + "\n(the main job outlived %d s)" % RUN_LIMIT, -1
    kept = re.findall(r"run folder kept: (\S+)", out)
    dropped = re.findall(r"counter packets (\d+) bytes \d+ drop", out)
    return rc, out, kept[-1] if kept else None, int(dropped[-1]) if dropped else 0


def mat_files(folder):
    master = os.path.join(folder, "node_1")
    return {n: os.path.join(master, n) for n in sorted(os.listdir(master)) if n.endswith(".mat")} if os.path.isdir(master) else {}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    wrapper, reason = namespace_command()
    if wrapper is None:
        print("SKIPPED: %s" % reason)
        return SKIP
    folders = []
    try:
        rc, out, clean, _ = main_job(wrapper, build, lossy=False)
        folders.append(clean)
        if rc != 0 or clean is None:
            print("FAILED: the clean run ended with status %d:\n%s" % (rc, out[-6000:]))
            return 1
        rc, lossy_out, lossy, dropped = main_job(wrapper, build, lossy=True)
        folders.append(lossy)
        if rc != 0 or lossy is None:
            print("FAILED: the run with 0.5 %% of the UDP datagrams dropped ended with status %d:\n%s" % (rc, lossy_out[-6000:]))
            return 1
        if dropped == 0:
            print("FAILED: the lossy run dropped no datagram (nothing was proved):\n%s" % lossy_out[-3000:])
            return 1
        want, got = mat_files(clean), mat_files(lossy)
        if not want or sorted(want) != sorted(got):
            print("FAILED: the master's MAT files: clean run %s, lossy run %s" % (sorted(want), sorted(got)))
            return 1
        for name in want:
            a, b = open(want[name], "rb").read(), open(got[name], "rb").read()
            if len(a) <= 20 or a != b:
                first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                print("FAILED: %s differs from the clean run's (%d and %d bytes, first difference at byte %d)"
                      % (name, len(a), len(b), first))
                return 1
        print("grid over UDP with 0.5 %% loss: exit 0, %d datagrams dropped, master's MAT files %s equal the clean run's"
              % (dropped, ", ".join(want)))
        return 0
    finally:
        for f in folders:
            if f:
                shutil.rmtree(f, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
