#!/usr/bin/env python3
"""The interactive runner's parameter request, from a small table file: each entry's position is
the sum of the element counts before it (the parameters are float64 arrays one after the other),
the request carries the layout the executive reads (30-byte header, positions, counts, values), and
a table that is not name/index/F64/count records is refused with its file and record named.
"""
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
from tavo_host_wire import PARAMS_SET, parameter_table, set_parameters  # noqa: E402
from tavo_procs import Failure  # noqa: E402


def table_of(text):
    with tempfile.NamedTemporaryFile("w", suffix=".data", delete=False) as f:
        f.write(text)
    try:
        return parameter_table(f.name), f.name
    finally:
        os.unlink(f.name)


def main():
    bad = []
    table, _ = table_of("A_Size\n0\nF64\n2\nA\n1\nF64\n1\nVec\n2\nF64\n3\nLast\n3\nF64\n1\n")
    want = {"A_Size": (0, 2), "A": (2, 1), "Vec": (3, 3), "Last": (6, 1)}
    if table != want:
        bad.append("positions %s, want %s" % (table, want))

    data = set_parameters([(3, 3, [1.0, 2.0, 3.0]), (6, 1, [4.5])])
    code, parts, entries, values, page = struct.unpack_from("<Hiiii", data, 0)
    if (code, parts, entries, values, page) != (PARAMS_SET, 1, 2, 4, 0):
        bad.append("header %s" % ((code, parts, entries, values, page),))
    if struct.unpack_from("<2i2I4d", data, 30) != (3, 6, 3, 1, 1.0, 2.0, 3.0, 4.5) or len(data) != 30 + 8 + 8 + 32:
        bad.append("body %s (%d bytes)" % (data[30:].hex(), len(data)))

    for text, record in [("A\n0\nI32\n1\n", 1), ("A\n0\nF64\n1\nB\n1\nF64\nx\n", 2), ("\n0\nF64\n1\n", 1)]:
        try:
            table_of(text)
            bad.append("%r accepted" % text)
        except Failure as e:
            if "record %d" % record not in str(e) or ".data" not in str(e):
                bad.append("%r: %s" % (text, e))
    for b in bad:
        print("grid params request: FAILED: %s" % b)
    if not bad:
        print("grid params request: passed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
