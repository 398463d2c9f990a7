#!/usr/bin/env python3
"""The runner's run folders. On a disk it cannot write, a run folder that cannot be made or
filled (no space, no write access) ends in the runner's own failure naming the cause, with no
traceback, no node process left running and no half-made run folder left behind. A partition's
folder shares the build's inputs but none of the files an earlier run wrote there: a partition
writing its log must not write into the build's copy or into a kept run folder."""
import errno
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_grid  # noqa: E402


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
    for b in bad:
        print("grid prepare: FAILED: %s" % b)
    if not bad:
        print("grid prepare: a run that cannot be prepared fails plainly and leaves nothing behind; a partition folder shares no earlier output")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
