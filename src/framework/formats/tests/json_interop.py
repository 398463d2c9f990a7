#!/usr/bin/env python3
"""The other side of json_python_interop_test: reads a document the system wrote with the
standard json module (strict: control characters in strings are refused), checks its values,
and writes the same tree the way a Python program would (ensure_ascii escapes, unnamed objects
in lists, no wrapper). Exit status 0 when everything matched."""
import json
import sys

TITLE = "caf\u00e9 \u2603 \U0001F600 \"q\" \\ tab\t nl\n ctl\u0001"
WORDS = ["alpha", "with \"quotes\" and \\", "\u00fcber"]
VALUES = [0.1, 1.0 / 3.0, -2e-300, 1e300]
POINTS = [{"x": 1, "label": "first"}, {"x": -2, "label": ""}]


def fail(message):
    print("interop: " + message, file=sys.stderr)
    sys.exit(1)


def check(path):
    with open(path, "rb") as f:
        doc = json.loads(f.read().decode("utf-8"), strict=True)
    if not isinstance(doc, list) or len(doc) != 2 or doc[0] != {"version": 2}:
        fail("not a version 2 document: %r" % (doc[:1],))
    body = doc[1]
    tree = body.get("JfTree")
    if tree is None:
        fail("no JfTree in %r" % list(body))
    if tree["title"] != TITLE:
        fail("title %r" % tree["title"])
    if tree["count"] != -42 or tree["flag"] is not True or tree["ratio"] != 0.1:
        fail("numbers %r %r %r" % (tree["count"], tree["flag"], tree["ratio"]))
    if tree["words"] != WORDS:
        fail("words %r" % tree["words"])
    if tree["values"] != VALUES:
        fail("values %r" % tree["values"])
    if [p["item"] for p in tree["points"]] != POINTS:
        fail("points %r" % tree["points"])
    if tree["origin"] != {"x": 7, "label": "o"}:
        fail("origin %r" % tree["origin"])
    if tree["leaf"] != "leaf1" or tree["leaves"] != ["leaf1"]:
        fail("links %r %r" % (tree["leaf"], tree["leaves"]))
    leaf = body.get("JfLeaf")
    if leaf is None or leaf["n"] != 3 or leaf["x"] != 1.0 / 3.0 or leaf["name"] != "leaf1":
        fail("leaf %r" % leaf)


def write(path, indent):
    tree = {
        "title": TITLE,
        "count": -42,
        "ratio": 0.1,
        "flag": True,
        "name": "tree",
        "origin": {"x": 7, "label": "o"},
        "words": WORDS,
        "values": VALUES,
        "points": POINTS,
        "leaf": "leaf1",
        "leaves": ["leaf1"],
    }
    leaf = {"n": 3, "x": 1.0 / 3.0, "s": "leaf text", "name": "leaf1"}
    doc = [{"version": 2}, {"JfTree": tree, "JfLeaf": leaf}]
    with open(path, "w", encoding="ascii") as f:
        f.write(json.dumps(doc, indent=indent))


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        fail("duplicate keys in one object: %r" % keys)
    return dict(pairs)


def strict(path):
    """Any document: valid UTF-8, strict JSON, no key twice in one object."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        fail("not UTF-8: %s" % e)
    json.loads(text, strict=True, object_pairs_hook=no_duplicates)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: json_interop.py check|strict|write|write-indented <file>")
    if sys.argv[1] == "check":
        check(sys.argv[2])
    elif sys.argv[1] == "strict":
        strict(sys.argv[2])
    elif sys.argv[1] == "write":
        write(sys.argv[2], None)
    else:
        write(sys.argv[2], 2)
