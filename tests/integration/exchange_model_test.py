#!/usr/bin/env python3
"""The executive's loop with the real exchange manager: a connections file joins a model parameter
and a model signal to a loop-back exchanger, and the values cross in every step. A start whose
declared parameters none can be made fails, naming them.

Usage: exchange_model_test.py --model PATH --console PATH --watchdog PATH
"""
import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_process_test as mpt  # noqa: E402

CONNECTIONS = """TAVO-1.0 Object
List<SyncExchangerConnections> {
  item {
    id {
      LoopIO
      node
      loop
    }
    inputs {
      item {
        dataInProcess=gain[2]
        dataInExchanger=out
      }
    }
    outputs {
      item {
        dataInProcess=counter
        dataInExchanger=in
      }
    }
  }
}
"""



def write_model_files(folder, connections):
    """The exchange test model's parameter and signal tables and its connections file."""
    for name, text in (("TavoRealTimeParametersCreator.data", "gain\n0\nF64\n4\n"),
                       ("TavoAcquisitionSourcesCreator.data", "counter\n0\nF64\n1\n"),
                       ("connections.tavo", connections)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--watchdog", required=True)
    opts = ap.parse_args()
    run = mpt.Run(opts, "exchange")
    try:
        write_model_files(run.dir, CONNECTIONS)
        result = os.path.join(run.dir, "exchange.txt")
        run.start(extra_env={"MODEL_STOP_TIME": "0.2", "TAVO_EXCHANGE_OUT": result})
        rc = run.wait_exit()
        mpt.check(rc == 0, "exit status %d:\n%s" % (rc, run.output()))
        p = run.progress()
        mpt.check(p and p["state"] == "end", "model not terminated: %s" % p)
        mpt.check(os.path.exists(result), "the exchanger was never made:\n" + run.output())
        with open(result) as f:
            text = f.read()
        m = re.search(r"steps=(\d+) inputs_ok=(\d+) outputs_ok=(\d+)", text)
        mpt.check(m is not None, "no exchange result: %r\n%s" % (text, run.output()))
        steps, inputs, outputs = (int(g) for g in m.groups())
        mpt.check(steps >= 190 and abs(steps - p["steps"]) <= 1, "exchanger stepped %d times, model %s" % (steps, p))
        mpt.check(inputs == steps, "the exchanger's value reached the parameter in %d of %d steps" % (inputs, steps))
        mpt.check(outputs == steps, "the model's output reached the exchanger in %d of %d steps" % (outputs, steps))
        print("PASS exchange manager wires a connection")
    except mpt.Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(run.dir, ignore_errors=True)
    return none_created(opts)


def none_created(opts):
    """A start whose data file declares a parameter that no parameter service can make: the parameter
    is named, and the start fails rather than run with nothing tunable."""
    run = mpt.Run(opts, "exchange_no_parameter")
    try:
        write_model_files(run.dir, CONNECTIONS)
        run.start(extra_env={"MODEL_STOP_TIME": "0.2", "TAVO_TEST_FAIL": "parameters"})
        rc = run.wait_exit()
        out = run.output()
        mpt.check(rc != 0, "the start succeeded with no parameter made:\n" + out)
        for said in ("Parameter gain could not be created",
                     "None of the 1 parameters of TavoRealTimeParametersCreator.data could be created",
                     "Error creating parameters: none of the model's parameters could be created"):
            mpt.check(said in out, "not said: %r\n%s" % (said, out))
        p = run.progress()
        mpt.check(p is None or p["steps"] == 0, "the model stepped without its parameters: %s" % p)
        print("PASS a start whose parameters none can be made fails, naming them")
    except mpt.Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(run.dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
