#!/usr/bin/env python3
"""The runner's judgement of a run from its logs, and its answers at the prompt, on small made-up logs:
every way a run can go wrong (the controller's failure, a file not written, a partition short of the
stop time, acquisition frames missing, late or with samples lost between them, the last steps after
the whole frames in no frame and not said unsent by the master) fails it by name; the
acquisition line gives no figure nothing measured; the times-real-time figure is of the model time
the master ran; the master's stop line is seen when it reaches the log in two pieces, in the
master's own log, or still on its way when the controller has ended; a prompt's
"values" and "set" lines that are not well-formed are answered, never sent on, and bytes typed that
are not UTF-8 neither end nor stall the prompt's input; a command for a controller that has ended
fails naming its end; the runner's command line refuses settings it cannot run."""
import io
import os
import queue
import struct
import subprocess
import sys
import tempfile
import time
import threading
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "controller"))
import tavo_grid  # noqa: E402
import tavo_procs  # noqa: E402
from tavo_procs import Failure  # noqa: E402

RUNNER = os.path.join(HERE, "..", "..", "platform", "controller", "tavo_grid.py")


class Log:
    """A path the run reads as its controller's log."""

    def __init__(self, name):
        self.name = name


def fake_run(folder, stop_time=1.0, steps=None, controller="", console="", node_lines=None):
    """A run whose logs are written in `folder`: each node ran steps[node] steps (100 by default,
    None for a node that printed no step), its log gets node_lines[node] too."""
    logs = os.path.join(folder, "logs")
    os.makedirs(logs, exist_ok=True)
    run = tavo_grid.GridRun.__new__(tavo_grid.GridRun)
    run.dir, run.logs, run.stop_time = folder, logs, stop_time
    run.times, run.stop_seen = {}, {}
    run.ctl_log = Log(os.path.join(logs, "controller.log"))
    with open(run.ctl_log.name, "w") as f:
        f.write(controller)
    with open(os.path.join(logs, "console_1.log"), "w") as f:
        f.write(console)
    steps = steps or {}
    for node, _, _ in tavo_grid.GRID:
        n = steps.get(node, 100)
        with open(os.path.join(logs, "node_%d.log" % node), "w") as f:
            f.write((" [%d]: Reset\n" % n if n is not None else "") + (node_lines or {}).get(node, ""))
    return run


def frames(*samples):
    """The master's console's lines for frames whose (first pass, gap[, samples held]) are given."""
    return "".join("frame group=1 count=50 bytes=1200\nsamples group=1 first=%d count=%d gap=%d\n"
                   % (s[0], s[2] if len(s) > 2 else 50, s[1]) for s in samples)


# The master's word at its close-down that its last partial frame went to no host.
UNSENT = "WARNING: Acquisition group %d: the last %d step(s) were not sent: the host asked for no next frame.\n"


