#!/usr/bin/env python3
"""Writes the seed corpora of the object-format fuzzers from real object files: each text file given
(the models' generated network files, the formats' golden files, the fuzzers' own tree) is copied as
a text seed and re-encoded as a JSON and a tiny binary seed; network variants for the network file
fuzzer are written beside the models' own networks.
Usage: make_seeds.py <repository root> <text object file>..."""
import json
import os
import re
import shutil
import struct
import sys


def unescape(text):
    return re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), text)


def parse(lines):
    """Text object document -> list of (class, members); members are (name, value) or
    (name, [items]) with items values or ('item', members)."""
    stack, top = [], []
    for raw in lines[1:]:
        line = raw.strip()
        if not line:
            continue
        if line == "}":
            done = stack.pop()
            (stack[-1][2] if stack else top).append(done[:2] if stack else (done[1], done[2]))
            if stack:
                stack[-1][2][-1] = (done[1], done[2])
            continue
        if line.endswith(" {"):
            stack.append(["obj", line[:-2], []])
            continue
        if stack and "=" in line:
            name, value = line.split("=", 1)
            stack[-1][2].append((name, unescape(value)))
        elif stack:
            stack[-1][2].append((None, unescape(line)))
    return top


def is_list(members):
    return any(n is None for n, _ in members) or (members and all(n == "item" for n, _ in members))


def scalar(v):
    if re.fullmatch(r"-?\d+", v):
        return int(v)
    try:
        return float(v) if v.strip() == v and v else v
    except ValueError:
        return v


def to_json(members):
    if is_list(members):
        return [scalar(v) if n is None else {"item": to_json(v)} for n, v in members]
    return {n: to_json(v) if isinstance(v, list) else scalar(v) for n, v in members}


def document_json(objects):
    """The document as the JSON encoder writes it: the version, then one object of every top-level
    object by class (written by hand: two objects of one class are two members of one name)."""
    members = ",\n  ".join("%s: %s" % (json.dumps(c), json.dumps(to_json(m))) for c, m in objects)
    return '[\n  {"version":2},\n  {\n  %s\n  }\n]\n' % members


def tiny_text(text):
    data = text.encode("latin-1", "replace")
    return struct.pack("<H", len(data)) + data


def to_tiny(name, members, item=False):
    out = b"{" + tiny_text(name)
    for n, v in members:
        if isinstance(v, list):
            out += to_tiny(n, v)
        elif n is None:
            out += b"U" + tiny_text(v)
        else:
            out += b"N" + tiny_text(n) + tiny_text(v)
    return out + b"}"


def network(buses, inputs, branches=(), sources=(), loads=(), injections=(), probes=()):
    def table(name, rows):
        items = "".join("    %r\n" % v for row in rows for v in row)
        return "  %s {\n%s  }\n" % (name, items)
    return ("TAVO-1.0 Object\nGridletNetwork {\n  busCount=%d\n  inputCount=%d\n  name=solver\n" % (buses, inputs) +
            table("branches", branches) + table("injections", injections) + table("loads", loads) +
            table("probes", probes) + table("sources", sources) + "  parent=/\n}")


VARIANTS = {
    "two_bus_fixed.tavo": network(2, 0, [(1, 2, 1.0, 2.0, 1)], [(1, -1, -1, 100.0, 0.0, 0.1, 0.2)],
                                  [(2, 1000, 500, 100.0, -1, -1, 1)], probes=[(1, 2, 0, 1), (2, 2, 0, 1)]),
    "two_bus_from_inputs.tavo": network(2, 12, [(1, 2, 1.0, 2.0, 1)], [(1, 0, 6, 100.0, 0.0, 0.1, 0.2)],
                                        [(2, 1000, 500, 100.0, -1, -1, 1)], probes=[(1, 2, 0, 1), (7, 2, 0, 1), (8, 2, 0, 1)]),
    "transformer_and_feeder.tavo": network(4, 0, [(1, 2, 0.01, 0.04, 52.9), (2, 3, 0.004, 0.0025, 1), (3, 4, 0.004, 0.0025, 1)],
                                           [(1, -1, -1, 6350.0, 0.0, 3.86, 11.34)],
                                           [(3, 2000, 1000, 120.0, -1, -1, 1), (4, 2000, 1000, 120.0, -1, -1, 1)],
                                           probes=[(1, 4, 0, 1), (2, 4, 1, 1), (5, 0, 2, 1), (6, 0, 2, 1)]),
    "injections.tavo": network(3, 4, [(1, 2, 0.1, 0.2, 1), (2, 3, 0.1, 0.2, 1)], [(1, -1, -1, 230.0, 0.0, 0.01, 0.02)],
                               [(3, 500, 0, 230.0, -1, -1, 1)], [(2, 0, 1), (3, 2, 3)], probes=[(1, 2, 0, 1), (1, 3, 2, 1)]),
    "loads_from_inputs.tavo": network(2, 2, [(1, 2, 1.0, 2.0, 1)], [(1, -1, -1, 6374.0, 0.26, 2.86, 9.34)],
                                      [(2, 0, 0, 6350.0, 0, 1, 1e6)], probes=[(k, 2 if k in (1, 2, 7, 8) else 0, 0, 1) for k in range(1, 13)]),
    "idle_load.tavo": network(2, 0, [(1, 2, 1.0, 2.0, 1)], [(1, -1, -1, 100.0, 0.0, 0.1, 0.2)], [(2, 0, 0, 100.0, -1, -1, 1)],
                              probes=[(11, 0, 0, 1), (12, 0, 0, 1)]),
    "ill_conditioned.tavo": network(3, 0, [(1, 2, 1e-9, 1e-9, 1), (2, 3, 1e9, 1e9, 1)], [(1, -1, -1, 100.0, 0.0, 0.1, 0.2)],
                                    [(3, 1000, 500, 100.0, -1, -1, 1)], probes=[(1, 3, 0, 1)]),
    "empty_tables.tavo": network(1, 0, probes=[]),
}


def main(root, files):
    corpora = {k: os.path.join(root, "src/framework/fuzz/corpus", k + "_decoder_fuzz") for k in ("text", "json", "tinybinary")}
    for path in files:
        base = os.path.splitext(os.path.basename(path))[0]
        with open(path, encoding="latin-1") as f:
            lines = f.read().split("\n")
        text_seed = os.path.join(corpora["text"], base + ".tavo")
        if not os.path.exists(text_seed) or not os.path.samefile(path, text_seed):
            shutil.copyfile(path, text_seed)
        objects = parse(lines)
        with open(os.path.join(corpora["json"], base + ".json"), "w") as f:
            f.write(document_json(objects))
        with open(os.path.join(corpora["tinybinary"], base + ".bin"), "wb") as f:
            f.write(b"".join(to_tiny(c, m) for c, m in objects))
        if base.endswith("_solver") and not base.endswith("_powerflow"):
            shutil.copyfile(path, os.path.join(root, "platform/solver_service/fuzz/corpus/network_file_fuzz", base + ".tavo"))
    for name, text in VARIANTS.items():
        with open(os.path.join(root, "platform/solver_service/fuzz/corpus/network_file_fuzz", name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        sys.exit(0 if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help") else 2)
    main(sys.argv[1], sys.argv[2:])
