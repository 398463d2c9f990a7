#!/usr/bin/env python3
"""The outside reader of mat_format_test: loads a MAT file the system wrote with scipy.io.loadmat
and checks that it holds the tree the test wrote. Exit status 0 when everything matched."""
import sys

import scipy.io

TITLE = "caf\u00e9 \u2603 \U0001F600 \"q\" \\ tab\t nl\n ctl\u0001"
WORDS = ["alpha", "with \"quotes\" and \\", "\u00fcber"]
VALUES = [0.1, 1.0 / 3.0, -2e-300, 1e300]


def fail(message):
    print("mat interop: " + message, file=sys.stderr)
    sys.exit(1)


def as_list(v):
    return list(v) if hasattr(v, "__len__") and not isinstance(v, (str, dict)) else [v]


def text(v):
    """scipy gives an empty char matrix as an empty array."""
    return v if isinstance(v, str) else "".join(v)


def check(path):
    doc = scipy.io.loadmat(path, simplify_cells=True)
    names = [k for k in doc if not k.startswith("__")]
    if names != ["tree"]:
        fail("variables %r" % names)
    tree = doc["tree"]
    if tree["type__class"] != "JfTree" or tree["name"] != "tree":
        fail("class and name %r %r" % (tree["type__class"], tree["name"]))
    if tree["title"] != TITLE:
        fail("title %r" % tree["title"])
    if tree["count"] != -42 or tree["ratio"] != 0.1 or tree["flag"] != 1:
        fail("numbers %r %r %r" % (tree["count"], tree["ratio"], tree["flag"]))
    if as_list(tree["words"]) != WORDS:
        fail("words %r" % tree["words"])
    if [float(v) for v in as_list(tree["values"])] != VALUES:
        fail("values %r" % tree["values"])
    if tree["origin"]["x"] != 7 or tree["origin"]["label"] != "o":
        fail("origin %r" % tree["origin"])
    points = as_list(tree["points"])
    if [(p["x"], text(p["label"])) for p in points] != [(1, "first"), (-2, "")]:
        fail("points %r" % points)
    leaf = tree["leaf"]
    if leaf["type__class"] != "JfLeaf" or leaf["n"] != 3 or leaf["x"] != 1.0 / 3.0 or leaf["s"] != "leaf text":
        fail("leaf %r" % leaf)
    if tree["leaves"]["item"] != "leaf1":
        fail("leaves %r" % tree["leaves"])


if __name__ == "__main__":
    check(sys.argv[1])