def verdict_cases(root):
    bad = []
    good = frames((0, 0), (50, 0))
    # (case, run's logs, status of the controller, to the stop time, texts of the failures wanted)
    cases = [
        ("a run that went well", dict(console=good), 0, True, []),
        ("the controller's failure and its cause", dict(
            console=good, controller="tavo_controller: failure: the run is stuck: no step for 1.5 s at node 5 (step 40)\n"),
         1, True, ["the controller ended with status 1", "the run is stuck"]),
        ("the controller stopped by a signal", dict(
            console=good, controller="tavo_controller: asked to stop (signal 15); stopping every partition\n"),
         1, True, ["the controller ended with status 1: asked to stop (signal 15)"]),
        ("a file a partition could not write", dict(
            console=good, node_lines={8: "Cannot write to /run/V_LD.mat (No space left on device)\n"}),
         0, True, ["node 8 could not write /run/V_LD.mat (No space left on device)"]),
        ("a file a partition could not open", dict(console=good, node_lines={3: "Cannot open file /run/P.mat\n"}),
         0, True, ["node 3 could not write /run/P.mat"]),
        ("samples a file writer lost", dict(console=good, node_lines={1: (
            "ERROR:   Write to file, group 26: 40 sample(s) lost: no packet was free for them (the writer of"
            " /run/V_LD.mat behind)\n")}),
         0, True, ["node 1 lost acquisition samples: Write to file, group 26: 40 sample(s) lost"]),
        ("samples a lagging host cost", dict(console=good, node_lines={1: (
            "ERROR:   Acquisition group 1: 50 sample(s) lost between its frames: the host took them too late\n")}),
         0, True, ["node 1 lost acquisition samples: Acquisition group 1: 50 sample(s) lost"]),
        ("steps the capture lost", dict(console=good, node_lines={4: (
            "ERROR:   7 step(s) not captured for the acquisition sources: no free capture buffer\n")}),
         0, True, ["node 4 lost acquisition samples: 7 step(s) not captured"]),
        ("stream samples lost", dict(console=good, node_lines={9: (
            "WARNING: DataAcquisition: 3 sample(s) of stream sources lost: their queues (64 slots each) were full\n")}),
         0, True, ["node 9 lost acquisition samples: DataAcquisition: 3 sample(s)"]),
        ("a frame that began inside the one before", dict(
            console=good + "frame group=1 count=50 bytes=1200\nsamples group=1 first=90 count=50 gap=0\n"
                           "overlap group=1 first=90 repeated=10\n", steps={1: 150}),
         0, False, ["10 samples received twice"]),
        ("a partition short of the stop time", dict(console=good, steps={5: 60}), 0, True,
         ["not every partition ran the 100 steps", "node 5 60"]),
        ("a partition that printed no step", dict(console=good, steps={6: None}), 0, True, ["node 6 n/a"]),
        ("short of the stop time when stopped at the prompt", dict(console=frames((0, 0), (50, 0, 10)), steps={1: 60, 5: 60}),
         0, False, []),
        ("a frame missing", dict(console=frames((0, 0))), 0, True, ["acquisition frames: 1 received of 2 expected"]),
        ("a run shorter than one frame", dict(stop_time=0.3, steps={n: 30 for n, _, _ in tavo_grid.GRID},
                                              console=frames((0, 0, 30))), 0, True, []),
        ("no frame of a run without a step", dict(steps={n: 0 for n, _, _ in tavo_grid.GRID}), 0, False,
         ["no step ran, so no acquisition frame was made"]),
        ("no frame, and the master printed no step", dict(steps={1: None}), 0, False,
         ["no step ran (the master's log gives no step count)"]),
        ("a frame more than the steps fill", dict(console=frames((0, 0), (50, 0), (100, 0))), 0, True,
         ["acquisition frames: 3 received, more than the 2 the 100 steps fill"]),
        ("the master's steps read one short of the frames", dict(console=frames((0, 0), (50, 0)), steps={1: 99}), 0,
         False, []),
        ("the first frame late", dict(console=frames((50, 0), (100, 0))), 0, True,
         ["the first frame started at pass 50 (steps 0 to 49"]),
        ("samples lost between frames", dict(console=frames((0, 0), (53, 3)), steps={1: 103}), 0, True,
         ["acquisition frames: 3 samples lost between frames"]),
        ("a last frame short of its samples", dict(console=frames((0, 0), (50, 0, 40))), 0, True,
         ["acquisition frames: 90 samples held in the 2 frames, 100 expected"]),
        ("a frame short of its samples, the next one late by as many", dict(console=frames((0, 0, 40), (50, 10))),
         0, True, ["acquisition frames: 10 samples lost between frames"]),
        ("frames without an account of their samples", dict(console="frame group=1 count=1 bytes=1200\n" * 2), 0, True,
         ["no account of the samples of 2 of its 2 frames"]),
        # The master sends its last partial frame with its real sample count, or says why it could
        # not: both account for the run; a last frame lost, or holding fewer than the steps left, does not.
        ("a last short frame of the steps left", dict(stop_time=1.2, steps={n: 120 for n, _, _ in tavo_grid.GRID},
                                                      console=frames((0, 0), (50, 0), (100, 0, 20))), 0, True, []),
        ("the steps after the last whole frame said unsent", dict(
            stop_time=1.2, steps={n: 120 for n, _, _ in tavo_grid.GRID}, console=frames((0, 0), (50, 0)),
            node_lines={1: UNSENT % (1, 20)}), 0, True, []),
        ("the steps after the last whole frame lost", dict(stop_time=1.2, steps={n: 120 for n, _, _ in tavo_grid.GRID},
                                                           console=frames((0, 0), (50, 0))), 0, True,
         ["the last 20 step(s) (100 to 119) reached the host in no frame, and the master did not say them unsent"]),
        ("the steps after the last whole frame, another group's said unsent", dict(
            stop_time=1.2, steps={n: 120 for n, _, _ in tavo_grid.GRID}, console=frames((0, 0), (50, 0)),
            node_lines={1: UNSENT % (2, 20)}), 0, True, ["the last 20 step(s) (100 to 119) reached the host in no frame"]),
        ("the steps after the last whole frame, a slave's word", dict(
            stop_time=1.2, steps={n: 120 for n, _, _ in tavo_grid.GRID}, console=frames((0, 0), (50, 0)),
            node_lines={3: UNSENT % (1, 20)}), 0, True, ["the last 20 step(s) (100 to 119) reached the host in no frame"]),
        ("a run shorter than one frame, its frame lost", dict(stop_time=0.3, steps={n: 30 for n, _, _ in tavo_grid.GRID}),
         0, True, ["the last 30 step(s) (0 to 29) reached the host in no frame"]),
        ("a run shorter than one frame, said unsent", dict(stop_time=0.3, steps={n: 30 for n, _, _ in tavo_grid.GRID},
                                                            node_lines={1: UNSENT % (1, 30)}), 0, True, []),
        ("a last short frame short of the steps left", dict(stop_time=1.2, steps={n: 120 for n, _, _ in tavo_grid.GRID},
                                                            console=frames((0, 0), (50, 0), (100, 0, 10))), 0, True,
         ["110 samples held in the 3 frames, 120 expected for the 120 steps"]),
        ("a short frame after the whole ones of a run of whole frames", dict(console=frames((0, 0), (50, 0), (100, 0, 5))),
         0, True, ["3 received, more than the 2 the 100 steps fill"]),
        ("a sanitizer report in a console's log", dict(console=good + "==4242==ERROR: LeakSanitizer: detected memory leaks\n"),
         0, True, ["a sanitizer report in", "console_1.log: ==4242==ERROR: LeakSanitizer: detected memory leaks"]),
        ("a sanitizer report in a partition's log", dict(console=good, node_lines={6: (
            "WARNING: ThreadSanitizer: data race (pid=77)\n")}), 0, True, ["node_6.log: WARNING: ThreadSanitizer: data race"]),
        ("an undefined-behaviour report", dict(console=good, node_lines={3: (
            "/src/x.cpp:12:5: runtime error: signed integer overflow\n")}), 0, True, ["runtime error: signed integer overflow"]),
        ("a sanitizer report after a line naming a sanitizer, the log's last line unended", dict(
            console=good + "built with AddressSanitizer\nx: ==7==ERROR: AddressSanitizer: heap-use-after-free"), 0, True,
         ["console_1.log: x: ==7==ERROR: AddressSanitizer: heap-use-after-free"]),
        ("the first of two reports", dict(console=good, node_lines={5: (
            "a\n/x.cpp:3:1: runtime error: shift\nb\n==9==ERROR: LeakSanitizer: detected memory leaks\n")}), 0, True,
         ["node_5.log: /x.cpp:3:1: runtime error: shift"]),
        ("samples lost on the log's last line, unended", dict(console=good, node_lines={3: (
            "sample(s) of nothing\nERROR:   Write to file, group 2: 9 sample(s) lost: the writer behind")}), 0, True,
         ["node 3 lost acquisition samples: Write to file, group 2: 9 sample(s) lost: the writer behind"]),
        ("a frame longer than announced", dict(console=good.replace("bytes=1200\n", "bytes=1300 (longer than announced)\n", 1)),
         0, True, ["1 frame(s) longer than their header announced"]),
    ]
    for i, (case, logs, code, to_stop, wanted) in enumerate(cases):
        run = fake_run(os.path.join(root, "verdict_%d" % i), **logs)
        with redirect_stdout(io.StringIO()):
            failures = tavo_grid.verdict(run, code, to_stop_time=to_stop)
        text = "\n".join(failures)
        if (not wanted and failures) or not all(w in text for w in wanted):
            bad.append("verdict, %s: failures %s, want %s" % (case, failures, wanted))
    # A loss said twice in a partition's log (on its output and its error) is one failure.
    loss = "ERROR:   7 step(s) not captured for the acquisition sources: no free capture buffer\n"
    run = fake_run(os.path.join(root, "loss_once"), console=good, node_lines={4: loss + "other\n" + loss})
    with redirect_stdout(io.StringIO()):
        failures = tavo_grid.verdict(run, 0)
    if sum("lost acquisition samples" in f for f in failures) != 1:
        bad.append("a loss said twice: failures %s, want it once" % failures)
    # The node process judged by its status: 0 at our SIGTERM, anything else fails the run.
    for status, want in ((0, None), (1, "the node process (tavo_node, pid %d) ended with exit status 1"),
                         (-6, "the node process (tavo_node, pid %d) ended with signal 6")):
        run = fake_run(os.path.join(root, "node_status_%d" % (status + 10)), console=good)
        run.node = subprocess.Popen([sys.executable, "-c", "import os, signal, sys\n"
                                     "os.kill(os.getpid(), -%d) if %d < 0 else sys.exit(%d)" % (status, status, status)])
        run.node.wait()
        with redirect_stdout(io.StringIO()):
            failures = tavo_grid.verdict(run, 0)
        if (want is None and failures) or (want is not None and not any(want % run.node.pid in f for f in failures)):
            bad.append("the node process ended with %d: failures %s, want %s" % (status, failures, want))
    return bad


