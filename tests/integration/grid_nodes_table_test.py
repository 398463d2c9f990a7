#!/usr/bin/env python3
"""The runner's node table (models/grid_nodes.txt): the shipped file gives the grid the runner always
started, and a malformed table is refused with its file, line and an escaped excerpt named."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_grid  # noqa: E402
from tavo_procs import Failure  # noqa: E402


def read(text):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(text)
    try:
        return tavo_grid.read_grid(f.name), None
    except Failure as e:
        return None, str(e)
    finally:
        os.unlink(f.name)


def main():
    bad = []
    want = [(1, "sm_14", "zelnet_1_sm_14"), (3, "ss_lv1", "zelnet_3_ss_lv1"), (4, "ss_lv2", "zelnet_4_ss_lv2"),
            (5, "ss_lv3", "zelnet_5_ss_lv3"), (6, "ss_lv4", "zelnet_6_ss_lv4"), (7, "ss_lv2", "zelnet_4_ss_lv2"),
            (8, "ss_lv6", "zelnet_8_ss_lv6"), (9, "ss_lv7", "zelnet_9_ss_lv7"), (10, "ss_lv8", "zelnet_10_ss_lv8")]
    if tavo_grid.GRID != want:
        bad.append("shipped table %s" % tavo_grid.GRID)

    rows, err = read("# comment\n\n 2 a  prog_a # trailing\n5\tb\tprog_b\n")
    if rows != [(2, "a", "prog_a"), (5, "b", "prog_b")] or err:
        bad.append("comments and blanks: %s %s" % (rows, err))

    # (text, what the refusal must say)
    for text, words in [
        ("1 a prog\n2 b\n", [":2 (2 b)", "<node> <subsystem> <program>"]),
        ("1 a prog x\n", [":1 ", "<node>"]),
        ("x a prog\n", ["not a number"]),
        ("0 a prog\n", ["not a number"]),
        ("300 a prog\n", ["not a number"]),
        ("1 a ../../bin/sh\n", ["are names"]),
        ("1 a prog\n1 b prog2\n", [":2 ", "node 1 is listed twice"]),
        ("# only comments\n", ["lists no node"]),
        ("1 a pr\x1bog\n", ["pr?og", "are names"]),
    ]:
        rows, err = read(text)
        if rows is not None or not err or not all(w in err for w in words):
            bad.append("%r: rows %s, error %r, want %s" % (text, rows, err, words))
    missing = None
    try:
        tavo_grid.read_grid("/nonexistent/grid_nodes.txt")
    except Failure as e:
        missing = str(e)
    if not missing or "/nonexistent/grid_nodes.txt" not in missing:
        bad.append("missing file: %r" % missing)

    for b in bad:
        print("FAIL:", b)
    print("ok" if not bad else "%d failure(s)" % len(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
