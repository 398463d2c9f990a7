#!/usr/bin/env python3
"""Start-up inputs read whole: a port argument with trailing text (tavo_node --port 47400abc,
tavo_shared_values --port 2125x) is refused naming the option and quoting the value, exit status 2;
a node whose settings.json is refused (a port "abc", 70000, a cut file, a repeated key) ends at
once with status 1, naming the file and the value, before it listens or registers anywhere.

Usage: strict_start_test.py --node PATH --shared-values PATH
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def run(cmd, timeout=20):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    return p.returncode, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--node", required=True)
    ap.add_argument("--shared-values", required=True)
    opts = ap.parse_args()
    failures = []
    arguments = [([opts.node, "--port", "47400abc"], "tavo_node: --port '47400abc' is not a port"),
                 ([opts.node, "--first", "0x10"], "tavo_node: --first '0x10' is not a port"),
                 ([opts.node, "--port", "47400\x1b[2J"], "tavo_node: --port '47400\\x1b[2J' is not a port"),
                 ([opts.shared_values, "--port", "2125x"], "tavo_shared_values: --port '2125x' is not a port")]
    for cmd, message in arguments:
        code, out = run(cmd)
        if code != 2 or message not in out:
            failures.append("%s: status %d, output:\n%s" % (cmd[1:], code, out))
    settings = [('"masterNodeHttpPort":"abc"', 'masterNodeHttpPort "abc" is not a valid I32'),
                ('"masterNodeHttpPort":70000', "masterNodeHttpPort 70000 is no port"),
                ('"masterNodeHttpPort":1750', None),
                ('"masterNodeHttpPort":17510, "masterNodeHttpPort":17999', "the key masterNodeHttpPort is given twice")]
    folder = tempfile.mkdtemp(prefix="tavo_strict_start_")
    try:
        node = os.path.join(folder, "tavo_node")
        shutil.copy2(opts.node, node)
        for fields, message in settings:
            text = '[\n  {"version":2},\n  {\n    "Settings":\n    {\n      %s\n    }\n  }\n]\n' % fields
            if message is None:
                text = text[:len(text) // 2]  # a cut file
                message = "Unable to read settings from"
            path = os.path.join(folder, "settings.json")
            with open(path, "w") as f:
                f.write(text)
            code, out = run([node, "--port", "47998"])
            named = "the settings file %s was refused" % path
            if code != 1 or message not in out or named not in out or "TavoNode ready" in out:
                failures.append("settings %s: status %d, output:\n%s" % (fields, code, out))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("strict start: FAILED:\n" + "\n\n".join(failures))
        return 1
    print("strict start: passed (%d arguments, %d settings files refused)" % (len(arguments), len(settings)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