def acquisition_line_cases(root):
    """The report's acquisition line gives no figure that nothing measured."""
    bad = []
    # (case, the run's logs, texts the line must hold, texts it must not)
    cases = [
        ("frames received", dict(console=frames((0, 0), (50, 0))), ["2 expected for the 100 steps", "2 received (1200 bytes each)"
                                                                   " from pass 0, 0 samples lost"], []),
        ("the master printed no step", dict(steps={1: None}), ["n/a expected for the n/a steps", "0 received"],
         ["0 steps", "bytes each", "from pass"]),
        ("no frame", dict(), ["2 expected for the 100 steps", "0 received"], ["bytes each", "from pass", "samples lost"]),
        ("frames without an account of their samples", dict(console="frame group=1 count=1 bytes=1200\n"),
         ["1 received (1200 bytes each), samples lost between frames n/a"], ["from pass"]),
        ("the last steps said unsent", dict(stop_time=1.2, steps={1: 120}, console=frames((0, 0), (50, 0)),
                                            node_lines={1: UNSENT % (1, 20)}),
         ["(and a last one of 20 samples, not sent: the host asked for no next frame)"], []),
        ("the last steps in no frame", dict(stop_time=1.2, steps={1: 120}, console=frames((0, 0), (50, 0))),
         ["(and a last one of 20 samples, not received, and not said unsent)"], []),
        ("the last short frame", dict(stop_time=1.2, steps={1: 120}, console=frames((0, 0), (50, 0), (100, 0, 20))),
         ["(and a last one of 20 samples)"], ["not sent", "not received"]),
    ]
    for i, (case, logs, wanted, unwanted) in enumerate(cases):
        run = fake_run(os.path.join(root, "acquisition_%d" % i), **logs)
        out = io.StringIO()
        with redirect_stdout(out):
            tavo_grid.verdict(run, 0)
        line = next((l for l in out.getvalue().splitlines() if l.startswith("grid: acquisition:")), "")
        if not all(w in line for w in wanted) or any(u in line for u in unwanted):
            bad.append("acquisition line, %s: %r, want %s, not %s" % (case, line, wanted, unwanted))
    return bad


def figure_cases(root):
    bad = []
    # (case, the run's marks, the master's steps, the phases wanted, the figure wanted)
    cases = [
        ("stopped at its stop time", {"start": 0.0, "met": 1.0, "execute": 2.0, "stopped": 4.0, "over": 4.5, "gone": 5.0},
         200, {"start to met": 1.0, "execute": 2.0, "stop to all gone": 1.0}, "0.67 times real time (2 s of model time"),
        ("a partition's end seen before the master's stop line", {"execute": 2.0, "over": 3.0, "stopped": 3.5, "gone": 4.0},
         100, {"start to met": None, "execute": 1.0, "stop to all gone": 1.0}, "0.50 times real time (1 s of model time"),
        ("stopped at the prompt halfway", {"execute": 1.0, "over": 2.0, "gone": 2.0}, 100,
         {"execute": 1.0, "stop to all gone": 0.0}, "1.00 times real time (1 s of model time in 1.000 s"),
    ]
    for i, (case, times, steps, phases, figure) in enumerate(cases):
        run = fake_run(os.path.join(root, "figure_%d" % i), stop_time=2.0, steps={1: steps})
        run.times = dict(times)
        got = run.phases()
        if any(got[k] != v for k, v in phases.items()):
            bad.append("phases, %s: %s, want %s" % (case, got, phases))
        out = io.StringIO()
        with redirect_stdout(out):
            run.print_phases()
        if figure not in out.getvalue():
            bad.append("figure, %s: %r does not say %r" % (case, out.getvalue(), figure))
    return bad


