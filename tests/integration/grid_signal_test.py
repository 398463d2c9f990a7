#!/usr/bin/env python3
"""The runner stopped by a signal (a test harness ending it on a failure, a closed terminal): it
stops the run it started (the node process, the controller) before it ends, says so, and leaves no
process behind, whether the signal comes while the partitions are meeting or at the interactive
prompt; a signal again while it stops the run (^C pressed twice) does not cut its stop short. The
node process or the controller stopped by a signal (SIGSTOP) fails the run by name, and a start-up
the controller fails is failed with the controller's cause; a second runner on the machine refuses
to run beside the first. The fixture is a fake build whose node process and controller only sleep."""
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CONTROLLER_DIR = os.path.join(HERE, "..", "..", "platform", "controller")
sys.path.insert(0, CONTROLLER_DIR)
from grid_prepare_test import executable, fake_build  # noqa: E402

# The node process stand-in: ready at once; its stop (SIGTERM) leaves the file "node_stopped" beside it.
NODE = """#!/usr/bin/env python3
import os, signal, sys, time
def stopped(*_):
    open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_stopped"), "w").close()
    sys.exit(0)
signal.signal(signal.SIGTERM, stopped)
print('TavoNode ready', flush=True)
time.sleep(120)
"""
# The controller stand-in: says the partitions met when asked to, then sleeps. As "linger" it takes
# its time to stop: asked to (SIGTERM), it writes the file "stopping" beside itself and ends once
# the file is gone, so that a signal can reach the runner while it is stopping the run.
CONTROLLER = """import os, signal, sys, time
def linger(*_):
    mark = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stopping")
    open(mark, "w").close()
    end = time.monotonic() + 60
    while os.path.exists(mark) and time.monotonic() < end:
        time.sleep(0.01)
    sys.exit(0)
if sys.argv[1] in ("met", "linger"):
    print('partitions met', flush=True)
if sys.argv[1] == "linger":
    signal.signal(signal.SIGTERM, linger)
if sys.argv[1] == "fails":
    print("tavo_controller: start-up failed: partition 5 (ss_lv3, pid 99) is stopped (process state T) for 1.5 s"
          " during start-up; closing every connection", flush=True)
    print("tavo_controller: done (1)", flush=True)
    sys.exit(1)
time.sleep(120)
"""

# The runner with the controller stand-in in place of the real one.
RUNNER = """import sys
sys.path.insert(0, %r)
import tavo_grid
tavo_grid.controller_command = lambda: [sys.executable, %r, %r]
sys.argv = ["tavo_grid.py", "--build", %r, "--interactive", "--normal-priority"]
sys.exit(tavo_grid.main())
"""


def survivors(root):
    out = subprocess.run(["pgrep", "-f", root], capture_output=True, text=True).stdout.split()
    return [int(p) for p in out if int(p) != os.getpid()]


def start_runner(build, phase, wait_for):
    """The runner on a fake build at `build` (the controller stand-in in `phase`), read until its
    output shows `wait_for` (or it ends, or 60 s pass): the process, the output read, and the paths
    of the node process's and the controller's stand-ins."""
    fake_build(build)
    node = os.path.join(build, "platform", "node", "tavo_node")
    executable(node, NODE)
    controller = os.path.join(build, "fake_controller.py")
    with open(controller, "w") as f:
        f.write(CONTROLLER)
    code = RUNNER % (os.path.abspath(CONTROLLER_DIR), controller, phase, build)
    proc = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    text = ""
    end = time.monotonic() + 60
    while wait_for not in text and time.monotonic() < end and proc.poll() is None:
        line = proc.stdout.readline()
        if not line:
            break
        text += line
    return proc, text, node, controller


def run_case(root, phase, wait_for, sig, again=()):
    """Failures of one case: the runner given `sig` once its output shows `wait_for`, then the
    signals `again` once the controller stand-in is stopping ("linger")."""
    build = os.path.join(root, "build_" + phase)
    proc, text, _, _ = start_runner(build, phase, wait_for)
    bad = []
    if wait_for not in text:
        proc.kill()
        proc.wait()
        return ["%s: the runner never said %r:\n%s" % (phase, wait_for, text)]
    before = survivors(root)
    if not before:
        bad.append("%s: no node process or controller was running before the signal" % phase)
    proc.send_signal(sig)
    if again:
        mark = os.path.join(build, "stopping")
        end = time.monotonic() + 30
        while not os.path.exists(mark) and time.monotonic() < end and proc.poll() is None:
            time.sleep(0.01)
        if not os.path.exists(mark):
            bad.append("%s: the runner did not stop the controller after signal %d" % (phase, sig))
        for again_sig in again:
            proc.send_signal(again_sig)
        # Whatever the signals did, the runner must still be there to see its stop through.
        alive = proc.poll() is None
        if os.path.exists(mark):
            os.unlink(mark)
        if not alive:
            bad.append("%s: the runner ended on signals %s while stopping the run" % (phase, list(again)))
    try:
        rest, _ = proc.communicate(timeout=30)
        text += rest
    except subprocess.TimeoutExpired:
        proc.kill()
        text += proc.communicate()[0]
        bad.append("%s: the runner did not end within 30 s of signal %d" % (phase, sig))
    if proc.returncode == 0:
        bad.append("%s: the runner ended with status 0 after signal %d" % (phase, sig))
    said = "interrupted (SIGINT)" if sig == signal.SIGINT else "stopped by signal %d" % sig
    if said not in text or "Traceback" in text:
        bad.append("%s: the runner did not say plainly it was %s:\n%s" % (phase, said, text))
    if again and "nothing left behind" not in text:
        bad.append("%s: the runner's clean-up did not run to its end:\n%s" % (phase, text))
    left = survivors(root)
    if left:
        bad.append("%s: processes left running after the runner ended: %s" % (phase, left))
        subprocess.run(["kill", "-9"] + [str(p) for p in left])
    return bad


