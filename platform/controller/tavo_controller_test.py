#!/usr/bin/env python3
"""The controller's --output descriptors: each names a partition's or console's log of a node of
--nodes and an open descriptor it can write; anything else is refused by name before a partition
starts, and the descriptors it takes are passed on to no other child."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tavo_controller import Failure, parse_outputs  # noqa: E402


class Outputs(unittest.TestCase):
    def test_the_outputs_given(self):
        read_end, write_end = os.pipe()
        closed_read, closed_write = os.pipe()
        os.close(closed_write)
        try:
            # (the option's values, the refusal's words or None, the outputs taken)
            cases = [
                (["node_1.log=%d" % write_end, "console_3.log=%d" % write_end], None,
                 {"node_1.log": write_end, "console_3.log": write_end}),
                (["node_2.log=%d" % write_end], "for a node of --nodes", None),
                (["node_1.txt=%d" % write_end], "expected node_N.log=FD", None),
                (["node_1.log"], "expected node_N.log=FD", None),
                (["node_1.log=x1"], "expected node_N.log=FD", None),
                (["node_1.log=%d" % write_end, "node_1.log=%d" % write_end], "node_1.log named twice", None),
                (["node_1.log=%d" % closed_write], "is not open", None),
                (["node_1.log=%d" % read_end], "is not open for writing", None),
                (["console_1.log=%d\x1b" % write_end], "'console_1.log=%d\\x1b'" % write_end, None),
            ]
            for values, refusal, taken in cases:
                with self.subTest(values=values):
                    if refusal is None:
                        self.assertEqual(parse_outputs(values, [1, 3]), taken)
                        self.assertFalse(os.get_inheritable(write_end))
                    else:
                        with self.assertRaises(Failure) as raised:
                            parse_outputs(values, [1, 3])
                        self.assertIn(refusal, str(raised.exception))
        finally:
            for fd in (read_end, write_end, closed_read):
                os.close(fd)


if __name__ == "__main__":
    unittest.main()
