"""The main job's runner (tavo_grid.py) as a process that a grid test breaks from outside: started
with its output in a file, waited for by what it prints, and ended within a bound whatever happens."""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "platform", "controller", "tavo_grid.py")


def stop_runner(proc):
    """A runner still running is stopped as a test harness would (SIGTERM), killed after 30 s."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class RunnerProcess:
    def __init__(self, build, out_path, stop_time):
        self.out_path = out_path
        self.out = open(out_path, "w+")
        self.proc = subprocess.Popen([sys.executable, RUNNER, "--build", build, "--stop-time", str(stop_time),
                                      "--normal-priority"], stdout=self.out, stderr=subprocess.STDOUT)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop_runner(self.proc)
        self.out.close()
        os.unlink(self.out_path)
        return False

    def text(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def wait_started(self, markers=("the partitions met",), limit=90):
        """Until the runner prints one of `markers`; AssertionError when it ends or `limit` s pass first."""
        end = time.monotonic() + limit
        while not any(m in self.text() for m in markers):
            if self.proc.poll() is not None or time.monotonic() > end:
                raise AssertionError("the run did not start:\n" + self.text()[-4000:])
            time.sleep(0.05)

    def wait_end(self, limit, after):
        """The runner's exit status once it ended by itself within `limit` s of `after` (the fault)."""
        try:
            return self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            raise AssertionError("the runner did not end within %d s of %s:\n%s" % (limit, after, self.text()[-4000:]))

    def final(self):
        """The runner's FAILED lines."""
        return [l for l in self.text().splitlines() if l.startswith("grid: FAILED: ")]