def master_stop_cases(root):
    bad = []
    whole = tavo_grid.MASTER_STOP.decode()
    # (case, the log that grows, the pieces it grows by, whether the stop is seen after each look);
    # the master's own log has it where its prints reach no console while it runs.
    console, own = "console_1.log", "node_1.log"
    cases = [
        ("in one piece", console, ["RUN mode\n", whole + "\n"], [False, True]),
        ("in two pieces", console, ["x" * 10 + whole[:7], whole[7:] + "\n"], [False, True]),
        ("in three pieces", console, [whole[:3], whole[3:12], whole[12:]], [False, False, True]),
        ("never", console, ["Stop Simulation\n", " detected.\n"], [False, False]),
        ("in the master's own log, in two pieces", own, ["WARNING:  [199]: " + whole[:9], whole[9:] + "\n"],
         [False, True]),
        ("in neither log", own, ["WARNING:  [200]: STOP asked by the model.\n"], [False]),
    ]
    for i, (case, log, pieces, wanted) in enumerate(cases):
        run = fake_run(os.path.join(root, "stop_%d" % i))
        got = []
        for piece in pieces:
            with open(os.path.join(run.logs, log), "a") as f:
                f.write(piece)
            got.append(run.master_stopped())
        # Once seen it is seen: the runner marks it once.
        if [any(got[:j + 1]) for j in range(len(got))] != wanted:
            bad.append("master's stop, %s: %s, want %s" % (case, got, wanted))
    return bad


class LateCopy:
    """A console's output whose last bytes reach our copy only once the copy is waited for, as a
    copying thread behind on a loaded machine delivers them."""

    def __init__(self, early, late):
        self.data, self.late, self.copy_failure = early, late, None

    def wait(self, timeout):
        self.data, self.late = self.data + self.late, b""
        return True

    def bytes_from(self, offset, most=1 << 20):
        return self.data[offset:offset + most]

    def alerts(self):
        return []


class Ended:
    pid, returncode = 1, 0

    def poll(self):
        return 0


def master_stop_late_cases(root):
    """The master's stop line, still on its way through the console's copy when the controller
    has ended, is seen: the run's stop phase is marked."""
    run = fake_run(os.path.join(root, "stop_late"), controller="tavo_controller: done (0)\n")
    run.outputs = {"console_1.log": LateCopy(b"frame group=1 count=50 bytes=1200\n",
                                             b"print: WARNING:  [200]: Stop Simulation detected.\n")}
    run.ctl, run.nodes, run.echo = Ended(), [], False
    with redirect_stdout(io.StringIO()):
        code = run.wait_end(5.0)
    return [] if code == 0 and "stopped" in run.times else ["the master's stop line that came last was not seen: %s" % run.times]


def prompt_cases(root):
    bad = []
    run = fake_run(os.path.join(root, "prompt"))
    os.makedirs(os.path.join(run.dir, "node_1"))
    with open(os.path.join(run.dir, "node_1", tavo_grid.PARAMS_FILE), "w") as f:
        f.write("Gain\n0\nF64\n1\nVec\n1\nF64\n3\n")
    # (line, what the answer says; None: the line becomes a request)
    for line, want in [
        ("set", "a name and its values"),
        ("set Gain", "a name and its values"),
        ("set NoSuch 1", "no parameter 'NoSuch'"),
        ("set No\x1bSuch 1", "no parameter 'No?Such'"),
        ("set Gain one", "the values must be numbers"),
        ("set Gain 1_0", "the values must be numbers"),
        ("set Gain \u0661", "the values must be numbers"),
        ("set Vec 1 2 0x3", "the values must be numbers"),
        ("set Gain -1.5e-3", None),
        ("set Gain .5", None),
        ("set Gain nan", "set Gain: nan is not a finite number"),
        ("set Gain inf", "set Gain: inf is not a finite number"),
        # A number beyond the float64 range is named as such, not counted as a missing value.
        ("set Gain 1e999", "set Gain: 1e999 is not a finite number (beyond the float64 range"),
        ("set Vec 1 -1e400 1e999", "set Vec: -1e400, 1e999 is not a finite number"),
        ("set Vec 1 2", "3 value(s) wanted, 2 given"),
        ("set Vec 1 2 3 4", "3 value(s) wanted, 4 given"),
        ("set Vec 1 -inf 3", "set Vec: -inf is not a finite number"),
        ("set Vec 1 2 3", None),
    ]:
        try:
            request = tavo_grid.parameter_request(run, line.split())
            if want is not None:
                bad.append("set: %r became the request %r" % (line, request))
            elif not request.startswith("raw %d " % tavo_grid.PARAMS_CLIENT):
                bad.append("set: %r gave %r" % (line, request))
        except Failure as e:
            if want is None or want not in str(e):
                bad.append("set: %r answered %r, want %r" % (line, str(e), want))

    console = os.path.join(run.logs, "console_1.log")
    # (the console's lines, the prompt's line, what the answer says)
    for lines, line, want in [
        ("", "values", "no frame of group 1 has reached"),
        ("values group=1 pass=49 count=50 1.01 2.5 0.25\n", "values", "at pass 49 (t = 0.49 s): Out4=1.01 ActivePower=2.5"),
        ("values group=1 pass=49 count=50 1 2 3\nvalues group=1 pass=99 count=50 4 5 6\n", "values 1",
         "at pass 99 (t = 0.99 s): Out4=4 ActivePower=5 ReactivePower=6"),
        ("values group=1 none\n", "values", "the last frame of group 1 held no sample"),
        ("values group=1 pass=49 count=50 1 2\n", "values", "2 values for 3 signals: 1 2"),
        ("values group=2 pass=49 count=50 1 2 3\n", "values", "no frame of group 1"),
        ("", "values 0x", "the group is a number"),
        ("values group=1 pass=49 count=50 1 2 3\n", "values 0_1", "the group is a number"),
        ("values group=1 pass=49 count=50 1 2 3\n", "values \u0661", "group 1 has no signal '\u0661'"),
        ("", "values 1 2", "group 1 has no signal '2'"),
        # Signals by name, of the group given or of group 1, in the order asked.
        ("values group=1 pass=99 count=50 4 5 6\n", "values Out4", "at pass 99 (t = 0.99 s): Out4=4"),
        ("values group=1 pass=99 count=50 4 5 6\n", "values 1 ReactivePower Out4", "ReactivePower=6 Out4=4"),
        ("values group=1 pass=99 count=50 4 5 6\n", "values Out5", "group 1 has no signal 'Out5' (its signals: Out4"),
    ]:
        with open(console, "w") as f:
            f.write(lines)
        got = tavo_grid.values_text(run, line.split())
        if want not in got or (line == "values Out4" and "ActivePower" in got):
            bad.append("values: %r after %r answered %r, want %r" % (line, lines, got, want))
    return bad + other_group_cases(root)


