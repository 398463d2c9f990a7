#!/usr/bin/env python3
"""The reply framing of tavo_host_wire against a stand-in target on loopback: a message as long as
a target's longest is taken whole; a length no target sends (shorter than the header, longer than
the longest slice) is refused at once instead of being waited for and buffered."""
import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tavo_host_wire import MESSAGE_MOST, REPLY_HEADER, LENGTH_OFFSET, Connection  # noqa: E402
from tavo_procs import Failure  # noqa: E402


def message(total, announced=None):
    """A message of `total` bytes whose header announces `announced` (total when not given)."""
    msg = bytearray(max(total, REPLY_HEADER.size))
    struct.pack_into("<i", msg, LENGTH_OFFSET, total if announced is None else announced)
    return bytes(msg)


class StandInTarget:
    """Two listening loopback ports; `sent` goes out on the reply connection once both are accepted."""

    def __init__(self, sent):
        self.listeners = [socket.create_server(("127.0.0.1", 0)) for _ in range(2)]
        self.ports = [s.getsockname()[1] for s in self.listeners]
        self.accepted = []
        self.thread = threading.Thread(target=self.serve, args=(sent,))
        self.thread.start()

    def serve(self, sent):
        for s in self.listeners:
            s.settimeout(10)
            self.accepted.append(s.accept()[0])
        self.accepted[1].sendall(sent)

    def close(self):
        self.thread.join()
        for s in self.accepted + self.listeners:
            s.close()


class ReplyFraming(unittest.TestCase):
    def exchange(self, sent):
        target = StandInTarget(sent)
        conn = Connection(*target.ports)
        try:
            return conn.next_message(deadline=time.monotonic() + 5)
        finally:
            conn.close()
            target.close()

    def test_the_longest_message_a_target_sends_is_taken(self):
        self.assertEqual(message(MESSAGE_MOST), self.exchange(message(MESSAGE_MOST)))

    def test_lengths_no_target_sends_are_refused(self):
        for announced in (MESSAGE_MOST + 1, 1 << 30, REPLY_HEADER.size - 1):
            with self.subTest(announced=announced):
                with self.assertRaises(Failure) as raised:
                    self.exchange(message(REPLY_HEADER.size, announced))
                self.assertIn("message of %d bytes" % announced, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
