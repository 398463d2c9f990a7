#!/usr/bin/env python3
"""wait_while_running: a process that ends once its condition holds is not taken for one that ended
early, however the end and the look at the condition fall. free_port and free_block: a port one
process was given is not given to another, and none lies where the system picks ports itself.
OutputCopy: a child's output is read whole whatever its log's disk does with the copy."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tavo_procs  # noqa: E402
from tavo_procs import Failure, free_block, free_port, wait_while_running  # noqa: E402


class ScriptedProc:
    """poll() answers None `running_polls` times, then the exit status; `done` says whether the work
    the waiter waits for was finished when it ended."""

    def __init__(self, running_polls, done):
        self.left = running_polls
        self.done = done
        self.ended = False

    def poll(self):
        if self.left > 0:
            self.left -= 1
            return None
        self.ended = True
        return 0


class WaitWhileRunning(unittest.TestCase):
    def test_the_end_against_the_condition(self):
        # (polls while running, work done at the end, condition, expected failure text or None)
        cases = [
            # The condition is the end itself, and the end falls between the look and the poll.
            (0, True, lambda p: p.ended, None),
            (2, True, lambda p: p.ended, None),
            # The process ends with its work done, the end seen by the poll first.
            (0, True, lambda p: p.ended and p.done, None),
            # It ends without the work: that is an early end, named.
            (0, False, lambda p: p.ended and p.done, "ended early (the work)"),
            (3, False, lambda p: p.ended and p.done, "ended early (the work)"),
        ]
        for polls, done, cond, failure in cases:
            with self.subTest(polls=polls, done=done, failure=failure):
                proc = ScriptedProc(polls, done)
                call = lambda: wait_while_running(proc, "the work", lambda: cond(proc), lambda: "", timeout=30)
                if failure is None:
                    call()
                else:
                    with self.assertRaises(Failure) as raised:
                        call()
                    self.assertIn(failure, str(raised.exception))


class FreePorts(unittest.TestCase):
    def test_a_port_given_out_is_claimed_and_below_the_systems_own(self):
        low = tavo_procs._outgoing_low()
        ports = [free_port() for _ in range(3)]
        base = free_block(4)
        ports += [base + i for i in range(5)]
        self.assertTrue(all(p < low for p in ports), (ports, low))
        # Another process asks for each of them: every one is held by this one.
        probe = "import sys; sys.path.insert(0, %r); import tavo_procs; print([tavo_procs._claim(p) for p in %r])" % (
            os.path.dirname(os.path.abspath(tavo_procs.__file__)), ports)
        out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.strip(), str([False] * len(ports)))


class OutputCopies(unittest.TestCase):
    def test_what_is_read_does_not_depend_on_the_copy(self):
        # A child writes more than a pipe holds and a failure line in the middle, and ends.
        script = ("import sys\nfor i in range(20000): print('line %d of the output' % i)\n"
                  "print('Cannot write to /run/V_LD_mag.mat (No space left on device)', file=sys.stderr)\n"
                  "for i in range(20000, 40000): print('line %d of the output' % i)\n")
        want = "".join("line %d of the output\n" % i for i in range(40000))
        told = []
        # (the log's path, None for one of its own, and what the copy's failure says or None)
        cases = [(None, None), ("/dev/full", "No space left on device"),
                 ("/proc/no/such/folder/x.log", "No such file or directory")]
        for path, failure in cases:
            with self.subTest(path=path):
                with tempfile_path() as own:
                    path = path or own
                    copy = tavo_procs.OutputCopy(path, alert=re.compile(r"^.*Cannot write to .*$", re.M),
                                                 on_copy_failure=told.append)
                    proc = subprocess.Popen([sys.executable, "-c", script], stdout=copy.child_end(),
                                            stderr=subprocess.STDOUT)
                    copy.close_child_end()
                    self.assertEqual(proc.wait(60), 0)
                    self.assertTrue(copy.wait(30), "the output did not end with its writer")
                    text = copy.text()
                    self.assertEqual(text.replace("Cannot write to /run/V_LD_mag.mat (No space left on device)\n", ""),
                                     want)
                    self.assertEqual(copy.alerts(), ["Cannot write to /run/V_LD_mag.mat (No space left on device)"])
                    self.assertEqual(copy.alerts(), [], "an alert is given once")
                    self.assertEqual(copy.bytes_from(len(text) - 10), text[-10:].encode())
                    if failure is None:
                        self.assertIsNone(copy.copy_failure)
                        with open(path) as f:
                            self.assertEqual(f.read(), text)
                    else:
                        self.assertEqual(copy.copy_failure, "cannot write the log %s: %s" % (path, failure))
                        self.assertEqual(told[-1], copy.copy_failure)


class tempfile_path:
    """A path in a temporary folder removed afterwards."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp()
        return os.path.join(self.dir, "x.log")

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