def other_group_cases(root):
    """"values GROUP" of a group not sent to the host: the master's current values of its signals,
    read from the master, the groups found from the master's parameters now."""
    bad = []
    run = fake_run(os.path.join(root, "groups"))
    os.makedirs(os.path.join(run.dir, "node_1"))
    with open(os.path.join(run.dir, "node_1", tavo_grid.PARAMS_FILE), "w") as f:
        f.write("Gain\n0\nF64\n1\nTvWriteFile_Group\n1\nF64\n1\nTvWriteFile1_Group\n2\nF64\n1\n")
    with open(os.path.join(run.dir, "node_1", tavo_grid.SIGNALS_FILE), "w") as f:
        f.write("ActivePower\n12\nF64\n1\nOut4\n18\nF64\n1\n")
    run.ctl = Controller()
    console = os.path.join(run.logs, "console_1.log")
    signals = {12: 3.5, 18: 1.0123456789}
    state = {"refuse": False}

    def command(text):
        data = bytes.fromhex(text.split()[2])
        with open(console, "a") as f:
            if text.startswith("raw 1 "):
                # The writers keep groups 7 and 9 (the first read answers page 1 of 2, then page 2).
                page = struct.unpack_from("<I", data, 14)[0]
                f.write("parameters status=0 pages=2 total=3 count=%s values=%s\n"
                        % (("2", " 0:0=1 1:0=7") if page == 0 else ("1", " 2:0=9")))
            elif state["refuse"]:
                f.write('signals cmd=57 status=22 refused="signal 18 element 0 does not exist"\n')
            else:
                n = struct.unpack_from("<H", data, 4)[0]
                entries = struct.unpack_from("<%dI" % (2 * n), data, 8)
                f.write("signals cmd=57 status=0 count=%d values=%s\n"
                        % (n, "".join(" %.17g" % signals[entries[2 * k]] for k in range(n))))
    run.command, run.pump = command, lambda: None
    run.node_gone = lambda: None
    # (the prompt's line, the signal read refused, what the answer says)
    for line, refuse, want in [
        ("values 7", False, "values of group 7 (file writer V_LD_mag.mat (variable V_LD_mag)), the master's current"
                            " values: Out4=1.012345679"),
        ("values 9 ActivePower", False, "values of group 9 (file writer P_11.mat (variable P_11)), the master's current"
                                        " values: ActivePower=3.5"),
        ("values 9 Out4", False, "values: group 9 has no signal 'Out4' (its signals: ActivePower)"),
        ("values 2", False, "values: the master has no acquisition group 2 (its groups: 1 (sent to the host), 7 (file"
                            " writer V_LD_mag.mat"),
        ("values 7", True, "values: the master refused the signal read (status 22): signal 18 element 0 does not exist"),
    ]:
        state["refuse"] = refuse
        got = tavo_grid.values_text(run, line.split())
        if want not in got:
            bad.append("values: %r answered %r, want %r" % (line, got, want))
    return bad


class Controller:
    """A controller that ends once it was sent the reset."""

    def __init__(self):
        self.code = None

    def poll(self):
        return self.code


def set_answer_cases(root):
    """A set waits for the master's answer before the next command is taken, and a refusal is told
    at the prompt: each change sent is answered, none replaces another unseen."""
    bad = []
    # (case, the master's answer to each change, None for no answer; texts the prompt must show;
    # the value the master holds when it is read)
    cases = [
        ("two changes typed ahead, both applied", [" [5]: 1 parameter(s) updated.\n", " [9]: 1 parameter(s) updated.\n"],
         ["master: 1 parameter(s) updated at step 5", "master: 1 parameter(s) updated at step 9"], 2.0),
        ("the first change refused", ["ERROR:   Parameters: entry 0 (position 8, 1 elements) is outside the 1 parameter"
                                      " values\n", " [9]: 1 parameter(s) updated.\n"],
         ["master: parameter change refused: entry 0 (position 8, 1 elements) is outside the 1 parameter values",
          "master: 1 parameter(s) updated at step 9"], 2.0),
        ("a change never answered", [None, " [9]: 1 parameter(s) updated.\n"],
         ["the master did not answer the set command within", "master: 1 parameter(s) updated at step 9"], 0.5),
        # A master on shielded cores applies a change without a word while it runs.
        ("a change applied without a word", [None, " [9]: 1 parameter(s) updated.\n"],
         ["master: the change is in: Gain = 1, read from it", "master: 1 parameter(s) updated at step 9"], 1.0),
    ]
    saved = tavo_grid.ANSWER_WAIT
    tavo_grid.ANSWER_WAIT = 0.3
    try:
        for i, (case, answers, wanted, holds) in enumerate(cases):
            run = fake_run(os.path.join(root, "set_%d" % i))
            run.read_parameters = lambda holds=holds: {(0, 0): holds}
            os.makedirs(os.path.join(run.dir, "node_1"))
            with open(os.path.join(run.dir, "node_1", tavo_grid.PARAMS_FILE), "w") as f:
                f.write("Gain\n0\nF64\n1\n")
            master = os.path.join(run.logs, "node_1.log")
            # The master holds a change for a few steps before it applies it; one sent meanwhile
            # replaces it, and only the last is answered.
            held = []
            run.ctl = Controller()

            def command(text, run=run, held=held):
                if text == "reset":
                    run.ctl.code = 0
                elif text.startswith("raw "):
                    held[:] = [command.changes, 3]
                    command.changes += 1
            command.changes = 0

            def pump(held=held, answers=answers, master=master):
                if held:
                    held[1] -= 1
                    if held[1] == 0:
                        answer = answers[held[0]]
                        del held[:]
                        if answer is not None:
                            with open(master, "a") as f:
                                f.write(answer)
            run.command, run.pump = command, pump
            run.mark_end = run.stop_after_controller_death = lambda: None
            run.node_gone = lambda: None
            lines = queue.Queue()
            for line in ["set Gain 1\n", "set Gain 2\n", "stop\n"]:
                lines.put(line)
            out = io.StringIO()
            tavo_grid.interactive(run, lines, out)
            text = out.getvalue()
            order = [text.find(w) for w in wanted]
            if any(k < 0 for k in order) or order != sorted(order):
                bad.append("set, %s: the prompt showed %r, want %s in order" % (case, text, wanted))
            if command.changes != 2:
                bad.append("set, %s: %d changes sent, want 2" % (case, command.changes))
    finally:
        tavo_grid.ANSWER_WAIT = saved
    return bad