def stopped_case(root, phase, wait_for, whom):
    """Failures of one case: the node process or the controller stopped (SIGSTOP) once the runner's
    output shows `wait_for`. The runner must fail naming it, end, and leave nothing behind; the node
    process must have taken its own stop."""
    proc, text, node, controller = start_runner(os.path.join(root, "build"), phase, wait_for)
    case = "%s stopped, %s" % (whom, phase)
    wanted = {"node": node, "controller": controller}[whom]
    # The runner's own command line names the controller stand-in too.
    victims = [p for p in survivors(root) if p != proc.pid and wanted.encode() in open("/proc/%d/cmdline" % p, "rb").read()]
    if wait_for not in text or len(victims) != 1:
        proc.kill()
        proc.wait()
        return ["%s: the runner never said %r, or no one %s (%s):\n%s" % (case, wait_for, whom, victims, text)]
    os.kill(victims[0], signal.SIGSTOP)
    bad = []
    try:
        rest, _ = proc.communicate(timeout=30)
        text += rest
    except subprocess.TimeoutExpired:
        os.kill(victims[0], signal.SIGCONT)
        proc.kill()
        text += proc.communicate()[0]
        bad.append("%s: the runner did not end within 30 s" % case)
    said = {"node": "the node process (tavo_node, pid %d) is stopped (process state T)",
            "controller": "the controller (pid %d) is stopped (process state T)"}[whom] % victims[0]
    if proc.returncode == 0 or not any(said in line for line in text.splitlines() if line.startswith("grid: FAILED")):
        bad.append("%s: status %s, no FAILED line saying %r:\n%s" % (case, proc.returncode, said, text))
    if not os.path.exists(os.path.join(os.path.dirname(node), "node_stopped")):
        bad.append("%s: the node process was not stopped by its SIGTERM" % case)
    left = survivors(root)
    if left:
        bad.append("%s: processes left running after the runner ended: %s" % (case, left))
        subprocess.run(["kill", "-9"] + [str(p) for p in left])
    return bad


def failed_start_case(root):
    """Failures of the case: the controller fails the start-up and ends. The runner's first FAILED
    line gives the controller's cause, not only that it ended."""
    proc, text, _, _ = start_runner(os.path.join(root, "build"), "fails", "started the node")
    try:
        text += proc.communicate(timeout=30)[0]
    except subprocess.TimeoutExpired:
        proc.kill()
        return ["failed start-up: the runner did not end within 30 s:\n" + text]
    first = [line for line in text.splitlines() if line.startswith("grid: FAILED")][:1]
    want = "start-up failed: partition 5 (ss_lv3, pid 99) is stopped"
    if proc.returncode == 0 or not first or want not in first[0]:
        return ["failed start-up: status %d, first FAILED line %s, want %r:\n%s" % (proc.returncode, first, want, text)]
    return []


def second_runner_case(root):
    """Failures of the case: a runner started while another holds the machine's grid lock refuses
    to run, naming the other, and starts nothing."""
    holder = subprocess.Popen([sys.executable, "-c", "import sys; sys.path.insert(0, %r); import tavo_grid;"
                               " tavo_grid.claim_machine(); print('held', flush=True); sys.stdin.read()"
                               % os.path.abspath(CONTROLLER_DIR)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if holder.stdout.readline().strip() != "held":
            return ["second runner: the first could not take the machine's grid lock"]
        proc, text, _, _ = start_runner(os.path.join(root, "build"), "met", "FAILED")
        try:
            text += proc.communicate(timeout=30)[0]
        except subprocess.TimeoutExpired:
            proc.kill()
            text += proc.communicate()[0]
        want = "grid: FAILED: another grid run is under way on this machine (runner pid %d)" % holder.pid
        if proc.returncode != 1 or want not in text or "started the node" in text:
            return ["second runner: status %s, want 1 and %r, nothing started:\n%s" % (proc.returncode, want, text)]
        return []
    finally:
        holder.stdin.close()
        holder.wait(30)


def main():
    bad = []
    with tempfile.TemporaryDirectory() as root:
        # (the controller stand-in's phase, the runner's line the signal follows, the signal, the
        # signals sent again while the runner stops the run: ^C pressed twice or more)
        met = "the run waits for your commands"
        for phase, wait_for, sig, again in [("meeting", "started the node", signal.SIGTERM, ()),
                                            ("met", met, signal.SIGTERM, ()),
                                            ("met", met, signal.SIGHUP, ()),
                                            ("met", met, signal.SIGINT, ()),
                                            ("linger", met, signal.SIGINT, (signal.SIGINT, signal.SIGINT)),
                                            ("linger", met, signal.SIGTERM, (signal.SIGINT,))]:
            name = "%s_%d_%d" % (phase, sig, len(again))
            bad += run_case(os.path.join(root, name), phase, wait_for, sig, again)
        # (the controller stand-in's phase, the runner's line the stop follows, the process stopped)
        for phase, wait_for, whom in [("meeting", "started the node", "node"), ("met", met, "node"),
                                      ("meeting", "started the node", "controller"), ("met", met, "controller")]:
            bad += stopped_case(os.path.join(root, "stopped_%s_%s" % (whom, phase)), phase, wait_for, whom)
        bad += failed_start_case(os.path.join(root, "fails"))
        bad += second_runner_case(os.path.join(root, "second"))
    for b in bad:
        print("grid signal: FAILED: %s" % b)
    if not bad:
        print("grid signal: a stop signal to the runner stops its run and leaves nothing behind")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
