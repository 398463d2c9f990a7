"""A run of the test partition at a few nodes under the controller stand-in, in a folder of its
own: its logs, progress and commands, and its clean-up (processes, segments, folder)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_procs import kill_all, remove_segments, stop, wait_while_running, watchdog_root  # noqa: E402

PROGRESS = re.compile(r"steps=(\d+)")


class ControllerRun:
    """opts: --controller, --registry, --model, --console, --watchdog; env: settings added to the
    partitions' environment, unset: settings taken out of it; medium: the controller's --medium, when
    given; more: the controller's further options; prepare: called with the run's root folder before
    anything starts."""

    def __init__(self, opts, nodes, prefix, base, env=None, medium=None, more=(), unset=(), prepare=None):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.base = base
        root = watchdog_root(os.path.join(self.dir, "root"), os.path.abspath(opts.watchdog))
        if prepare is not None:
            prepare(root)
        environment = dict(os.environ)
        for name in ("TaVoAuToRuN",) + tuple(unset):
            environment.pop(name, None)
        environment.update({"TAVO_PUBLIC_IP": "127.0.0.1", "REDHAWK_TAVORT_ROOT": root, "DISPLAY_PRINTF": "ON"})
        environment.update(env or {})
        args = [sys.executable, opts.controller, "--model", opts.model, "--console", opts.console,
                "--registry", opts.registry, "--nodes", ",".join(map(str, nodes))]
        if medium is not None:
            args += ["--medium", medium]
        args += ["--name", base, "--out-dir", self.dir, "--log-dir", self.dir] + list(more)
        self.log = open(os.path.join(self.dir, "controller.log"), "w+")
        self.ctl = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT,
                                    env=environment, text=True, cwd=self.dir)

    def read(self, name):
        """A file of the run folder, "" while it does not exist."""
        try:
            with open(os.path.join(self.dir, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def output(self):
        # Read by name: a seek of the controller's own stdout would make its next lines overwrite the start.
        text = self.read("controller.log")
        for name in sorted(os.listdir(self.dir)):
            if name.endswith(".log") and name != "controller.log":
                text += "\n--- %s ---\n%s" % (name, self.read(name)[-3000:])
        return text

    def wait_for(self, what, cond, timeout=60.0):
        wait_while_running(self.ctl, what, cond, self.output, timeout)

    def steps(self, node):
        """The steps the partition at `node` reported, None before its first report."""
        m = PROGRESS.search(self.read("progress_%d.txt" % node))
        return int(m.group(1)) if m else None

    def command(self, text):
        self.ctl.stdin.write(text + "\n")
        self.ctl.stdin.flush()

    def pids(self):
        out = subprocess.run(["pgrep", "-f", self.dir], capture_output=True, text=True).stdout.split()
        return [int(p) for p in out if int(p) not in (os.getpid(), self.ctl.pid)]

    def leftovers(self):
        """The shared-memory segments of the run."""
        return [e for e in os.listdir("/dev/shm") if self.base in e]

    def cleanup(self):
        stop(self.ctl)
        kill_all(self.pids())
        remove_segments(self.leftovers())
        shutil.rmtree(self.dir, ignore_errors=True)