def prompt_answer_cases(root):
    """What the prompt says of the master's answers, each command answered by the master's line:
    the step a single step reached, the master's word when a command did not apply, the signals by
    group, the parameters with their current values (the master's answer to a parameter read, before
    and after a set), and the time paused left out of the run's speed."""
    bad = []
    answers = {
        "step": " [41]: SINGLE STEP mode, IO set to run value.\n",
        "pause": "WARNING: PAUSE command ignored. Model is already paused.\n",
        "execute 1": "WARNING: CONTINUE command ignored. Model is not paused.\n",
        "raw": " [42]: 1 parameter(s) updated.\n",
    }
    run = fake_run(os.path.join(root, "answers"))
    os.makedirs(os.path.join(run.dir, "node_1"))
    with open(os.path.join(run.dir, "node_1", tavo_grid.PARAMS_FILE), "w") as f:
        f.write("Gain\n0\nF64\n1\nVec\n1\nF64\n3\n")
    master = os.path.join(run.logs, "node_1.log")
    run.ctl = Controller()
    # The master's parameters: (table index, element) -> value, as its console shows a read of them.
    current = {(0, 0): 0.5, (1, 0): 1.0, (1, 1): 2.0, (1, 2): 3.0}

    def command(text):
        if text == "reset":
            run.ctl.code = 0
            return
        if text.startswith("raw 1 "):
            data = bytes.fromhex(text.split()[2])
            if struct.unpack_from("<H", data)[0] == tavo_grid.PARAMS_READ:
                with open(os.path.join(run.logs, "console_1.log"), "a") as f:
                    f.write("parameters status=0 pages=1 total=4 count=4 values=%s\n"
                            % "".join(" %d:%d=%.17g" % (e, k, v) for (e, k), v in sorted(current.items())))
                return
            current[(0, 0)] = struct.unpack_from("<d", data, len(data) - 8)[0]
        answer = answers.get(text.split()[0] if text.startswith("raw ") else text)
        if answer is not None:
            with open(master, "a") as f:
                f.write(answer)
    run.command, run.pump = command, lambda: None
    run.mark_end = run.stop_after_controller_death = lambda: None
    run.node_gone = lambda: None
    run.prepare = lambda acquire=False: None
    run.execute = lambda acquire=False: run.times.setdefault("execute", time.monotonic())
    lines = queue.Queue()
    for line in ["run\n", "params\n", "step\n", "pause\n", "resume\n", "set Gain 2\n", "params Gain Vec\n",
                 "signals\n", "stop\n"]:
        lines.put(line)
    # The run starts paused (as after a pause): its pause ends at the stop.
    with open(master, "a") as f:
        f.write(" [40]: PAUSE mode, IO set to pause value.\n")
    out = io.StringIO()
    tavo_grid.interactive(run, lines, out)
    text = out.getvalue()
    wanted = ["Gain = 0.5", "Vec = 1 2 3", "master: SINGLE STEP mode: one step taken, now at step 41",
              "master: pause: the run is already paused", "master: resume: the run is not paused",
              "master: 1 parameter(s) updated at step 42", "Gain = 2", "Vec = 1 2 3",
              "group 1 (sent to the host, frames of 50 samples): Out4 ActivePower ReactivePower",
              "file writer V_LD_mag.mat (variable V_LD_mag"]
    order = [text.find(w, text.find(wanted[k - 1]) if k else 0) for k, w in enumerate(wanted)]
    if any(k < 0 for k in order):
        bad.append("prompt answers: the prompt showed %r, want %s in order" % (text, wanted))
    if not run.paused_s > 0:
        bad.append("prompt answers: the time paused was not counted (%r)" % run.paused_s)
    # Paused time left out of both speed figures: 100 steps in 2 s of which 1 s paused run at 1x.
    run = fake_run(os.path.join(root, "paused_figure"), stop_time=2.0, steps={1: 100},
                   node_lines={1: "Total Step Size (running): steps = 100, min = 0, max = 1, mean = 20000.0\n"})
    run.times = {"execute": 0.0, "stopped": 2.0, "gone": 2.0}
    run.paused_s = 1.0
    out = io.StringIO()
    with redirect_stdout(out):
        run.print_phases()
    for figure in ("1.00 times real time (1 s of model time in 1.000 s, from the execute command to every process gone;"
                   " 1.000 s paused left out)", "its steps went 1.00 times real time (the master's 100 steps of 10 ms"
                   " took 10000.0 us each on average; 1.000 s paused left out"):
        if figure not in out.getvalue():
            bad.append("paused figure: %r does not say %r" % (out.getvalue(), figure))
    return bad


