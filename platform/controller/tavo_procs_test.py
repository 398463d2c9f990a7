#!/usr/bin/env python3
"""wait_while_running: a process that ends once its condition holds is not taken for one that ended
early, however the end and the look at the condition fall."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tavo_procs import Failure, wait_while_running  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
