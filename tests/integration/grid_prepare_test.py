#!/usr/bin/env python3
"""The runner's run folders. On a disk it cannot write, a run folder that cannot be made or
filled (no space, no write access) ends in the runner's own failure naming the cause, with no
traceback, no node process left running and no half-made run folder left behind. A partition's
folder shares the build's inputs but none of the files an earlier run wrote there: a partition
writing its log must not write into the build's copy or into a kept run folder. The folder of a
runner that died before its clean-up is removed by the next run, unless it was to be kept. A
start-up that hangs fails within the start-up's own bound, whatever the stop time."""
import errno
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_grid  # noqa: E402
from tavo_procs import kill_all  # noqa: E402


def executable(path, text="#!/bin/sh\nexit 0\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def fake_build(root):
    """A build tree with the programs the runner copies: the node process waits to be stopped."""
    for _, _, program in tavo_grid.GRID:
        folder = os.path.join(root, "models", program)
        executable(os.path.join(folder, program))
        with open(os.path.join(folder, "settings.json"), "w") as f:
            f.write('{ "Settings": { "libraryPath":"%s" } }\n' % folder)
        for name in ("model.tavo", "Gridlet.log", "V_old.mat", "tv_old_0.snap"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("from an earlier run\n")
    executable(os.path.join(root, "platform", "node", "tavo_node"), "#!/usr/bin/env python3\nimport time\ntime.sleep(60)\n")
    executable(os.path.join(root, "platform", "watchdog", "watchdog"))


def full(*args, **kwargs):
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


def cross_device(*args, **kwargs):
    raise OSError(errno.EXDEV, os.strerror(errno.EXDEV))


def shared_outputs():
    """The files of a partition's folder that are the build's own (hard links or copies of them)."""
    bad = []
    with tempfile.TemporaryDirectory() as root:
        build = os.path.join(root, "build")
        fake_build(build)
        run = tavo_grid.GridRun(build, 1.0, parent=os.path.join(root, "runs"))
        node, _, program = tavo_grid.GRID[0]
        folder = os.path.dirname(run.partition_folder(node, program))
        have = sorted(os.listdir(folder))
        for name, wanted in [("model.tavo", True), (program, True), ("settings.json", True), ("Gridlet.log", False),
                             ("V_old.mat", False), ("tv_old_0.snap", False)]:
            if (name in have) != wanted:
                bad.append("partition folder %s %s (it holds %s)" % ("lacks" if wanted else "shares the build's", name, have))
        run.cleanup()
    return bad


HOLDER = """import sys, time
sys.path.insert(0, %r)
import tavo_grid
run = tavo_grid.GridRun(sys.argv[1], 1.0, parent=sys.argv[2], keep=sys.argv[3] == "keep")
print("folder", run.dir, flush=True)
time.sleep(120)
"""


HUNG_START = """import sys
sys.path.insert(0, %r)
import tavo_grid
tavo_grid.START_LIMIT = 1.0
try:
    tavo_grid.met_run(sys.argv[1], 600.0, tavo_grid.time_limit(600.0), parent=sys.argv[2], real_time=False)
    print("met")
except tavo_grid.Failure as e:
    print("failed:", str(e).split(chr(10))[0])
"""


def hung_start():
    """A start-up that hangs (the node ready, the registry helper never answering) fails within the
    start-up's bound, not after a 600 s run's whole time limit."""
    bad = []
    with tempfile.TemporaryDirectory() as root:
        build = os.path.join(root, "build")
        fake_build(build)
        executable(os.path.join(build, "platform", "node", "tavo_node"), "#!/bin/sh\necho TavoNode ready\nexec sleep 120\n")
        executable(os.path.join(build, "platform", "controller", "tavo_node_registry"), "#!/bin/sh\ncat >/dev/null\n")
        executable(os.path.join(build, "platform", "host_console", "tavo_host_console"))
        code = HUNG_START % os.path.dirname(os.path.abspath(tavo_grid.__file__))
        try:
            p = subprocess.run([sys.executable, "-c", code, build, os.path.join(root, "runs")], capture_output=True,
                               text=True, timeout=60)
            if "failed: timed out after 1 s waiting for the partitions to meet" not in p.stdout:
                bad.append("a hung start-up: %r %r" % (p.stdout[-500:], p.stderr[-500:]))
        except subprocess.TimeoutExpired:
            bad.append("a hung start-up of a 600 s run was still waiting after 60 s")
    return bad


def abandoned_folders():
    """Run folders of runners that are gone: the next run removes each one unless it was to be kept,
    its runner lives, a process of its run still runs, or an older runner made it (no lock)."""
    bad = []
    with tempfile.TemporaryDirectory() as root:
        build = os.path.join(root, "build")
        fake_build(build)
        runs = os.path.join(root, "runs")
        os.makedirs(runs)
        code = HOLDER % os.path.dirname(os.path.abspath(tavo_grid.__file__))
        holders, leftovers = [], []

        def runner(keep):
            p = subprocess.Popen([sys.executable, "-c", code, build, runs, "keep" if keep else "no"],
                                 stdout=subprocess.PIPE, text=True)
            holders.append(p)
            line = p.stdout.readline()
            while line and not line.startswith("folder "):
                line = p.stdout.readline()
            return p, line[len("folder "):].strip()
        try:
            killed, killed_dir = runner(False)
            kept, kept_dir = runner(True)
            alive, alive_dir = runner(False)
            orphaned, orphaned_dir = runner(False)
            for p in (killed, kept, orphaned):
                p.kill()
                p.wait()
            # A process its dead runner left, still running in the run's name.
            leftovers.append(subprocess.Popen(["sleep", "120"], env=dict(os.environ, **{tavo_grid.RUN_MARK: orphaned_dir})))
            older = os.path.join(runs, "run_1_older")
            os.makedirs(os.path.join(older, "logs"))
            run = tavo_grid.GridRun(build, 1.0, parent=runs)
            left = set(os.listdir(runs))
            for case, folder, stays in [("a killed runner's folder", killed_dir, False),
                                        ("a killed runner's folder to be kept", kept_dir, True),
                                        ("a living runner's folder", alive_dir, True),
                                        ("a folder whose run's process still runs", orphaned_dir, True),
                                        ("an older runner's folder (no lock)", older, True),
                                        ("the new run's own folder", run.dir, True)]:
                if (os.path.basename(folder) in left) != stays:
                    bad.append("%s was %s by the next run (left: %s)" % (case, "kept" if not stays else "removed",
                                                                         sorted(left)))
            run.cleanup()
        finally:
            kill_all([p.pid for p in holders + leftovers])
            for p in holders + leftovers:
                p.wait()
    return bad


def main():
    bad = []
    with tempfile.TemporaryDirectory() as root:
        build = os.path.join(root, "build")
        fake_build(build)
        runs = os.path.join(root, "runs")
        os.makedirs(runs)
        # (case, what to break, text the failure must hold)
        cases = [
            ("copies fail: no space left", lambda: (setattr(os, "link", cross_device), setattr(shutil, "copy2", full)),
             "No space left on device"),
            ("the run folder cannot be made", lambda: setattr(tempfile, "mkdtemp", full), "cannot make the run folder"),
        ]
        saved = (os.link, shutil.copy2, tempfile.mkdtemp)
        for case, breakit, want in cases:
            breakit()
            try:
                tavo_grid.met_run(build, 1.0, 10.0, parent=runs, real_time=False)
                bad.append("%s: the run was reported as met" % case)
            except tavo_grid.Failure as e:
                if want not in str(e):
                    bad.append("%s: the failure %r does not say %r" % (case, str(e), want))
            except Exception as e:  # noqa: BLE001 - any other exception is the fault under test
                bad.append("%s: %s escaped the runner: %s" % (case, type(e).__name__, e))
            finally:
                os.link, shutil.copy2, tempfile.mkdtemp = saved
            left = os.listdir(runs)
            if left:
                bad.append("%s: run folders left behind: %s" % (case, left))
                for name in left:
                    shutil.rmtree(os.path.join(runs, name), ignore_errors=True)
            running = subprocess.run(["pgrep", "-f", os.path.join(build, "platform", "node")],
                                     capture_output=True, text=True).stdout.split()
            if running:
                bad.append("%s: node processes left running: %s" % (case, running))
                subprocess.run(["kill", "-9"] + running)
    bad += shared_outputs()
    bad += abandoned_folders()
    bad += hung_start()
    for b in bad:
        print("grid prepare: FAILED: %s" % b)
    if not bad:
        print("grid prepare: a run that cannot be prepared fails plainly and leaves nothing behind; a partition folder"
              " shares no earlier output; a dead runner's folder goes at the next run unless kept")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