def controller_command_cases(root):
    """A command for a controller that has ended fails by name, not with the pipe's error; a master
    that never starts running fails the run once its execute commands went unanswered."""
    bad = []
    run = fake_run(os.path.join(root, "gone"), controller="tavo_controller: running\n")
    run.ctl = subprocess.Popen([sys.executable, "-c", "import sys; sys.exit(3)"], stdin=subprocess.PIPE, text=True)
    run.ctl.wait()
    try:
        run.command("execute 1")
        bad.append("a command to an ended controller was taken")
    except Failure as e:
        if "the controller (pid %d) died (exit status 3) before it took the command 'execute 1'" % run.ctl.pid not in str(e):
            bad.append("a command to an ended controller: %r" % str(e))
    except Exception as e:  # noqa: BLE001 - any other exception is the fault under test
        bad.append("a command to an ended controller: %s escaped: %s" % (type(e).__name__, e))
    finally:
        try:
            run.ctl.stdin.close()
        except OSError:
            pass
    # A controller seen ended before its last line has come through its pipe ended by itself: the
    # line is read before its end is judged.
    run = fake_run(os.path.join(root, "late_line"), controller="tavo_controller: running\n")
    copy = tavo_procs.OutputCopy(os.path.join(run.logs, "controller.log"))
    run.outputs = {"controller.log": copy}
    run.ctl = subprocess.Popen([sys.executable, "-c", "pass"])
    run.ctl.wait()
    os.write(copy.child_end(), b"tavo_controller: running\n")

    def late():
        time.sleep(0.3)
        os.write(copy.child_end(), b"tavo_controller: done (0)\n")
        copy.close_child_end()
    writer = threading.Thread(target=late)
    writer.start()
    died = run.controller_died()
    writer.join()
    if died is not None:
        bad.append("a controller whose last line came after its end: %r" % died)
    # A master that never starts running: the execute commands given, then the run fails by name
    # rather than waiting out its time limit.
    run = fake_run(os.path.join(root, "never_runs"), console="connected to 127.0.0.1\n",
                   node_lines={1: "[0]: PAUSE mode\n"})
    run.pacing, run.echo, run.node = None, False, None
    run.ctl = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    saved = tavo_grid.EXECUTE_WAIT
    tavo_grid.EXECUTE_WAIT = 0.2
    try:
        with redirect_stdout(io.StringIO()):
            run.execute()
        bad.append("a master that never ran: execute() returned")
    except Failure as e:
        if "the master did not start running: 3 execute commands" not in str(e):
            bad.append("a master that never ran: %r" % str(e))
    finally:
        tavo_grid.EXECUTE_WAIT = saved
        run.ctl.stdin.close()
        sent = run.ctl.stdout.read()
        run.ctl.wait()
    if sent.count("execute 1\n") != 3:
        bad.append("a master that never ran: the controller was sent %r" % sent)
    return bad


def prompt_input_cases():
    bad = []
    reader = ("import sys; sys.path.insert(0, %r); import tavo_grid\n"
              "q = tavo_grid.stdin_lines()\n"
              "while True:\n"
              "    line = q.get(timeout=30)\n"
              "    if line is None: break\n"
              "    print(repr(line))\n"
              "print('end of input')\n" % os.path.dirname(RUNNER))
    # (bytes typed, the lines the prompt must get before the end of its input)
    for typed, lines in [
        (b"run\npause\n", ["'run\\n'", "'pause\\n'"]),
        (b"run\n\xff\xfe set\nhelp\n", ["'run\\n'", "'\ufffd\ufffd set\\n'", "'help\\n'"]),
        (b"\xc3", ["'\ufffd'"]),
    ]:
        # A strict decoder, as a UTF-8 terminal gives.
        p = subprocess.run([sys.executable, "-c", reader], input=typed, capture_output=True, timeout=60,
                           env=dict(os.environ, PYTHONIOENCODING="utf-8"))
        out = p.stdout.decode("utf-8", errors="replace").splitlines()
        if p.returncode != 0 or out != lines + ["end of input"]:
            bad.append("prompt input %r: status %d, lines %s, %s" % (typed, p.returncode, out,
                                                                    p.stderr.decode(errors="replace")[-300:]))
    return bad


def command_line_cases():
    bad = []
    # (arguments, what the refusal says)
    for args, want in [
        (["--stop-time", "0"], "--stop-time must be"),
        (["--stop-time", "-1"], "--stop-time must be"),
        (["--stop-time", "nan"], "--stop-time must be"),
        (["--stop-time", "inf"], "--stop-time must be"),
        (["--stop-time", "0.001"], "--stop-time must be at least one step of the model (0.01 s)"),
        (["--pacing", "0"], "--pacing must be"),
        (["--pacing", "nan"], "--pacing must be"),
        (["--pacing", "2"], "--pacing must be"),
        (["--pacing", "0.01", "--mode", "1"], "--pacing paces the real-time mode"),
        (["--timeout", "nan"], "--timeout must be"),
        (["--timeout", "inf"], "--timeout must be"),
        (["--timeout", "0"], "--timeout must be"),
        (["--stall-timeout", "nan"], "--stall-timeout must be"),
        (["--stall-timeout", "-1"], "--stall-timeout must be"),
    ]:
        p = subprocess.run([sys.executable, RUNNER, "--build", "/nonexistent/build"] + args, capture_output=True,
                           text=True, timeout=60)
        if p.returncode != 2 or want not in p.stderr:
            bad.append("command line %s: status %d, %r, want %r" % (args, p.returncode, p.stderr[-300:], want))
    # The main job's settings and arguments, refused before anything is built or run: (the command
    # after "bash", the settings, what the refusal says).
    job = os.path.join(os.path.dirname(RUNNER), "..", "..", "scripts", "main-job.sh")
    with tempfile.TemporaryDirectory() as root:
        none = os.path.join(root, "no_build")
        cases = [
            ([job], {}, "usage: main-job.sh BUILD_DIR"),
            ([job, none], {}, "main job: no build folder %s" % none),
            ([job, none], {"TAVO_GRID_KEEP": "maybe"}, "TAVO_GRID_KEEP=maybe: want 1, on"),
            ([job, none], {"TAVO_GRID_INTERACTIVE": "2"}, "TAVO_GRID_INTERACTIVE=2: want 1, on"),
            ([job, none], {"TAVO_GRID_KEEP": "a\x1bb"}, "TAVO_GRID_KEEP=$'a\\Eb'"),
            ([RUNNER, "--build", none], {"TAVO_GRID_KEEP": "kept"}, "TAVO_GRID_KEEP='kept': want 1, on"),
        ]
    for command, env, want in cases:
        runner = [sys.executable] if command[0] == RUNNER else ["bash"]
        p = subprocess.run(runner + command, capture_output=True, text=True, timeout=60, env=dict(os.environ, **env))
        if p.returncode == 0 or want not in p.stderr or "\x1b" in p.stderr:
            bad.append("main job %s %s: status %d, %r, want %r" % (command[1:], env, p.returncode, p.stderr[-300:], want))
    return bad


def placement_cases(root):
    """A placement of the nodes on machines is read whole or refused with its file and line named."""
    bad = []
    every = ",".join(str(n) for n, _, _ in tavo_grid.GRID)
    head = "controller 10.1.0.254\n"
    # (the file's text, what the refusal says; None: read)
    for text, want in [
        (head + "m1 10.1.0.1 netns:ns1 1,3,4\nm2 10.1.0.2 ssh:user@host2 5,6,7\nm3 10.1.0.3 local 8,9,10\n", None),
        (head + "# one machine\nall 10.1.0.1 local %s  # the rest\n" % every, None),
        ("m1 10.1.0.1 local %s\n" % every, "no line \"controller ADDRESS\""),
        (head + "m1 10.1.0.1 local 1,3,4\n", "nodes 5,6,7,8,9,10 are on no machine"),
        (head + "m1 10.1.0.1 local %s\nm2 10.1.0.2 netns:x 3\n" % every, ":3 (m2 10.1.0.2 netns:x 3): node 3 is placed on m1"),
        (head + "m1 10.1.0.300 local %s\n" % every, ":2 (m1 10.1.0.300 local"),
        (head + "m1 10.1.0.1 rsh:x %s\n" % every, "local, netns:NAME or ssh:DEST"),
        (head + "m1 10.1.0.1 ssh:-oProxyCommand=x %s\n" % every, "local, netns:NAME or ssh:DEST"),
        (head + "m1 10.1.0.1 netns:a;b %s\n" % every, "local, netns:NAME or ssh:DEST"),
        (head + "m1 10.1.0.1 local 1,3\nm2 10.1.0.2 local 4,5,6,7,8,9,10\n", "only one machine is this one's own"),
        (head + "m1 10.1.0.1 local 1,2\n", "the nodes are nodes of the grid"),
        (head + "m1 10.1.0.1 local\n", "want MACHINE ADDRESS START NODE,NODE"),
        (head + "m1 10.1.0.1 netns:a 1,3,4\nm1 10.1.0.2 netns:b 5,6,7,8,9,10\n", "the machine's name is a name"),
        (head + "m1 10.1.0.1 netns:a 1,3,4\nm2 10.1.0.1 netns:b 5,6,7,8,9,10\n", "one machine's"),
        (head + head + "m1 10.1.0.1 local %s\n" % every, "want one line \"controller ADDRESS\""),
    ]:
        path = os.path.join(root, "placement.txt")
        with open(path, "w") as f:
            f.write(text)
        try:
            controller, machines = tavo_grid.read_placement(path, tavo_grid.GRID)
            if want is not None:
                bad.append("placement %r was read" % text)
            elif controller != "10.1.0.254" or sorted(n for m in machines for n in m.nodes) != sorted(
                    n for n, _, _ in tavo_grid.GRID):
                bad.append("placement %r read as %s %s" % (text, controller, [(m.name, m.nodes) for m in machines]))
        except Failure as e:
            if want is None or want not in str(e) or path not in str(e):
                bad.append("placement %r: %r, want %r" % (text, str(e), want))
    # The way each machine starts a process: nothing on this one, the namespace's exec (with the
    # machine's own /dev/shm), a remote shell; the runner's node process starts where the
    # controller's partitions of that machine do.
    import tavo_controller
    for start, prefix in (("local", []), ("netns:ns1", ["ip", "netns", "exec", "ns1", "sh", "-c",
                                                        'mount --bind "$0" /dev/shm && exec "$@"', "/run/tavo_machines/ns1"]),
                          ("ssh:u@h", ["ssh", "-o", "BatchMode=yes", "-T", "u@h"])):
        got = tavo_grid.Machine("m", "10.1.0.1", start, [1]).prefix()
        if got != prefix or got != tavo_controller.parse_launch(start, "test"):
            bad.append("the start %s gives %s, want %s (the controller's too)" % (start, got, prefix))
    return bad


def name_lock_cases(root):
    """Another run's process holding one of our model names: the wait says once, soon, whom it waits
    for (pid and command) and for how long at most, and ends when the holder does; a holder that
    stays fails the start naming it."""
    bad = []
    shm = os.path.join(root, "shm")
    os.makedirs(shm)
    name = sorted(tavo_grid.GridRun.model_names())[0]
    run = tavo_grid.GridRun.__new__(tavo_grid.GridRun)
    run.shm_dirs = lambda: [shm]
    for case, timeout, holds in (("the holder ends", 20.0, 1.2), ("the holder stays", 0.8, None)):
        holder = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(30)  # the holder"])
        with open(os.path.join(shm, "TAVO_RUN_%s.lock" % name), "w") as f:
            f.write("%d\n" % holder.pid)
        if holds is not None:
            threading.Timer(holds, holder.kill).start()
        out, failure = io.StringIO(), None
        t0 = time.monotonic()
        try:
            with redirect_stdout(out):
                run.wait_names_free(timeout)
        except Failure as e:
            failure = str(e)
        waited = time.monotonic() - t0
        holder.kill()
        holder.wait()
        told = [l for l in out.getvalue().splitlines() if "waiting for model names" in l]
        who = "%s (pid %d: %s -c import time; time.sleep(30)  # the holder)" % (name, holder.pid, sys.executable)
        if len(told) != 1 or who not in told[0] or "(at most %d s more)" % int(timeout) not in told[0]:
            bad.append("name lock, %s: said %s, want once %r and at most %d s" % (case, told, who, timeout))
        if holds is not None and (failure is not None or not holds <= waited < holds + 5):
            bad.append("name lock, %s: %s after %.1f s, want the wait over once the holder ended" % (case, failure, waited))
        if holds is None and (failure is None or who not in failure):
            bad.append("name lock, %s: %s, want a failure naming %r" % (case, failure, who))
    return bad


def main():
    with tempfile.TemporaryDirectory() as root:
        bad = placement_cases(root) + name_lock_cases(root)
        bad += verdict_cases(root) + acquisition_line_cases(root) + figure_cases(root) + master_stop_cases(root) + master_stop_late_cases(root)
        bad += prompt_cases(root)
        bad += controller_command_cases(root) + set_answer_cases(root) + prompt_answer_cases(root)
    bad += prompt_input_cases() + command_line_cases()
    for b in bad:
        print("grid verdict: FAILED: %s" % b)
    if not bad:
        print("grid verdict: passed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
