#!/usr/bin/env python3
"""tavo_grid: runs the whole grid model on this machine, as ./run.sh's main job and the grid tests do.

The run: the machine's node process (tavo_node, on a free block of ports), then the controller
stand-in starting the nine partition processes (master sm_14 at node 1, the slaves lv1, lv2, lv3,
lv4, lv6, lv7 and lv8 at nodes 3 to 10; node 7 has no partition of its own, so a second copy of
the lv2 program runs there, the node being its command-line argument), the host console of every
partition, "execute <stop time>" sent to the master's console, the run to that time, the stop,
and a timing report per partition (steps, overruns, step time median and p99 from the executive's
monitoring ring printed at the end). Each partition runs from a folder of its own in the run
folder (hard links to its build folder, and a settings.json naming the node's port), so its
root.info, logs and model folder are its own. Nothing of the run is left behind; the folder of a
runner killed before its clean-up is removed by the next run, unless it was to be kept (--keep).

The partitions meet over shared-memory links (one machine), or over UDP links with --medium udp
(each partition a simulated machine of its own, its own host name, on loopback).

The run fails (status 1), with its cause on this runner's own output, when a partition ends with a
non-zero status, when the controller finds the run stuck or a watchdog's report, when the node
process ends during the run, when a partition could not write a file ("Cannot write to"), when
fewer acquisition frames reached the master's console than the steps run fill, or when the steps
after the whole frames reached it in no last short frame and the master did not say why. The
controller's lines are repeated here as they come. The controller dying (killed, crashed) stops
the run too, the runner naming it.

No process of a run outlives its runner: the node process and the controller are sent SIGTERM
when the runner dies (SIGKILL included), and the controller stops its partitions then; a controller
killed leaves its partitions and consoles a SIGTERM of their own, and the runner, still running,
waits for them a bounded time and kills what is left.

Simulation modes (--mode, or TAVO_GRID_MODE in scripts/main-job.sh): 2 (the default) paces the
steps in real time; 1 and 4 run them as fast as the partitions go (1 at real-time priority, 4 at
normal priority); the runner prints how many times real time the run went (the execute command to
every process gone) and its steps went (the master's mean step), time paused left out of both.

Interactive mode (--interactive): once the partitions have met, a prompt ("grid> ") on the terminal
takes commands: run (execute to the stop time), pause, step (one step from pause), resume, set NAME
VALUE..., values [GROUP] [NAME...] (the named signals of one of the master's acquisition groups: group
1's latest sample at the master's console, another group's current values read from the master),
signals (the acquired signals by group), params [NAME...] (the master's parameters with their current
values, read from it), stop (end the run: the partitions are reset and end), help. The master's RUN, PAUSE and
SINGLE STEP lines are repeated as they come, and its word when a command did not apply. The end of
the input stops the run.

Across machines (--machines FILE): each machine of the placement (an address, and local, netns:NAME
or ssh:DEST to start a process there) gets its node process and its partitions; the controller
listens on the placement's controller address, and the links between machines are UDP. A machine
that is a network namespace of this one gets its own /dev/shm too (a tmpfs at
/run/tavo_machines/NAME, bound on /dev/shm in each of its processes), made at the start and
removed at the end: its node registry and name locks are its own, as on a machine of its own.

Every process's output (the node processes, the controller, each partition and its host console)
reaches the runner through a pipe: the runner keeps it and judges the run from it, and the logs in
the run folder's logs/ are copies of it. A partition's "Cannot write to" line is repeated the
moment it comes. While the run runs the run folder's disk is watched: one that refuses data (a log
copy it refused, named with its errno, included) fails the run then; its logs and MAT files are
cut, and the report of the steps run until the stop, read from the output, is still given. Every
process's end is judged: the node process's status, the consoles' and the registry's (by the
controller), and a sanitizer report in any log of the run fails it.

Usage: tavo_grid.py [--build DIR] [--stop-time S] [--medium shm|udp] [--mode 1|2|4] [--keep] [--timeout S]
                    [--stall-timeout S] [--interactive] [--machines FILE]   (DIR: build beside the sources)
"""
import argparse
import bisect
import errno
import fcntl
import math
import os
import queue
import re
import shlex
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from tavo_host_wire import PARAMS_CLIENT, PARAMS_HEADER, parameter_table, set_parameters  # noqa: E402
from tavo_procs import (Failure, OutputCopy, describe, dies_with_parent, free_block, kill_all, remove_segments,  # noqa: E402
                        stop, machine_shm, make_machine_shm, netns_prefix, process_ended, process_state,
                        remove_machine_shm, wait_ended, watchdog_root)

# The grid's node table, which the build reads too: one "<node> <subsystem> <program>" line per node.
NODES_FILE = os.path.join(HERE, "..", "..", "models", "grid_nodes.txt")
_WORD = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def read_grid(path):
    """The (node, subsystem, program) rows of a node table; a malformed table is refused, its file and
    line named, never half read."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise Failure("cannot read the node table %s: %s" % (path, e.strerror or e))
    rows, seen = [], set()
    for number, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].split()
        if not text:
            continue
        where = "%s:%d (%s)" % (path, number, excerpt_word(line.strip(), 60))
        if len(text) != 3:
            raise Failure("%s: want <node> <subsystem> <program>" % where)
        node, subsys, program = text
        if not node.isdigit() or not 1 <= int(node) <= 255:
            raise Failure("%s: the node is not a number from 1 to 255" % where)
        if not _WORD.match(subsys) or not _WORD.match(program):
            raise Failure("%s: the subsystem and program are names (letters, digits, _)" % where)
        if int(node) in seen:
            raise Failure("%s: node %s is listed twice" % (where, node))
        seen.add(int(node))
        rows.append((int(node), subsys, program))
    if not rows:
        raise Failure("the node table %s lists no node" % path)
    return rows


class Machine:
    """A machine of a placement: its name, address, way to start a process there and nodes."""

    def __init__(self, name, address, start, nodes):
        self.name, self.address, self.start, self.nodes = name, address, start, nodes

    def netns(self):
        """The network namespace the machine is, or None."""
        return self.start.partition(":")[2] if self.start.startswith("netns:") else None

    def prefix(self):
        """The command prefix that starts a process there ([] on this machine's own stack)."""
        if self.start == "local":
            return []
        kind, _, rest = self.start.partition(":")
        if kind == "netns":
            return netns_prefix(rest)
        return ["ssh", "-o", "BatchMode=yes", "-T", rest]


_ADDRESS = re.compile(r"(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
_START = re.compile(r"local|netns:[A-Za-z0-9_.-]{1,64}|ssh:(?!-)[A-Za-z0-9_.@:-]{1,128}")


def read_placement(path, grid):
    """(the controller's address, [Machine]) of a placement file: a line "controller ADDRESS" and
    one "MACHINE ADDRESS START NODE,NODE,..." per machine, START local, netns:NAME or ssh:DEST; every
    node of the grid on one machine. A malformed file is refused, its file and line named."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise Failure("cannot read the placement %s: %s" % (path, e.strerror or e))
    controller, machines, placed = None, [], {}
    wanted = {n for n, _, _ in grid}
    for number, line in enumerate(lines, 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        where = "%s:%d (%s)" % (path, number, excerpt_word(line.strip(), 60))
        if words[0] == "controller":
            if len(words) != 2 or not _ADDRESS.fullmatch(words[1]) or controller is not None:
                raise Failure("%s: want one line \"controller ADDRESS\" (a dotted IPv4 address)" % where)
            controller = words[1]
            continue
        if len(words) != 4:
            raise Failure("%s: want MACHINE ADDRESS START NODE,NODE,..." % where)
        name, address, start, nodes = words
        if not _WORD.match(name) or any(m.name == name for m in machines):
            raise Failure("%s: the machine's name is a name (letters, digits, _), once" % where)
        if not _ADDRESS.fullmatch(address) or any(m.address == address for m in machines):
            raise Failure("%s: the address is a dotted IPv4 address, one machine's" % where)
        if not _START.fullmatch(start):
            raise Failure("%s: the way to start a process there is local, netns:NAME or ssh:DEST" % where)
        if start == "local" and any(m.start == "local" for m in machines):
            raise Failure("%s: only one machine is this one's own network stack (local)" % where)
        numbers = nodes.split(",")
        if not all(w.isdigit() and int(w) in wanted for w in numbers):
            raise Failure("%s: the nodes are nodes of the grid (%s)" % (where, ",".join(str(n) for n in sorted(wanted))))
        for w in numbers:
            if int(w) in placed:
                raise Failure("%s: node %s is placed on %s already" % (where, w, placed[int(w)]))
            placed[int(w)] = name
        machines.append(Machine(name, address, start, [int(w) for w in numbers]))
    if controller is None:
        raise Failure("%s: no line \"controller ADDRESS\" (where the machines reach the controller)" % path)
    missing = sorted(wanted - set(placed))
    if missing:
        raise Failure("%s: nodes %s are on no machine" % (path, ",".join(map(str, missing))))
    return controller, machines


STEP = 0.01
# The host protocol's system command that sets the loop's pacing (its reply names it).
SYS_CALC_STEP = 8
# Steps beyond the stop time's kept in the monitoring ring that each partition prints at its end
# (the report's source).
RING_MARGIN = 20
# The most steps the ring keeps: a long run's report covers its last steps, and the ring's memory
# and its print at the end stay bounded whatever the stop time.
# Each step of the ring is printed (some 25 lines) when the partition ends: 3000 steps kept the end
# of a run 0.2 s longer than 1000 do, and 1000 steps still put ten beyond the p99.
RING_MOST = 1000

# The master's acquisition group 1 (its send block) as the main job asks it of the master's console:
# frames of ACQ_SAMPLES steps, the group's memory sized for them.
ACQ_GROUP = 1
ACQ_SAMPLES = 50
ACQ_ENV = {"AcquisitionMemory": "%d,%d" % (ACQ_GROUP - 1, ACQ_SAMPLES)}
FRAME = re.compile(r"^frame group=(\d+) count=(\d+) bytes=(\d+)", re.M)
# The signals of the master's group 1 (its send block's inputs), in the order of the frame's values:
# the solver's output 4 (the load bus voltage, per unit) and the active and reactive powers fed to
# the solver; named as the master's signal table (TavoAcquisitionSourcesCreator.data) names them.
ACQ_SIGNALS = ("Out4", "ActivePower", "ReactivePower")
# The console's latest sample of a frame (--values): its pass and the values in signal order.
VALUES = re.compile(r"^values group=(\d+) (?:pass=(\S+) count=(\d+)((?: \S+)*)|none)$", re.M)
# The console's account of each frame's samples: the pass its first sample was taken at and the
# samples lost since the frame before.
SAMPLES = re.compile(r"^samples group=(\d+) first=(\d+) count=(\d+) gap=(\d+)", re.M)
# A file writer that could not open or write its file (the executive's host send service).
CANNOT_WRITE = re.compile(r"Cannot (?:write to|open file) (\S+)(.*)$", re.M)
# ... as the runner repeats it the moment it comes.
CANNOT_WRITE_LINE = re.compile(r"^.*Cannot (?:write to|open file) .*$", re.M)
# A partition's own count of the acquisition samples it could not keep, said at its close-down.
SAMPLES_LOST = re.compile(r"(?:Write to file, group \d+: \d+ sample\(s\) lost|Acquisition group \d+: \d+ sample\(s\) lost"
                          r"|\d+ step\(s\) not captured for the acquisition sources"
                          r"|DataAcquisition: \d+ sample\(s\) of stream sources lost)[^\n]*")
# Words every line SAMPLES_LOST matches holds: the logs (a megabyte each) are searched for them
# first, the pattern only on the lines that hold one.
SAMPLES_LOST_WORDS = ("sample(s) ", "step(s) not captured")
# The first line of a sanitizer's report, in any process of the run (an address, leak, thread or
# undefined-behaviour sanitizer build): the process's status may not show it (a console ends with 1
# at its target's close, the address sanitizer's own status).
SANITIZER_REPORT = re.compile(r"^.*(?:==\d+==ERROR: (?:Address|Leak|Memory)Sanitizer|WARNING: ThreadSanitizer|"
                              r"\bruntime error: |==\d+==ERROR: UndefinedBehaviorSanitizer).*$", re.M)
# Words every line SANITIZER_REPORT matches holds, searched for first as SAMPLES_LOST_WORDS are.
SANITIZER_WORDS = ("Sanitizer", "runtime error: ")
# The master's word at its close-down that the steps of its last partial frame went to no host.
UNSENT_LAST = re.compile(r"Acquisition group (\d+): the last (\d+) step\(s\) were not sent: ([^\n]*?)\.?$", re.M)
# The master's console's account of a frame that began inside the one before it.
OVERLAP = re.compile(r"^overlap group=\d+ first=\S+ repeated=(\d+)", re.M)
# The controller's lines that end the execution: a partition ended, or the run failed.
# The master's line at the step its stop time stops the run, as its console logs it: the end of the
# execution and the start of the stop (the monitoring ring's print comes after it).
MASTER_STOP = b"Stop Simulation detected."
RUN_OVER = re.compile(r"^tavo_controller: (?:partition \d+ .*(?:finished|ended)|failure:|asked to stop)", re.M)
# The controller's lines that say why a run failed: its findings, a partition's end, the error lines
# it repeats from a partition's log, a failed start-up, a stop signal it was given.
CONTROLLER_CAUSE = re.compile(r"^tavo_controller: ((?:failure|start-up failed): .*|asked to stop \(.*|partition \d+ \(pid \d+\) ended \(.*"
                              r"|partition \d+ \([^()]*, pid \d+\)(?: ended .* (?:while stopping|after the others' end)|: .*))$", re.M)
# The execute commands given to a master that does not start running, and the seconds each waits.
EXECUTE_TRIES = 3
EXECUTE_WAIT = 5.0
# How long a run may take beyond its stop time (start-up, a loaded machine, close-down), seconds.
TIME_MARGIN = 60.0
# The longest the partitions may take to meet, whatever the stop time (the controller waits 60 s for
# their reports): a start-up that hangs must not wait out a long run's time limit.
START_LIMIT = 90.0
# Seconds the node process or the controller may be stopped by a signal before the run fails (the
# controller's own stall time for its partitions, unless --stall-timeout says otherwise).
STALL_TIMEOUT = 1.5
# The controller's last line: one gone without it died (killed, crashed).
CONTROLLER_DONE = re.compile(r"^tavo_controller: done \(-?\d+\)$", re.M)
# Every process of a run carries its folder in this variable (children inherit it), so that the run's
# processes are found whoever their parent is now, and no other process (a shell in the folder) is.
RUN_MARK = "TAVO_GRID_RUN"
# How often the run folder's disk is looked at during the run (seconds), and the free space below
# which a write must show that it still takes data.
DISK_LOOK = 0.2
DISK_LOW = 1 << 20
# Seconds the run's processes left by a dead controller have to end by their own stop path (their
# parent-death signal started it) before they are killed.
ORPHAN_GRACE = 5.0

RESET = re.compile(r" \[(\d+)\]: Reset")
OVERRUNS = re.compile(r"Total of (\d+) Overrun")
RING_STEP = re.compile(r"========== Step \[(\d+)\] ==========")
# A step's computation time as the monitoring block shows it (its selector 1): these probes summed.
STEP_PROBES = ("Synchronized IOs", "Pre-execution computation time", "Major computation time", "Minor computation time",
               "Post-execution computation time")
# A slave's step is paced by the master's data: its major computation holds that wait, which the
# analysis shows as this probe. The master's own wait for the slaves is part of its step.
COMM_WAIT_PROBE = "Idle wait for comm"
# A probe's line is its name (letters, spaces, hyphens; the spaces around it not its) and a colon.
PROBE_NAME_CHARS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz -")
PROBE_OF = {name: re.compile(re.escape(name) + r" *:\n\t\tstart = [0-9.]+, stop = [0-9.]+, duration = (-?[0-9.]+)")
            for name in STEP_PROBES + (COMM_WAIT_PROBE,)}


def probe_named(text, at):
    """Whether the name found at `at` is the whole probe name: what runs before it of the name's
    characters holds no letter (a longer name ends with it otherwise)."""
    i = at
    while i > 0 and text[i - 1] in PROBE_NAME_CHARS:
        i -= 1
    return not any(c.isalpha() for c in text[i:at])


def command_of(pid, most=120):
    """A process's command line, cut to `most` characters; "?" when it cannot be read (gone, or a
    kernel thread)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            words = f.read().split(b"\0")
    except OSError:
        return "?"
    text = " ".join(w.decode(errors="replace") for w in words if w)
    return (text[:most - 3] + "..." if len(text) > most else text) or "?"


def say(text):
    sys.stdout.write("grid: %s\n" % text)
    sys.stdout.flush()


# Files a partition writes in its folder.
RUN_OUTPUTS = (".log", ".mat", ".snap")


def program_path(build, program):
    """The partition's executable in the build tree."""
    exe = os.path.join(build, "models", program, program)
    if os.path.isfile(exe) and os.access(exe, os.X_OK):
        return exe
    raise Failure("%s is not built (looked for %s)" % (program, exe))


def controller_command():
    """The controller, imported as a module: its compiled form is cached (see controller_env) where
    a script is compiled anew at each start (some 15 ms of the controller's start)."""
    # -S: the controller needs the standard library only, and starts faster without the site set-up.
    return [sys.executable, "-S", "-c", "import sys; sys.path.insert(0, %r); import tavo_controller; "
            "sys.exit(tavo_controller.main())" % HERE]


def controller_env(env, build):
    """The controller's environment: its compiled modules cached in the build folder (the source
    folder may be read-only)."""
    env = dict(env)
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    env["PYTHONPYCACHEPREFIX"] = os.path.join(build, "pycache")
    return env


def fast_mode_env(environ):
    """Simulation mode 1 runs its steps as fast as they go: at normal priority a step waits for a
    partition that shares its core with other work, at each of the steps' hand-overs (a third of
    the speed on a loaded machine), so the partitions' main threads run at real-time priority, as in
    real time (mode 4 is the one at low priority). A setting given keeps its value."""
    if "SIMULATION_HIGH_PRIO" in environ:
        return {}
    return {"SIMULATION_HIGH_PRIO": "ON"}


# The master's running statistic of its whole step: in a simulation mode its mean is the wall time
# one step took, waits for the slaves included.
STEP_SIZE_STAT = re.compile(r"Total Step Size \(running\): steps = (\d+), min = [-0-9.]+, max = [-0-9.]+, mean = ([-0-9.]+)")


def stepping(text):
    """(steps, mean step in us) of the last running statistic of the step in a partition's log, or
    None without one."""
    found = STEP_SIZE_STAT.findall(text)
    if not found:
        return None
    steps, mean = found[-1]
    return int(steps), float(mean)


def frames_expected(steps, samples=ACQ_SAMPLES):
    """The whole frames of `samples` steps that `steps` steps fill; the last steps, fewer than a
    frame, come in a last short frame where the master sends it (see frames_most)."""
    steps = steps or 0
    return steps // samples if steps > 0 else 0


def frames_most(steps, samples=ACQ_SAMPLES):
    """The most frames `steps` steps make: the whole ones and a last short one of the remainder."""
    steps = steps or 0
    return -(-steps // samples) if steps > 0 else 0


def percentile(ordered, share):
    """The `share` quantile of the sorted values, interpolated between the two ranks around it (of
    100 values the 99th percentile lies between the 99th and the 100th, never the largest alone)."""
    if not ordered:
        return None
    at = share * (len(ordered) - 1)
    low = int(math.floor(at))
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (at - low)


def time_limit(stop_time, pacing=None):
    """The longest a run to `stop_time` may take, from start to its end (a pacing slower than the
    step stretches it)."""
    return TIME_MARGIN + 2.0 * stop_time * max(1.0, (pacing or STEP) / STEP)


class GridRun:
    def __init__(self, build, stop_time=2.0, parent=None, extra_env=None, real_time=True, medium="shm", mode=2,
                 stall_timeout=None, echo=False, watchdog=None, pauses=False, pacing=None, keep=False, placement=None):
        self.build = os.path.abspath(build)
        # (the controller's address, [Machine]): the grid across machines; None runs it on this one.
        self.placement = placement
        if placement is not None and medium != "udp":
            raise Failure("a placement on machines runs over UDP (--medium udp)")
        self.nodes = []  # every machine's node process
        # The network namespaces of the placement's machines: each has its own /dev/shm, made at the
        # start and removed at the end (one taken over from a run that was killed too).
        self.netns = [m.netns() for m in placement[1] if m.netns()] if placement else []
        self.stop_time = stop_time
        # Seconds of wall clock per step (the console's calc-step); None keeps the model's own step.
        self.pacing = pacing
        self.medium = medium
        self.mode = mode
        self.stall_timeout = stall_timeout
        self.stopped_since = {}  # since when the node process or the controller is in process state T
        # Whether someone may pause the run on purpose (the interactive mode); else a pause is a stall.
        self.pauses = pauses
        # Repeat the controller's lines on our own output as they come.
        self.echo = echo
        self.echoed = 0
        self.times = {}
        self.stop_seen = {}
        # Every process's output by its log's name, read through pipes (see output_copy).
        self.outputs = {}
        self.copies_told = set()
        self.alerts_told = set()
        # Beside the build tree: the partitions' folders are hard links into it.
        parent = parent or os.path.join(self.build, "grid_runs")
        os.makedirs(parent, exist_ok=True)
        gone = remove_abandoned(parent)
        if gone:
            say("removed %d run folder(s) left by runners that are gone (not kept): %s" % (len(gone), ", ".join(gone)))
        self.dir = tempfile.mkdtemp(prefix="run_%d_" % os.getpid(), dir=parent)
        self.logs = os.path.join(self.dir, "logs")
        try:
            # Held while this runner lives: a later run removes the folder of a runner that died
            # before its clean-up, unless it was to be kept.
            self.owner = own_folder(self.dir, keep)
            os.makedirs(self.logs)
            root = watchdog_root(os.path.join(self.dir, "root"),
                                 watchdog or os.path.join(self.build, "platform", "watchdog", "watchdog"))
        except OSError:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise
        self.node = None
        self.ctl = None
        self.ctl_log = None
        # Whether the user stopped the run (the prompt's stop, or the end of its input).
        self.user_stop = False
        self.port = 0
        self.env = dict(os.environ)
        self.env.pop("TaVoAuToRuN", None)
        self.env[RUN_MARK] = self.dir
        self.env.update({
            "TAVO_PUBLIC_IP": "127.0.0.1",
            "REDHAWK_TAVORT_ROOT": root,
            "DISPLAY_PRINTF": "ON",
            # The monitoring probes feed the partitions' monitoring blocks and the timing report.
            "MONITORING": "ON",
            "MONITORING_DISPLAY": "RESET",
            "MONITORING_LOGSTEP": str(min(int(round(stop_time / STEP)) + RING_MARGIN, RING_MOST)),
            "MONITORING_DISPLAY_MODE": "3",
            # The run goes on through overruns on a loaded machine; they are counted and reported.
            "DETECT_OVERRUNS": "ON",
        })
        if not real_time:
            # The partitions' main threads at normal priority: a run that shares the machine with
            # other real-time processes (a test suite) must not be starved by, or starve, them.
            self.env["DEBUG_MAIN_PROC"] = "ON"
        elif mode == 1:
            self.env.update(fast_mode_env(os.environ))
        if mode in (1, 4) and "MODEL_PAUSE_SLEEP" not in os.environ:
            # A paused partition looks for its next command every MODEL_PAUSE_SLEEP ms (10 by
            # default): the master's execute and the slaves' start after it each waited for that
            # sleep, some 10-20 ms of a run that takes one second.
            self.env["MODEL_PAUSE_SLEEP"] = "1"
        self.env.update(extra_env or {})

    # ---- preparation ----
    def partition_folder(self, node, program):
        """run/node_<n>/: the program's build folder, linked, with its own settings.json."""
        exe = program_path(self.build, program)
        src = os.path.dirname(exe)
        dst = os.path.join(self.dir, "node_%d" % node)
        os.makedirs(dst)
        library = None
        for name in os.listdir(src):
            path = os.path.join(src, name)
            if name == "settings.json":
                with open(path) as f:
                    m = re.search(r'"libraryPath"\s*:\s*"([^"]*)"', f.read())
                library = m.group(1) if m else None
                continue
            # What an earlier run in the build folder wrote (the solver's log, MAT files,
            # snapshots) is not linked: a partition would write through the link into the build's
            # copy and into every kept run folder that shares it.
            if not os.path.isfile(path) or name.endswith(RUN_OUTPUTS):
                continue
            try:
                os.link(path, os.path.join(dst, name))
            except OSError:
                shutil.copy2(path, os.path.join(dst, name))
        if library is None:
            raise Failure("%s: no settings.json naming the module folder" % src)
        with open(os.path.join(dst, "settings.json"), "w") as f:
            f.write('{\n  "Settings":\n  {\n    "libraryPath":"%s",\n    "masterNodeHttpPort":"%d"\n  }\n}\n'
                    % (library, self.port))
        return os.path.join(dst, os.path.basename(exe))

    @staticmethod
    def model_names():
        names = set()
        for node, _, program in GRID:
            names.add(re.sub(r"^(\w+?)_\d+_", r"\g<1>_%d_" % node, program, count=1))
        return names

    def names_held(self):
        """Our model names another process holds on this machine, each with its holder named."""
        held = []
        for name, folder in ((n, f) for n in sorted(self.model_names()) for f in self.shm_dirs()):
            text = self.read(os.path.join(folder, "TAVO_RUN_%s.lock" % name)).split()
            # A zombie nobody reaped yet runs no more: it holds no name.
            if text and text[0].isdigit() and not process_ended(int(text[0])):
                held.append("%s (pid %s: %s)" % (name, text[0], command_of(int(text[0]))))
        return held

    def wait_names_free(self, timeout, tell_after=0.3):
        """One model name runs once per machine (the executive's name lock): wait while another
        run's process holds one of ours, saying once (after `tell_after` s) whom for."""
        start = time.monotonic()
        told = False
        while True:
            held = self.names_held()
            if not held:
                return
            waited = time.monotonic() - start
            if waited > timeout:
                raise Failure("model names held by other processes on this machine: %s" % ", ".join(held))
            if not told and waited >= tell_after:
                say("waiting for model names held by other processes on this machine: %s (at most %.0f s more)"
                    % (", ".join(held), max(timeout - waited, 0)))
                told = True
            time.sleep(0.1)

    def shm_dirs(self):
        """The /dev/shm of every machine of the run, as seen from here."""
        return ["/dev/shm"] + [machine_shm(ns) for ns in self.netns]

    def start(self, wait_names=30.0):
        for ns in self.netns:
            make_machine_shm(ns)
        self.wait_names_free(wait_names)
        self.times["start"] = time.monotonic()
        # The node's port and the session ports after it (one per partition, and spare).
        self.port = free_block(len(GRID) + 8)
        node_log = self.output_copy("tavo_node.log")
        node_cmd = [os.path.join(self.build, "platform", "node", "tavo_node"), "--port", str(self.port),
                    "--first", str(self.port + 1)]
        machines = self.placement[1] if self.placement else [Machine("", "", "local", [])]
        node_logs = []
        # One node process per machine, each on the same port of its own stack.
        for i, machine in enumerate(machines):
            log = node_log if i == 0 else self.output_copy("tavo_node_%s.log" % machine.name)
            cmd = machine.prefix() + node_cmd
            if machine.start.startswith("ssh:"):
                cmd = machine.prefix() + ["cd %s && exec env TAVO_PUBLIC_IP=127.0.0.1 %s" % (
                    shlex.quote(self.logs), " ".join(shlex.quote(w) for w in node_cmd))]
            try:
                self.nodes.append(subprocess.Popen(cmd, stdout=log.child_end(), stderr=subprocess.STDOUT, env=self.env,
                                                   cwd=self.logs, preexec_fn=dies_with_parent()))
            finally:
                # Ours closed, the output ends with the process's.
                log.close_child_end()
            node_logs.append(log)
        self.node = self.nodes[0]
        self.node_log = node_log
        for proc, log in zip(self.nodes[1:], node_logs[1:]):
            # The controller waits for the first; the others are ready before it starts.
            self.wait_for("the node process of a machine (%s)" % log.path, lambda log=log: "TavoNode ready" in log.text(),
                          20, alive=lambda proc=proc: proc.poll() is None, poll=0.002)
        # The partitions' folders are made while the node starts.
        specs = []
        for node, subsys, program in GRID:
            specs += ["--partition", "%d:%s:%s" % (node, subsys, self.partition_folder(node, program))]
        self.ctl_log = self.output_copy("controller.log")
        # Each partition's and console's output comes here through a pipe the controller hands it.
        piped = []
        for node, _, _ in GRID:
            for name in ("node_%d.log" % node, "console_%d.log" % node):
                alert = CANNOT_WRITE_LINE if name.startswith("node_") else None
                piped.append((name, self.output_copy(name, alert=alert)))
        cmd = controller_command() + ["--console",
               os.path.join(self.build, "platform", "host_console", "tavo_host_console"),
               "--registry", os.path.join(self.build, "platform", "controller", "tavo_node_registry"),
               "--nodes", ",".join(str(n) for n, _, _ in GRID), "--medium", self.medium, "--step", "%g" % STEP,
               "--name", "zelnet", "--out-dir", self.dir, "--log-dir", self.logs, "--mode", str(self.mode)] + specs
        if self.stall_timeout is not None:
            cmd += ["--stall-timeout", "%g" % self.stall_timeout]
        cmd += ["--stop-step", str(int(round(self.stop_time / STEP)))]
        if self.placement is not None:
            controller, machines = self.placement
            cmd += ["--listen", controller]
            for machine in machines:
                cmd += ["--machine-address", "%s=%s" % (machine.name, machine.address),
                        "--machine-launch", "%s=%s" % (machine.name, machine.start)]
                cmd += ["--machine=%d:%s" % (n, machine.name) for n in machine.nodes]
        if not self.pauses:
            cmd += ["--no-pause"]
        # Our end closes its input: the controller stops the run then, as at a SIGTERM.
        cmd += ["--stop-at-eof"]
        # The controller starts beside the node and holds the partitions back until the node is ready.
        cmd += ["--node-log", node_log.path, "--node-pid", str(self.node.pid)]
        cmd += ["--output=%s=%d" % (name, copy.child_end()) for name, copy in piped]
        try:
            self.ctl = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=self.ctl_log.child_end(),
                                        stderr=subprocess.STDOUT, env=controller_env(self.env, self.build), text=True,
                                        cwd=self.dir, pass_fds=[copy.child_end() for _, copy in piped],
                                        preexec_fn=dies_with_parent())
        finally:
            for copy in [self.ctl_log] + [copy for _, copy in piped]:
                copy.close_child_end()
        self.wait_for("the node process", lambda: "TavoNode ready" in node_log.text(), 20,
                      alive=lambda: self.node.poll() is None, poll=0.002)
        say("started the node (port %d) and the controller with %d partitions in %s" % (self.port, len(GRID), self.dir))

    # ---- running ----
    @staticmethod
    def read(path):
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def output_copy(self, name, alert=None):
        """The output of a process of the run, read through a pipe, kept here and copied to logs/<name>."""
        copy = OutputCopy(os.path.join(self.logs, name), alert=alert)
        self.outputs[name] = copy
        return copy

    def log(self, name):
        """What a process of the run wrote as logs/<name>: as it came through its pipe, never as the
        disk kept it (a full disk cuts the copy, not this); the file itself where nothing was piped."""
        copy = getattr(self, "outputs", {}).get(name)
        return copy.text() if copy is not None else self.read(os.path.join(self.logs, name))

    def log_bytes(self, name, offset):
        """The bytes of a log from `offset` on (at most 1 MiB)."""
        copy = getattr(self, "outputs", {}).get(name)
        if copy is not None:
            return copy.bytes_from(offset)
        try:
            with open(os.path.join(self.logs, name), "rb") as f:
                f.seek(offset)
                return f.read(1 << 20)
        except OSError:
            return b""

    def log_names(self):
        try:
            names = set(os.listdir(self.logs))
        except OSError:
            names = set()
        return sorted(names | set(getattr(self, "outputs", {})))

    def copy_failures(self):
        """The logs whose copy the disk refused, each with its cause."""
        return [c.copy_failure for c in getattr(self, "outputs", {}).values() if c.copy_failure]

    def outputs_ended(self, timeout):
        """Waits up to `timeout` s for every process's output to end; the logs still open."""
        end = time.monotonic() + timeout
        return [name for name, c in getattr(self, "outputs", {}).items()
                if not c.wait(max(0.0, end - time.monotonic()))]

    def controller_output(self):
        return self.log("controller.log") if self.ctl_log else ""

    def output(self, tail=4000):
        text = self.controller_output()
        for name in self.log_names():
            if name != "controller.log" and name.endswith(".log"):
                text += "\n--- %s ---\n%s" % (name, self.log(name)[-tail:])
        return text

    def pump(self):
        """The controller's new whole lines, repeated on our output when echoing; a partition's line
        that a file could not be written, and a log whose copy the disk refused, said at once."""
        for name, copy in sorted(getattr(self, "outputs", {}).items()):
            for line in copy.alerts():
                # A partition says its lines on its standard output and again on its error.
                if (name, line) in self.alerts_told:
                    continue
                self.alerts_told.add((name, line))
                say("%s: %s" % (name[:-len(".log")].replace("_", " "), excerpt_word(line.strip(), 300)))
            if copy.copy_failure and name not in self.copies_told:
                self.copies_told.add(name)
                say("%s; the figures are read from the output itself" % copy.copy_failure)
        if not self.echo or self.ctl_log is None:
            return
        text = self.controller_output()
        cut = text.rfind("\n") + 1
        if cut > self.echoed:
            sys.stdout.write(text[self.echoed:cut])
            sys.stdout.flush()
            self.echoed = cut

    def node_gone(self):
        """Why the run's own processes fail it: the node process ended, or it or the controller has
        been stopped by a signal (process state T) for the stall time; None while they run."""
        for node in self.nodes:
            if node.poll() is not None:
                return "the node process (tavo_node, pid %d) ended during the run (%s)" % (node.pid, describe(node.returncode))
        now = time.monotonic()
        for proc, what in [(n, "the node process (tavo_node, pid %d)") for n in self.nodes] + [(self.ctl, "the controller (pid %d)")]:
            state = process_state(proc.pid) if proc is not None and proc.poll() is None else ""
            if state not in ("T", "t"):
                self.stopped_since.pop(what, None)
                continue
            since = self.stopped_since.setdefault(what, now)
            if now - since >= (self.stall_timeout or STALL_TIMEOUT):
                return "%s is stopped (process state %s) for %.1f s" % (what % proc.pid, state, now - since)
        return None

    def controller_died(self):
        """Why the controller is gone without its last line (killed, crashed), or None while it runs
        or once it has ended by itself."""
        if self.ctl is None or self.ctl.poll() is None or CONTROLLER_DONE.search(self.controller_output()):
            return None
        # Its end may be seen before its last lines have come through the pipe: they are read first.
        copy = getattr(self, "outputs", {}).get("controller.log")
        if copy is not None:
            copy.wait(2.0)
            if CONTROLLER_DONE.search(self.controller_output()):
                return None
        code = self.ctl.returncode
        return "the controller (pid %d) died (%s)" % (
            self.ctl.pid, "killed by signal %d" % -code if code < 0 else "exit status %d" % code)

    def stop_after_controller_death(self):
        """Stops what a dead controller left and fails naming its death; nothing when it did not die."""
        died = self.controller_died()
        if died:
            self.pump()
            self.stop()
            raise Failure("%s; the run was stopped" % died)

    def wait_for(self, what, cond, timeout, alive=None, poll=0.01):
        def running():
            gone = self.node_gone()
            if gone:
                raise Failure("%s while waiting for %s:\n%s" % (gone, what, self.output()))
            died = self.controller_died()
            if died:
                raise Failure("%s while waiting for %s:\n%s" % (died, what, self.output()))
            return self.ctl is not None and self.ctl.poll() is None
        alive = alive or running
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.pump()
            if cond():
                return
            if not alive():
                self.pump()
                # The controller's own account of the end, on the first line (the one a verdict shows).
                causes = CONTROLLER_CAUSE.findall(self.controller_output())
                raise Failure("ended while waiting for %s%s:\n%s" % (what, ": " + "; ".join(causes) if causes else "",
                                                                     self.output()))
            time.sleep(poll)
        raise Failure("timed out after %g s waiting for %s:\n%s" % (timeout, what, self.output()))

    def met(self):
        if "partitions met" in self.controller_output():
            self.times.setdefault("met", time.monotonic())
            return True
        return False

    def command(self, text):
        """Sends a line to the master's console through the controller; a controller gone fails
        the run by name rather than with the pipe's error."""
        try:
            self.ctl.stdin.write(text + "\n")
            self.ctl.stdin.flush()
        except (OSError, ValueError) as e:
            self.ctl.poll()
            why = self.controller_died() or "the controller (pid %d) ended (%s)" % (self.ctl.pid, describe(self.ctl.returncode))
            raise Failure("%s before it took the command %r (%s)" % (why, excerpt_word(text), e))

    def ask_master(self, request, answer, what, timeout=None):
        """Sends `request` to the master's console and waits for the console's first line matching
        `answer` after it; Failure naming `what` when none comes in time."""
        base = len(self.log("console_1.log"))
        self.command(request)
        found = []

        def answered():
            m = answer.search(self.log("console_1.log"), base)
            if m:
                found.append(m)
            return m is not None
        self.wait_for(what, answered, timeout or ANSWER_WAIT)
        return found[0]

    def read_parameters(self):
        """(table index, element) -> the master's current value, every page of a parameter read."""
        values, page, pages = {}, 0, 1
        while page < pages:
            m = self.ask_master("raw %d %s" % (PARAMS_CLIENT, PARAMS_HEADER.pack(PARAMS_READ, 1, 0, 0, page).hex()),
                                PARAMS_LINE, "the master's answer to a parameter read")
            if m.group(1) != "0" or m.group(5):
                raise Failure("the master's parameter read answered status %s%s" % (m.group(1), ", cut" if m.group(5) else ""))
            pages = min(max(1, int(m.group(2))), PARAMS_PAGES_MOST)
            for record in m.group(6).split():
                where, _, value = record.partition("=")
                entry, _, element = where.partition(":")
                values[(int(entry), int(element))] = float(value)
            page += 1
        return values

    def read_signals(self, entries):
        """The master's current values of the model signals (table index, element) given, in order."""
        body = struct.pack("<HHHH", SIGNALS_READ_MODEL, 0, len(entries), 0) + b"".join(
            struct.pack("<II", a, b) for a, b in entries)
        m = self.ask_master("raw %d %s" % (SIGNALS_CLIENT, body.hex()), SIGNALS_LINE,
                            "the master's answer to a signal read")
        if m.group(6) is not None or m.group(2) != "0":
            raise Failure("the master refused the signal read (status %s): %s" % (m.group(2), m.group(6) or ""))
        values = [float(v) for v in m.group(5).split()]
        if len(values) != len(entries):
            raise Failure("the master answered %d values for %d signals" % (len(values), len(entries)))
        return values

    def execute(self, timeout=30.0, acquire=False):
        """The master's console executes to the stop time, once it is connected and the master
        waits in its loop; the command is given again when the master has not started running
        a few seconds later. With `acquire` the console first asks the master's group for frames
        (the run needs ACQ_ENV for the group's memory)."""
        master = os.path.join(self.logs, "node_1.log")
        self.prepare(timeout, acquire)
        for attempt in range(EXECUTE_TRIES):
            if attempt:
                say("the master has not started running; executing again")
            self.command("execute %g" % self.stop_time)
            self.times.setdefault("execute", time.monotonic())
            end = time.monotonic() + EXECUTE_WAIT
            while time.monotonic() < end:
                self.pump()
                if "RUN mode" in self.log("node_1.log") or self.ctl.poll() is not None:
                    return
                time.sleep(0.01)
        # Else the run would wait out its whole time limit for a master that never ran.
        raise Failure("the master did not start running: %d execute commands, %g s each, went unanswered (see %s)"
                      % (EXECUTE_TRIES, EXECUTE_WAIT, master))

    def prepare(self, timeout=30.0, acquire=False):
        """Once: the master's console connected, the master waiting in its loop, paced, and with
        `acquire` its group asked for frames, so that the first step the master takes (an execute
        or a single step) is in the first frame."""
        if getattr(self, "prepared", False):
            return
        console = "console_1.log"
        self.wait_for("the master's console", lambda: "connected to" in self.log(console), timeout, poll=0.002)
        self.wait_for("the master's loop", lambda: "PAUSE mode" in self.log("node_1.log"), timeout, poll=0.002)
        if self.pacing is not None:
            self.pace(console, timeout)
        if acquire:
            self.command("acquire %d %d" % (ACQ_GROUP, ACQ_SAMPLES))
        self.prepared = True

    def pace(self, console, timeout):
        """The master's loop paced at `pacing` seconds of wall clock per step (the slaves follow its
        data); a refused pacing fails the run instead of running at another pace."""
        before = self.log(console).count("cmd=%d " % SYS_CALC_STEP)
        self.command("calc-step %.6f" % self.pacing)
        replies = []

        def answered():
            replies[:] = re.findall(r"reply client=0 cmd=%d inst=\d+ status=(\d+)" % SYS_CALC_STEP, self.log(console))
            return len(replies) > before
        self.wait_for("the master's answer to the pacing", answered, timeout)
        if replies[-1] != "0":
            raise Failure("the master refused the pacing of %g s a step (status %s; see %s)" %
                          (self.pacing, replies[-1], os.path.join(self.logs, "node_1.log")))
        say("the master's loop is paced at %g s a step" % self.pacing)

    def wait_end(self, timeout):
        """The controller's status once it has ended; the node process's end during the run, or no
        end within `timeout` s, stops the controller (it stops the partitions) and fails."""
        end = time.monotonic() + timeout
        while True:
            self.pump()
            self.mark_end()
            code = self.ctl.poll()
            if code is not None:
                # The consoles end before the controller does, but their last bytes may still be on
                # their way through our copy of their output (a loaded machine): the master's is
                # waited for to its end before the last look.
                copy = getattr(self, "outputs", {}).get("console_1.log")
                if copy is not None:
                    copy.wait(5.0)
                self.pump()
                self.mark_end()
                self.times.setdefault("over", time.monotonic())
                self.times["ended"] = time.monotonic()
                self.stop_after_controller_death()
                self.pump()
                return code
            gone = self.node_gone() or self.disk_watch()
            if gone or time.monotonic() > end:
                why = gone or "the run did not end within %g s" % timeout
                say("FAILED: %s; stopping the run" % why)
                stop(self.ctl, timeout=15)
                self.pump()
                if gone and gone == getattr(self, "disk_refused", None) and self.ctl.poll() is not None:
                    # The figures come from the processes' output, not from that disk: the report
                    # of the steps run until the stop is still given.
                    self.times.setdefault("over", time.monotonic())
                    self.times["ended"] = time.monotonic()
                    return self.ctl.returncode
                raise Failure("%s:\n%s" % (why, self.output()))
            time.sleep(0.005)

    def mark_end(self):
        """Notes when the master stopped at its stop time and when the first partition ended."""
        if "stopped" not in self.times and self.master_stopped():
            self.times["stopped"] = time.monotonic()
        if "over" not in self.times and RUN_OVER.search(self.controller_output()):
            self.times["over"] = time.monotonic()

    def master_stopped(self):
        """Whether the master has logged its stop line, on its console or in its own log (where the
        partitions hold every core the run may use, the master's prints reach no console while it
        runs, as in every run whose cores are all shielded); reads only what came since the last look."""
        for name in ("console_1.log", "node_1.log"):
            seen, tail = self.stop_seen.get(name, (0, b""))
            chunk = self.log_bytes(name, seen)
            text = tail + chunk
            self.stop_seen[name] = (seen + len(chunk), text[-len(MASTER_STOP):])
            if MASTER_STOP in text:
                return True
        return False

    def pids(self):
        """Processes of this run still alive (partitions, consoles, the registry helper, watchdogs):
        the ones whose command line names the run folder or whose environment carries its mark."""
        own = {os.getpid()} | {p.pid for p in [self.ctl] + self.nodes if p is not None}
        return [p for p in run_processes(self.dir) if p not in own]

    def left_processes(self):
        """The run's processes still alive, its node process among them."""
        left = self.pids()
        left += [n.pid for n in self.nodes if n.poll() is None]
        return left

    def ids(self):
        return controller_ids(self.controller_output())

    def instances(self):
        return controller_instances(self.controller_output())

    def partition_pids(self):
        return controller_pids(self.controller_output())

    def leftovers(self):
        return run_segments(self.controller_output(), self.shm_dirs())

    def frames(self):
        """Acquisition frames the master's console received: (count, bytes of the last)."""
        found = FRAME.findall(self.log("console_1.log"))
        return len(found), int(found[-1][2]) if found else 0

    def frame_flaws(self):
        """(frames the master's console gave an account of the samples of, the samples they held,
        frames longer than their header announced)."""
        text = self.log("console_1.log")
        accounts = SAMPLES.findall(text)
        return (len(accounts), sum(int(a[2]) for a in accounts),
                len(re.findall(r"^frame group=\d+ .*\(longer than announced\)$", text, re.M)))

    def samples_lost(self):
        """(node, line) of every count of acquisition samples a partition said it could not keep, each
        once (a partition's line reaches its log on its standard output and again on its error)."""
        found = {}
        for node, _, _ in GRID:
            for m in SAMPLES_LOST.finditer(lines_with(self.log("node_%d.log" % node), SAMPLES_LOST_WORDS)):
                found.setdefault((node, m.group(0).strip()), None)
        return list(found)

    def last_steps_unsent(self, node, group=ACQ_GROUP):
        """(steps, why) of the master's word that the last steps of `group` went in no frame; None
        when it said none."""
        text = lines_with(self.log("node_%d.log" % node), ("were not sent",))
        for m in UNSENT_LAST.finditer(text):
            if int(m.group(1)) == group:
                return int(m.group(2)), m.group(3)
        return None

    def samples_repeated(self):
        """Samples the master's console received twice, in frames that began inside the one before."""
        return sum(int(n) for n in OVERLAP.findall(self.log("console_1.log")))

    def frame_samples(self):
        """(first pass of the first frame, samples lost between frames) by the master's console's
        account; (0, 0) when it gave none."""
        found = SAMPLES.findall(self.log("console_1.log"))
        return (int(found[0][1]), sum(int(f[3]) for f in found)) if found else (0, 0)

    def latest_values(self, group=ACQ_GROUP):
        """(pass, [values]) of the last frame of `group` the master's console printed values of;
        None before the first, (None, []) for a frame without samples."""
        found = [m for m in VALUES.finditer(self.log("console_1.log"))
                 if int(m.group(1)) == group]
        if not found:
            return None
        last = found[-1]
        if last.group(2) is None:
            return (None, [])
        return (float(last.group(2)), [float(v) for v in last.group(4).split()])

    def process_faults(self):
        """What the run's own processes said by their end: the node process's exit status (it ends
        with 0 at our SIGTERM) and every sanitizer report in a log of the run (a partition, a
        console, a watchdog, the node process, the controller), each named with its log."""
        faults = []
        for node in getattr(self, "nodes", None) or [getattr(self, "node", None)]:
            if node is not None and node.returncode is not None and node.returncode != 0:
                faults.append("the node process (tavo_node, pid %d) ended with %s" % (node.pid, describe(node.returncode)))
        for name in self.log_names():
            text = self.log(name)
            m = SANITIZER_REPORT.search(lines_with(text, SANITIZER_WORDS))
            if m:
                faults.append("a sanitizer report in %s: %s" % (os.path.join(self.logs, name),
                                                                excerpt_word(m.group(0).strip(), 160)))
        return faults

    def write_failures(self):
        """(node, file, rest of the line) of every "Cannot write to" or "Cannot open file" a partition
        printed."""
        found = []
        for node, _, _ in GRID:
            for m in CANNOT_WRITE.finditer(self.log("node_%d.log" % node)):
                found.append((node, m.group(1), m.group(2).strip()))
        return found

    # ---- report ----
    @staticmethod
    def step_times(text, without_comm_wait=False):
        """Step number -> computation time (us) from the monitoring ring's printed steps, without
        the wait for the other partitions' values when asked; a step printed twice counts once. Step 0
        is left out: it holds the start (the first hand-over, the files opened), not a step's work."""
        times = {}
        heads = list(RING_STEP.finditer(text))
        if not heads:
            return times
        starts = [h.start() for h in heads]
        # The probes wanted, each searched for by its name (a ring of 1000 steps holds 12000 probes):
        # in the step whose head comes before it; a later one of a name in a step replaces it.
        found = [{} for _ in heads]
        for name, pattern in PROBE_OF.items():
            for m in pattern.finditer(text, heads[0].end()):
                if m.start() > 0 and text[m.start() - 1] in PROBE_NAME_CHARS and not probe_named(text, m.start()):
                    continue
                found[bisect.bisect_right(starts, m.start()) - 1][name] = float(m.group(1))
        for h, probes in zip(heads, found):
            step = int(h.group(1))
            if step > 0 and any(name in probes for name in STEP_PROBES):
                t = sum(probes.get(name, 0.0) for name in STEP_PROBES)
                if without_comm_wait:
                    t -= probes.get(COMM_WAIT_PROBE, 0.0)
                times[step] = t
        return times

    def report(self):
        """Per partition: steps, overruns, step time median and p99 over the steps of the run
        (microseconds)."""
        rows = []
        for i, (node, subsys, program) in enumerate(GRID):
            text = self.log("node_%d.log" % node)
            steps = [int(m.group(1)) for m in RESET.finditer(text)]
            over = [int(m.group(1)) for m in OVERRUNS.finditer(text)]
            cycles = sorted(self.step_times(text, without_comm_wait=i > 0).values())
            # A figure no line reported is not measured: None, printed "n/a", never 0.
            row = {"node": node, "subsystem": subsys, "program": program, "steps": steps[-1] if steps else None,
                   "overruns": over[-1] if over else None, "samples": len(cycles)}
            if cycles:
                row["median"] = statistics.median(cycles)
                row["p99"] = percentile(cycles, 0.99)
            rows.append(row)
        return rows

    def print_report(self, rows):
        print("timing report (step %g s, stop time %g s; step time in us: the monitored computation of a step, the master's"
              " including its wait for the slaves' values, a slave's without its wait for the master's (%s); over the last"
              " %d steps at most)" % (STEP, self.stop_time, COMM_WAIT_PROBE, RING_MOST))
        print("%-5s %-8s %-18s %7s %9s %9s %9s %8s" % ("node", "subsys", "program", "steps", "overruns", "median", "p99", "samples"))
        for r in rows:
            med = "%9.1f" % r["median"] if "median" in r else "%9s" % "n/a"
            p99 = "%9.1f" % r["p99"] if "p99" in r else "%9s" % "n/a"
            steps = "%7d" % r["steps"] if r["steps"] is not None else "%7s" % "n/a"
            over = "%9d" % r["overruns"] if r["overruns"] is not None else "%9s" % "n/a"
            print("%-5d %-8s %-18s %s %s %s %s %8d" % (r["node"], r["subsystem"], r["program"], steps, over, med, p99,
                                                      r["samples"]))
        print("n/a: not measured (no line of the partition reported it; in simulation modes no overrun is counted)")
        sys.stdout.flush()

    def phases(self):
        """Seconds of each phase: start to met, execute (the command to the master's stop at the stop
        time, or to the first partition's end where the master's stop line was not seen), stop (from
        there to every process gone: the partitions' ends, their rings printed, and the tear-down);
        None for a phase that was not reached."""
        t = self.times
        # Seen after a partition's end only when the console lagged: the earlier mark holds then.
        stop = "stopped" if "stopped" in t and ("over" not in t or t["stopped"] <= t["over"]) else "over"

        def span(a, b):
            return t[b] - t[a] if a in t and b in t else None
        return {"start to met": span("start", "met"), "execute": span("execute", stop), "stop to all gone": span(stop, "gone")}

    def print_phases(self):
        ph = self.phases()
        say("phases: %s" % ", ".join("%s %s" % (k, "%.3f s" % v if v is not None else "n/a") for k, v in ph.items()))
        master = self.log("node_1.log")
        # The model time the master ran (a paused or stopped run ends short of the stop time).
        ran = [int(m.group(1)) for m in RESET.finditer(master)]
        # Time the run spent paused at the prompt is no step's: it is left out of both figures.
        paused = max(0.0, getattr(self, "paused_s", 0.0))
        left_out = "; %.3f s paused left out" % paused if paused > 0 else ""
        if ph["execute"] and ph["stop to all gone"] is not None and ran:
            # The whole of it: from the execute command until nothing of the run is left.
            whole = ph["execute"] + ph["stop to all gone"] - paused
            model = ran[-1] * STEP
            if whole > 0:
                say("the run went %.2f times real time (%g s of model time in %.3f s, from the execute command to"
                    " every process gone%s)" % (model / whole, model, whole, left_out))
        steps = stepping(master)
        if steps and steps[0] > 0 and steps[1] > 0:
            # The master's running mean holds every step's period, the paused ones with their pause.
            mean = steps[1] - paused * 1e6 / steps[0]
            if mean > 0:
                say("its steps went %.2f times real time (the master's %d steps of %g ms took %.1f us each on average%s;"
                    " the rest of the run is its start and end)" % (STEP * 1e6 / mean, steps[0], STEP * 1e3, mean,
                                                                   left_out))

    def disk_refuses(self, probe_size=1 << 16):
        """Why the run folder's disk takes no more data (full, read-only ...), or None. The
        partitions write their logs and files there through standard output and file writers that
        cannot say where they failed once the disk refuses: the logs this runner judges from may
        be cut."""
        probe = os.path.join(self.dir, ".space_probe")
        try:
            fd = os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
        except OSError as e:
            return None if e.errno == errno.ENOENT else self.refusal(e.strerror)
        try:
            if os.write(fd, b"\0" * probe_size) < probe_size:
                return self.refusal(os.strerror(errno.ENOSPC))
            os.fsync(fd)
        except OSError as e:
            return self.refusal(e.strerror)
        finally:
            os.close(fd)
            try:
                os.unlink(probe)
            except OSError:
                pass
        return None

    def disk_watch(self):
        """Why the run folder's disk refused data during the run, looked at every DISK_LOOK s: its free
        space, and when that is nearly gone a write that must go through; a log whose copy it refused.
        The logs and the MAT files on it are cut (the figures are read from the processes' output,
        not from the logs): the run fails then, naming the disk. None while it takes data."""
        now = time.monotonic()
        if getattr(self, "disk_refused", None):
            return self.disk_refused
        refused = [c for c in getattr(self, "outputs", {}).values() if c.copy_failure]
        if refused:
            self.disk_refused = "%s; %s" % (self.refusal(refused[0].copy_error), refused[0].copy_failure)
            return self.disk_refused
        if now < getattr(self, "disk_next", 0.0):
            return None
        self.disk_next = now + DISK_LOOK
        try:
            st = os.statvfs(self.dir)
        except OSError:
            return None
        if st.f_bavail * st.f_frsize >= DISK_LOW:
            return None
        self.disk_refused = self.disk_refuses()
        return self.disk_refused

    def refusal(self, why):
        return ("the disk of the run folder %s takes no more data (%s): the run's logs and files on it are cut"
                % (self.dir, why))

    # ---- clean-up ----
    def stop(self):
        if getattr(self, "all_gone", False):
            # Stopped already, and nothing of it was left then: no process of the run remains to
            # start another (the left_processes check still looks).
            return
        stop(self.ctl, timeout=15)
        for node in self.nodes:
            stop(node)
        # Every process of the run is a child of the controller (which waits for them all) or of
        # its partitions (which wait for their watchdogs), or the node process. A controller that
        # died left them a SIGTERM (their parent-death signal): their own stop releases their
        # segments and name locks, given the time.
        self.times.setdefault("gone", time.monotonic())
        killed = wait_ended(self.pids(), ORPHAN_GRACE)
        if killed:
            say("processes of the run still running %g s after the controller's end: %s; killing them"
                % (ORPHAN_GRACE, killed))
            kill_all(killed)
            # Gone for good before the next run takes their names.
            wait_ended(killed, 5)
            self.times["gone"] = time.monotonic()
        self.all_gone = not killed and all(p.poll() is not None for p in [self.ctl] + self.nodes if p is not None)
        # Every process is gone: what they wrote is in their pipes, read to the end before it is judged.
        left = self.outputs_ended(5.0)
        if left and not getattr(self, "outputs_told", False):
            self.outputs_told = True
            say("the output of %s did not end 5 s after the run's processes (a process holds it still)" % ", ".join(left))
        self.pump()

    def ended_for_good(self, keep):
        """Once every process of the run is gone, unless the folder is kept, the partitions' folders
        (linked programs, their files) go while the verdict reads the logs; cleanup waits for them."""
        if not getattr(self, "all_gone", False) or keep:
            return
        folders = [os.path.join(self.dir, "node_%d" % node) for node, _, _ in GRID]
        self.removing = threading.Thread(target=lambda: [shutil.rmtree(f, ignore_errors=True) for f in folders],
                                         daemon=True)
        self.removing.start()

    def cleanup(self, keep=False):
        """Stops the run and removes what it left; the faults of the removal, in words."""
        self.stop()
        remove_segments(self.leftovers())
        faults = [f for f in (remove_machine_shm(ns) for ns in self.netns) if f]
        if getattr(self, "removing", None) is not None:
            self.removing.join(30)
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)
        return faults


# The lock a runner holds on this machine while it lives: the partitions' model names run once per
# machine (their name locks are in /dev/shm), so a second run at once would break both.
MACHINE_LOCK = "/dev/shm/TAVO_GRID_RUNNER.lock"


def claim_machine():
    """The descriptor holding MACHINE_LOCK (it goes with this process); Failure naming the runner
    that holds it."""
    try:
        fd = os.open(MACHINE_LOCK, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o600)
    except OSError as e:
        raise Failure("cannot open the machine's grid lock %s: %s" % (MACHINE_LOCK, e.strerror or e))
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        holder = os.pread(fd, 32, 0).split()
        os.close(fd)
        raise Failure("another grid run is under way on this machine (runner pid %s): one grid runs at a time, its"
                      " partitions' model names run once per machine" % (holder[0].decode(errors="replace") if holder else "?"))
    os.ftruncate(fd, 0)
    os.pwrite(fd, b"%d\n" % os.getpid(), 0)
    return fd


# The lock a runner holds on its run folder while it lives, and the mark of a folder to be kept.
OWNER_LOCK = "runner.lock"
KEPT_MARK = "kept"


def own_folder(folder, keep):
    """Locks the run folder for this runner's lifetime (the open file returned holds the lock; the
    partitions do not inherit it). The lock file gets its name only once locked, so no sweep of
    another runner ever finds it unlocked while its runner lives."""
    if keep:
        with open(os.path.join(folder, KEPT_MARK), "w") as f:
            f.write("kept by the runner's --keep (TAVO_GRID_KEEP=1)\n")
    pending = os.path.join(folder, OWNER_LOCK + ".new")
    f = open(pending, "w")
    try:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno not in (errno.EOPNOTSUPP, errno.ENOLCK, errno.EINVAL):
                raise
            # A file system without locks: the folder gets no lock file, and no sweep removes it.
            f.close()
            os.unlink(pending)
            return None
        f.write("%d\n" % os.getpid())
        f.flush()
        os.rename(pending, os.path.join(folder, OWNER_LOCK))
    except OSError:
        f.close()
        raise
    return f


def remove_abandoned(parent):
    """Removes the run folders in `parent` whose runner is gone (its lock free) without having
    cleaned up: killed, or its machine stopped. A folder to be kept, one whose processes still run
    and one without a lock (made by an older runner) stay. The names removed."""
    removed = []
    try:
        names = sorted(os.listdir(parent))
    except OSError:
        return removed
    for name in names:
        folder = os.path.join(parent, name)
        if not name.startswith("run_") or os.path.exists(os.path.join(folder, KEPT_MARK)):
            continue
        try:
            fd = os.open(os.path.join(folder, OWNER_LOCK), os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                continue
            if run_processes(folder):
                continue
            shutil.rmtree(folder, ignore_errors=True)
            if not os.path.exists(folder):
                removed.append(name)
        finally:
            os.close(fd)
    return removed


class Terminated(BaseException):
    """A stop signal (SIGTERM, SIGHUP) to the runner: it unwinds through the clean-up like ^C."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


def ignore_stop_signals():
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)


def on_stop_signal(signum, frame):
    # Once, whichever comes first: a second signal (^C pressed again) must not cut short the
    # clean-up the first one started.
    ignore_stop_signals()
    if signum == signal.SIGINT:
        raise KeyboardInterrupt
    raise Terminated(signum)


def controller_ids(text):
    """(instance, load) of a run by its controller's output, (None, None) before it said them."""
    m = re.search(r"instance (\d+), load (\d+)", text)
    return (m.group(1), m.group(2)) if m else (None, None)


def controller_instances(text):
    """The instance of every machine: one per simulated machine over UDP, else the run's; none
    before the controller said them."""
    m = re.search(r"machine instances: (.*)", text)
    if m:
        return set(re.findall(r"node \d+ (\d+)", m.group(1)))
    inst = controller_ids(text)[0]
    return {inst} if inst is not None else set()


def controller_pids(text):
    """The partitions' pids by the controller's output."""
    m = re.search(r"pids: ([0-9: ]+)", text)
    return {p.split(":")[1] for p in m.group(1).split()} if m else set()


def run_segments(text, folders=("/dev/shm",)):
    """Shared-memory entries of the run whose controller wrote `text`: link segments, rates and
    monitoring memories (named with the run's instance and load), the cores' meeting memory (named
    with the instance); the system and run-time memories and the name locks of its partition
    processes (named with, or holding, their pids). Those of /dev/shm by name, those of another
    machine's (`folders` beyond the first) by path."""
    load = controller_ids(text)[1]
    insts = controller_instances(text)
    pids = controller_pids(text)
    left = []
    entries = []
    for i, folder in enumerate(folders):
        try:
            entries += [(e, e if i == 0 else os.path.join(folder, e), folder) for e in os.listdir(folder)]
        except OSError:
            pass
    for e, name, folder in entries:
        if any(e.endswith("_%s_%s_mem" % (i, load)) or e.endswith("_%s_%s" % (i, load)) for i in insts):
            left.append(name)
        elif e in {"TV_CPUU_SYNC_%s" % i for i in insts}:
            left.append(name)
        elif e.startswith(("TV_TR_SYS_", "RT_")) and e.rsplit("_", 1)[-1] in pids:
            left.append(name)
        elif e.startswith("TAVO_RUN_") and e.endswith(".lock"):
            words = GridRun.read(os.path.join(folder, e)).split()
            if words and words[0] in pids:
                left.append(name)
    return left


def writes_to(pid, copy):
    """Whether process `pid`'s standard output is the pipe of `copy` (an OutputCopy)."""
    try:
        return os.readlink("/proc/%d/fd/1" % pid) == copy.pipe_name
    except OSError:
        return False


def run_processes(folder):
    """Pids of the processes whose command line names `folder` or whose environment marks them as
    its run's (RUN_MARK), zombies left out. A process that cannot be read is not ours to judge."""
    mark = ("%s=%s" % (RUN_MARK, folder)).encode()
    named = os.fsencode(folder)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmdline = f.read()
            if named not in cmdline:
                with open("/proc/%d/environ" % pid, "rb") as f:
                    if mark not in f.read().split(b"\0"):
                        continue
        except OSError:
            continue
        if not process_ended(pid):
            found.append(pid)
    return found


def met_run(build, stop_time, timeout, attempts=3, **kw):
    """A run whose partitions have met. The host ports are free when the controller picks them,
    but another program may take one before the partition listens: such a start-up is made again
    (at most `attempts` times), with new ports."""
    for attempt in range(attempts):
        # A full or read-only disk, a missing program: the run cannot be prepared; say so plainly.
        try:
            run = GridRun(build, stop_time, **kw)
        except OSError as e:
            raise Failure("cannot make the run folder: %s" % e)
        try:
            run.start()
            # Looked for every 2 ms: the meeting's word starts the run, a slice of it waited here.
            run.wait_for("the partitions to meet", run.met, min(timeout, START_LIMIT), poll=0.002)
            return run
        except OSError as e:
            run.cleanup()
            raise Failure("cannot prepare or start the run in %s: %s" % (run.dir, e))
        except Failure as e:
            run.cleanup()
            if "Address already in use" not in str(e) or attempt == attempts - 1:
                raise
            say("a port was taken meanwhile; starting again")
        except BaseException:
            # Interrupted (^C, a stop signal) while starting: the node process goes with the run.
            run.cleanup()
            left = run.left_processes()
            if left:
                say("left behind: processes %s" % left)
            raise
    raise Failure("unreachable")


PROMPT = "grid> "
HELP = ("commands: run (execute to the stop time), pause, step (one step, from pause), resume, stop (end the run),"
        " set NAME VALUE... (a parameter of the master), values [GROUP] [NAME...] (the latest values of a group's"
        " signals), signals (the acquired signals by group), params [NAME...] (the master's parameters and their"
        " current values), help")
MASTER_MODE = re.compile(r"^.*\[(\d+)\]: (RUN|PAUSE|SINGLE STEP) mode.*$", re.M)
# The master's word that a command did not apply, and the prompt's account of it.
MASTER_IGNORED = re.compile(r"^.*\b(PAUSE|CONTINUE|SINGLE_STEP) command ignored\..*$", re.M)
IGNORED_TEXT = {
    "PAUSE": "pause: the run is already paused",
    "CONTINUE": "resume: the run is not paused",
    "SINGLE_STEP": "step: the run is not paused (a step is taken from a pause)",
}
# The acquisition groups of the master as the run uses them: the one its console is sent and the
# ones its file writers keep (their files in the master's folder), with their signals in order.
ACQ_FILES = (("V_LD_mag.mat", "V_LD_mag", "Out4"), ("P_11.mat", "P_11", "ActivePower"))
# The file writer blocks of those files: the parameter "<block>_Group" holds the group each keeps.
ACQ_WRITERS = {"V_LD_mag.mat": "TvWriteFile", "P_11.mat": "TvWriteFile1"}
# The master's signal table (name, index, type, count records), as its parameter table.
SIGNALS_FILE = "TavoAcquisitionSourcesCreator.data"
# The host's parameter read and model signal read, and the console's lines of their answers.
PARAMS_READ = 50
SIGNALS_CLIENT = 4
SIGNALS_READ_MODEL = 57
PARAMS_LINE = re.compile(r"^parameters status=(-?\d+) pages=(\d+) total=(\d+) count=(\d+)( \(cut\))? values=(.*)$", re.M)
SIGNALS_LINE = re.compile(r'^signals cmd=(\d+) status=(-?\d+) (?:count=(\d+)( \(cut\))? values=(.*)|refused="(.*)")$', re.M)
# The most pages a parameter read is followed for (a partition's parameters by the page).
PARAMS_PAGES_MOST = 64
# What a command of the prompt waits for before the next is taken: the master's new mode, or its
# word that the command did not apply. A command typed ahead would otherwise reach the master before
# the last one took effect (a resume before the pause: "not paused", and the run stays paused).
ANSWER_OF = {
    "pause": re.compile(r"\]: PAUSE mode|PAUSE command ignored"),
    "step": re.compile(r"\]: SINGLE STEP mode|SINGLE_STEP command ignored"),
    "resume": re.compile(r"\]: RUN mode|CONTINUE command ignored"),
    # A second change sent before the first is applied replaces it: one answer per change.
    "set": re.compile(r"\]: \d+ parameter\(s\) updated|ERROR:.*?\bParameters: "),
}
ANSWER_WAIT = 10.0
MASTER_PARAMS = re.compile(r"^.*\[(\d+)\]: (\d+) parameter\(s\) updated.*$", re.M)
MASTER_PARAMS_REFUSED = re.compile(r"^.*ERROR:.*?\bParameters: (.*?)\s*$", re.M)
PARAMS_FILE = "TavoRealTimeParametersCreator.data"


NUMBER = re.compile(r"[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|(?i:nan|inf|infinity))")


def parameter_request(run, words):
    """The console command that sets the master's parameter words[1] to the values words[2:], or
    raises Failure naming what is wrong."""
    if len(words) < 3:
        raise Failure("set NAME VALUE...: a name and its values")
    table = parameter_table(os.path.join(run.dir, "node_1", PARAMS_FILE))
    name = words[1]
    if name not in table:
        raise Failure("the master has no parameter %r" % excerpt_word(name))
    position, count = table[name]
    # Decimal numbers as typed (the non-finite ones are refused below): float() also takes "1_0"
    # (10) and digits of other scripts.
    if not all(NUMBER.fullmatch(w) for w in words[2:]):
        raise Failure("set %s: the values must be numbers" % name)
    values = [float(w) for w in words[2:]]
    if len(values) != max(count, 1):
        raise Failure("set %s: %d value(s) wanted, %d given" % (name, max(count, 1), len(values)))
    bad = [w for w, v in zip(words[2:], values) if not math.isfinite(v)]
    if bad:
        raise Failure("set %s: %s is not a finite number (beyond the float64 range, or not a number)"
                      % (name, ", ".join(excerpt_word(w, 24) for w in bad)))
    data = set_parameters([(position, count, values)])
    return "raw %d %s" % (PARAMS_CLIENT, data.hex())


def values_text(run, words):
    """The answer to "values [GROUP] [NAME ...]": the named signals of one of the master's acquisition
    groups (all of the group's, or those named). Group 1's are the latest sample of its last frame at
    the master's console; another group's (a file writer's, not sent to the host) are read from the
    master now, through a signal read."""
    words = words[1:]
    group = ACQ_GROUP
    if words and re.fullmatch(r"[0-9]+", words[0]):
        group = int(words.pop(0))
    elif words and re.match(r"[0-9]", words[0]):
        return "values [GROUP] [NAME...]: the group is a number (%d is the one the host is sent)" % ACQ_GROUP
    if group != ACQ_GROUP:
        return group_values_text(run, group, words)
    unknown = [w for w in words if w not in ACQ_SIGNALS]
    if unknown:
        return "values: group %d has no signal %s (its signals: %s)" % (
            group, ", ".join(repr(excerpt_word(w)) for w in unknown), " ".join(ACQ_SIGNALS))
    latest = run.latest_values(group)
    if latest is None:
        return "values: no frame of group %d has reached the master's console yet" % group
    at, values = latest
    if at is None:
        return "values: the last frame of group %d held no sample" % group
    if len(values) != len(ACQ_SIGNALS):
        named = " ".join("%.10g" % v for v in values)
        return "values of group %d at pass %d: %d values for %d signals: %s" % (group, at, len(values),
                                                                                  len(ACQ_SIGNALS), named)
    wanted = list(dict.fromkeys(words)) or list(ACQ_SIGNALS)
    named = " ".join("%s=%.10g" % (n, values[ACQ_SIGNALS.index(n)]) for n in wanted)
    return "values of group %d at pass %d (t = %g s): %s" % (group, at, at * STEP, named)


def master_groups(run):
    """group -> (what keeps it, its signals) of the master's acquisition groups: the one sent to the
    host and the file writers', their groups as the master's parameters now say."""
    current = run.read_parameters()
    table = parameter_indices(os.path.join(run.dir, "node_1", PARAMS_FILE))
    groups = {ACQ_GROUP: ("sent to the host", ACQ_SIGNALS)}
    for file, variable, signal_name in ACQ_FILES:
        entry = table.get(ACQ_WRITERS[file] + "_Group")
        value = current.get((entry[0], 0)) if entry else None
        if value is not None and math.isfinite(value) and value == int(value):
            groups.setdefault(int(value), ("file writer %s (variable %s)" % (file, variable), (signal_name,)))
    return groups


def group_values_text(run, group, names):
    """The current values of a group's signals, read from the master."""
    try:
        groups = master_groups(run)
        if group not in groups:
            return "values: the master has no acquisition group %d (its groups: %s)" % (
                group, ", ".join("%d (%s)" % (g, groups[g][0]) for g in sorted(groups)))
        kept, signals = groups[group]
        unknown = [n for n in names if n not in signals]
        if unknown:
            return "values: group %d has no signal %s (its signals: %s)" % (
                group, ", ".join(repr(excerpt_word(w)) for w in unknown), " ".join(signals))
        wanted = list(dict.fromkeys(names)) or list(signals)
        table = parameter_indices(os.path.join(run.dir, "node_1", SIGNALS_FILE))
        missing = [n for n in wanted if n not in table]
        if missing:
            return "values: the master's signal table has no %s" % ", ".join(missing)
        values = run.read_signals([(table[n][0], 0) for n in wanted])
    except (Failure, OSError) as e:
        return "values: %s" % e
    named = " ".join("%s=%.10g" % (n, v) for n, v in zip(wanted, values))
    return "values of group %d (%s), the master's current values: %s" % (group, kept, named)


def signals_text(run):
    """The answer to "signals": the master's acquired signals by group, in their order."""
    lines = ["signals of the master's acquisition groups:",
             "  group %d (sent to the host, frames of %d samples): %s" % (ACQ_GROUP, ACQ_SAMPLES, " ".join(ACQ_SIGNALS))]
    for file, variable, signal_name in ACQ_FILES:
        lines.append("  file writer %s (variable %s, in %s): %s" % (file, variable, os.path.join(run.dir, "node_1"),
                                                                     signal_name))
    return "\n".join(lines)


def parameter_indices(path):
    """name -> (table index, element count) of a partition's table file (records of four lines: name,
    index, type, element count), each checked; Failure naming the file and record otherwise."""
    with open(path, errors="replace") as f:
        lines = f.read().split("\n")
    table = {}
    for i in range(0, len(lines) - 3, 4):
        name, index, _, count = (x.strip() for x in lines[i:i + 4])
        if not name or not index.isdigit() or not count.isdigit():
            raise Failure("%s: record %d is not name, index, type, count" % (path, i // 4 + 1))
        table[name] = (int(index), int(count))
    return table


def params_text(run, words):
    """The answer to "params [NAME ...]": the master's parameters, each with its current values, read
    from the master through a parameter read."""
    try:
        table = parameter_indices(os.path.join(run.dir, "node_1", PARAMS_FILE))
    except (Failure, OSError) as e:
        return "params: %s" % e
    names = words[1:] or sorted(table, key=lambda n: table[n][0])
    unknown = [n for n in names if n not in table]
    if unknown:
        return "params: the master has no parameter %s" % ", ".join(repr(excerpt_word(n)) for n in unknown)
    try:
        current = run.read_parameters()
    except (Failure, OSError) as e:
        return "params: %s" % e
    lines = ["parameters of the master (their current values, read from it):"]
    for name in names:
        index, count = table[name]
        found = [current.get((index, k)) for k in range(max(count, 1))]
        shown = " ".join("n/a" if v is None else "%.10g" % v for v in found)
        lines.append("  %s = %s" % (name, shown))
    return "\n".join(lines)


def parameter_holds(run, name, values):
    """Whether the master holds `values` (as typed) in its parameter `name` now, read from it; False
    when it cannot be read."""
    try:
        index, count = parameter_indices(os.path.join(run.dir, "node_1", PARAMS_FILE))[name]
        current = run.read_parameters()
    except (Failure, OSError, KeyError):
        return False
    return [current.get((index, k)) for k in range(max(count, 1))] == [float(v) for v in values]


def stdin_lines():
    """A queue of the lines typed on stdin; None once it ends."""
    lines = queue.Queue()

    def read():
        # Bytes decoded here: a strict decoder stops at the first byte that is not UTF-8, and the
        # prompt would then never see the end of its input. Read from the descriptor: a buffered
        # reader's lock held by this thread aborts the interpreter's exit.
        pending = b""
        try:
            fd = sys.stdin.fileno()
            while True:
                chunk = os.read(fd, 4096)
                if not chunk:
                    break
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    lines.put((line + b"\n").decode("utf-8", errors="replace"))
            if pending:
                lines.put(pending.decode("utf-8", errors="replace"))
        except (OSError, ValueError, AttributeError):
            pass
        finally:
            lines.put(None)
    threading.Thread(target=read, daemon=True).start()
    return lines


class Prompt:
    """A run driven from the prompt: what the master's log said since the last look, the command
    the master has not answered yet, and the stop under way."""

    def __init__(self, run, out):
        self.run = run
        self.out = out
        self.seen = 0
        self.started = False
        self.stop_by = None
        self.awaiting = None  # (the command, what answers it, until when)
        self.paused_at = None  # when the master's last mode line said PAUSE (or a single step)
        self.pending_set = None  # (name, values) of the change the master has not answered yet
        run.applied = getattr(run, "applied", {})
        run.paused_s = getattr(run, "paused_s", 0.0)

    def tell(self, text):
        self.out.write(text + "\n")
        self.out.flush()

    def show_prompt(self):
        self.out.write(PROMPT)
        self.out.flush()

    def end_pause(self, at):
        # Paused time is left out of the run's speed: from the pause to the next RUN line or the stop.
        if self.paused_at is not None:
            self.run.paused_s += max(0.0, at - self.paused_at)
            self.paused_at = None

    def expect(self, cmd):
        self.awaiting = (cmd, ANSWER_OF[cmd], time.monotonic() + ANSWER_WAIT)

    def heed_master(self):
        """Tells what the master's new lines say: its modes, the commands it ignored, the changes it
        applied or refused; an answer ends the wait for it. The time it looked."""
        run = self.run
        run.pump()
        # The master's new whole lines only: its log grows large at the end of a run.
        raw = run.log_bytes("node_1.log", self.seen)
        cut = raw.rfind(b"\n") + 1
        self.seen += cut
        fresh = raw[:cut].decode(errors="replace")
        now = time.monotonic()
        for m in MASTER_MODE.finditer(fresh):
            if m.group(2) == "SINGLE STEP":
                self.tell("master: SINGLE STEP mode: one step taken, now at step %s" % m.group(1))
            else:
                self.tell("master: %s mode at step %s" % (m.group(2), m.group(1)))
            if m.group(2) == "RUN":
                self.end_pause(now)
            elif self.paused_at is None and "execute" in run.times and "over" not in run.times:
                self.paused_at = now
        for m in MASTER_IGNORED.finditer(fresh):
            self.tell("master: %s" % IGNORED_TEXT[m.group(1)])
        for m in MASTER_PARAMS.finditer(fresh):
            self.tell("master: %s parameter(s) updated at step %s" % (m.group(2), m.group(1)))
            if self.pending_set is not None:
                run.applied[self.pending_set[0]] = self.pending_set[1]
                self.pending_set = None
        for m in MASTER_PARAMS_REFUSED.finditer(fresh):
            self.tell("master: parameter change refused: %s" % m.group(1))
            self.pending_set = None
        if self.awaiting is not None and self.awaiting[1].search(fresh):
            self.awaiting = None
        return now

    def ended(self, now):
        """The controller's status once it ended, the run's end marked; None while it runs."""
        run = self.run
        run.mark_end()
        code = run.ctl.poll()
        if code is not None:
            self.end_pause(run.times.get("over", now))
            run.times.setdefault("over", time.monotonic())
            run.times["ended"] = time.monotonic()
            run.stop_after_controller_death()
            run.pump()
            self.tell("the run ended")
        return code

    def busy(self):
        """True while no command is to be taken: the stop is being forced, or the master's answer is
        awaited. A node gone or a disk full fails the run."""
        run = self.run
        gone = run.node_gone() or run.disk_watch()
        if gone:
            stop(run.ctl, timeout=15)
            raise Failure(gone)
        if self.stop_by is not None and time.monotonic() > self.stop_by:
            self.tell("the partitions did not end after the reset; stopping them")
            stop(run.ctl, timeout=15)
            return True
        if self.awaiting is not None:
            if time.monotonic() < self.awaiting[2]:
                time.sleep(0.005)
                return True
            if self.awaiting[0] == "set" and self.pending_set is not None and parameter_holds(run, *self.pending_set):
                # A master whose cores are all shielded says nothing while it runs: its value tells.
                name, values = self.pending_set
                self.tell("master: the change is in: %s = %s, read from it (it says nothing while it runs on"
                          " shielded cores)" % (name, " ".join(values)))
                run.applied[name] = values
                self.pending_set = None
            else:
                self.tell("the master did not answer the %s command within %g s%s"
                          % (self.awaiting[0], ANSWER_WAIT, " (a paused run applies a change at its next step)"
                             if self.awaiting[0] == "set" else ""))
            self.awaiting = None
        return False

    def obey(self, line):
        """Does what the line typed says (None: the input ended, a stop); False when no prompt follows."""
        run = self.run
        words = line.split() if line is not None else ["stop"]
        cmd = words[0] if words else ""
        if cmd in ("run", "resume") and not self.started:
            # The first start, whatever its word: the acquisition is asked for before it.
            run.execute(acquire=True)
            self.started = True
        elif cmd in ("run", "resume"):
            run.command("execute %g" % run.stop_time)
            self.started = True
            self.expect("resume")
        elif cmd in ("pause", "step"):
            if cmd == "step" and not self.started:
                # A step before the run: it is the first sample of the first frame.
                run.prepare(acquire=True)
            run.command(cmd)
            self.expect(cmd)
        elif cmd in ("stop", "quit"):
            # Stopped on purpose: the run need not reach its stop time.
            run.user_stop = True
            if self.stop_by is None:
                run.times.setdefault("over", time.monotonic())
                self.end_pause(run.times["over"])
                run.command("reset")
                self.stop_by = time.monotonic() + 10
            if line is None:
                return False
        elif cmd == "set":
            try:
                run.command(parameter_request(run, words))
                self.pending_set = (words[1], words[2:])
                self.expect(cmd)
            except (Failure, OSError) as e:
                self.tell("set: %s" % e)
        elif cmd == "values":
            self.tell(values_text(run, words))
        elif cmd == "signals":
            self.tell(signals_text(run))
        elif cmd == "params":
            self.tell(params_text(run, words))
        elif cmd == "help":
            self.tell(HELP)
        elif cmd:
            self.tell("unknown command %r; %s" % (excerpt_word(cmd), HELP))
        return True


def interactive(run, lines=None, out=sys.stdout):
    """Drives the run from the prompt until it ends; the controller's status. The stop (a "stop"
    command or the end of the input) resets the partitions; one that has not ended 10 s later is
    stopped by the controller."""
    lines = lines or stdin_lines()
    prompt = Prompt(run, out)
    prompt.tell(HELP)
    prompt.show_prompt()
    while True:
        now = prompt.heed_master()
        code = prompt.ended(now)
        if code is not None:
            return code
        if prompt.busy():
            continue
        # No timed wait inside the queue: a stop signal raises where it arrives, and raised inside
        # the queue's condition wait it broke the condition's lock instead of stopping the run.
        try:
            line = lines.get_nowait()
        except queue.Empty:
            time.sleep(0.01)
            continue
        if prompt.obey(line):
            prompt.show_prompt()


def lines_with(text, words):
    """The lines of `text` that hold one of `words`, in their order, each ended by a newline: a
    pattern that matches within a line finds in them what it finds in the whole text, at a
    fraction of the cost in a log of a megabyte."""
    starts = set()
    for word in words:
        i = text.find(word)
        while i >= 0:
            starts.add(text.rfind("\n", 0, i) + 1)
            end = text.find("\n", i)
            if end < 0:
                break
            i = text.find(word, end)
    out = []
    for start in sorted(starts):
        end = text.find("\n", start)
        out.append(text[start:] if end < 0 else text[start:end])
    return "".join(line + "\n" for line in out)


def excerpt_word(word, most=40):
    word = "".join(c if c.isprintable() else "?" for c in word)
    return word if len(word) <= most else word[:most] + "..."


def env_flag(name):
    """An on/off setting of the environment; a value that is neither is refused, not taken as off."""
    value = os.environ.get(name, "").strip().lower()
    if value in ("", "0", "off", "no", "false"):
        return False
    if value in ("1", "on", "yes", "true"):
        return True
    sys.stderr.write("tavo_grid: %s=%r: want 1, on, yes, true (or 0, off, no, false)\n"
                     % (name, excerpt_word(os.environ[name])))
    sys.exit(2)


def verdict(run, code, to_stop_time=True):
    """The run's failures after its end, each printed; [] for a run that went well. With
    `to_stop_time` every partition must have run every step to the stop time."""
    failures = []
    if code != 0:
        causes = CONTROLLER_CAUSE.findall(run.controller_output())
        failures.append("the controller ended with status %d%s" % (code, ": " + "; ".join(causes) if causes else ""))
    for node, path, rest in run.write_failures():
        failures.append("node %d could not write %s %s" % (node, path, rest))
    for node, line in run.samples_lost():
        failures.append("node %d lost acquisition samples: %s" % (node, line))
    failures += run.process_faults()
    rows = run.report()
    run.print_report(rows)
    want = int(round(run.stop_time / STEP))
    short = ["node %d %s" % (r["node"], r["steps"] if r["steps"] is not None else "n/a") for r in rows
             if r["steps"] is None or r["steps"] < want]
    if to_stop_time and short:
        failures.append("not every partition ran the %d steps to the stop time (steps run: %s)" % (want, ", ".join(short)))
    ran = rows[0]["steps"]
    steps = ran or 0
    frames, size = run.frames()
    first, lost = run.frame_samples()
    accounted, held, oversized = run.frame_flaws()
    expected = frames_expected(steps)
    rest = steps - expected * ACQ_SAMPLES
    # A master that sends its last partial frame makes one more, of the remainder's samples; one
    # that could not says so, and those steps are in no frame.
    short_last = frames == expected + 1 and rest > 0
    # A figure nothing measured is said so, never given as 0.
    told = "%d received" % frames
    if frames:
        told += " (%d bytes %s)" % (size, "the last" if short_last else "each")
        told += (" from pass %d, %d samples lost between frames" % (first, lost) if accounted
                 else ", samples lost between frames n/a (the console gave no account of them)")
    unsent = run.last_steps_unsent(rows[0]["node"]) if rows else None
    last = ""
    if ran is not None and rest > 0:
        why = ", not sent: " + unsent[1] if unsent else ", not received, and not said unsent"
        last = " (and a last one of %d samples%s)" % (rest, "" if short_last else why)
    say("acquisition: group %d, frames of %d samples: %s expected for the %s steps the master ran%s, %s"
        % (ACQ_GROUP, ACQ_SAMPLES, expected if ran is not None else "n/a", ran if ran is not None else "n/a", last,
           told))
    # A run shorter than one frame expects none; one that ran no step (or none seen) shows nothing.
    if frames == 0 and not ran:
        failures.append("no step ran%s, so no acquisition frame was made"
                        % ("" if ran == 0 else " (the master's log gives no step count)"))
    elif frames < expected:
        failures.append("acquisition frames: %d received of %d expected" % (frames, expected))
    # The steps after the whole frames reach the host in a last short frame, or the master says they
    # were not sent and why: without either, a last frame was lost on its way.
    if ran is not None and rest > 0 and frames == expected and not unsent:
        failures.append("acquisition frames: the last %d step(s) (%d to %d) reached the host in no frame, and the master"
                        " did not say them unsent" % (rest, expected * ACQ_SAMPLES, steps - 1))
    # More frames than the steps fill are frames sent twice. The master's count is read from its
    # log: one a step short must not fail a sound run.
    if ran is not None and (frames > frames_most(steps + 1) or (
            frames > expected and accounted == frames and held > steps + 1)):
        failures.append("acquisition frames: %d received, more than the %d the %d steps fill (frames sent twice)"
                        % (frames, frames_most(steps), steps))
    if frames and accounted < frames:
        failures.append("acquisition frames: the master's console gave no account of the samples of %d of its %d frames"
                        " (samples lost between them cannot be told)" % (frames - accounted, frames))
    if frames and accounted == frames and frames >= expected and held < expected * ACQ_SAMPLES:
        # The gaps between frames miss the samples a last frame lacks.
        failures.append("acquisition frames: %d samples held in the %d frames, %d expected for the %d steps"
                        % (held, frames, expected * ACQ_SAMPLES, steps))
    elif frames and accounted == frames and frames > expected and held < steps:
        # A last short frame holds every step the whole ones did not.
        failures.append("acquisition frames: %d samples held in the %d frames, %d expected for the %d steps (a last"
                        " frame holds the %d steps after the whole ones)" % (held, frames, steps, steps, rest))
    if oversized:
        failures.append("acquisition frames: %d frame(s) longer than their header announced (the frames' data are out of"
                        " step)" % oversized)
    if frames and first != 0:
        failures.append("acquisition frames: the first frame started at pass %d (steps 0 to %d reached no frame)"
                        % (first, first - 1))
    if lost:
        failures.append("acquisition frames: %d samples lost between frames" % lost)
    repeated = run.samples_repeated()
    if repeated:
        failures.append("acquisition frames: %d samples received twice (a frame began inside the one before)" % repeated)
    return failures


try:
    GRID = read_grid(NODES_FILE)
except Failure as e:
    sys.exit("tavo_grid: %s" % e)


def argument_parser():
    ap = argparse.ArgumentParser(description="runs the whole grid model on this machine (or across machines with"
                                             " --machines): the node process, the controller and its partitions, the"
                                             " run to the stop time, and the report")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"),
                    help="the build folder (default: build beside the sources)")
    ap.add_argument("--stop-time", type=float, default=2.0, help="seconds of model time (default 2)")
    ap.add_argument("--timeout", type=float, default=None,
                    help="the longest the run may take, seconds (default: %g s plus twice the stop time)" % TIME_MARGIN)
    ap.add_argument("--keep", action="store_true", default=env_flag("TAVO_GRID_KEEP"),
                    help="keep the run folder (logs, MAT files); TAVO_GRID_KEEP=1 does the same")
    ap.add_argument("--medium", choices=["shm", "udp"], default=None, help="the partitions' links (default shm, udp with"
                                                                         " --machines)")
    ap.add_argument("--machines", metavar="FILE",
                    help="a placement of the nodes on machines: a line \"controller ADDRESS\" and one \"MACHINE ADDRESS"
                         " START NODE,NODE,...\" per machine (START: local, netns:NAME or ssh:DEST); runs over UDP")
    ap.add_argument("--mode", type=int, choices=[1, 2, 4], default=2,
                    help="the executive's simulation mode: 2 real time (software synchronised), 1 simulation"
                         " (as fast as possible), 4 simulation at low priority")
    ap.add_argument("--pacing", type=float, default=None,
                    help="seconds of wall clock per step in real-time mode (the console's calc-step; the"
                         " model's step is compiled into the partitions)")
    ap.add_argument("--stall-timeout", type=float, default=None,
                    help="seconds without a step before the controller fails the run (its default: 1.5)")
    ap.add_argument("--interactive", action="store_true", help="drive the run from a prompt (run, pause, step, ...)")
    ap.add_argument("--normal-priority", action="store_true",
                    help="the partitions' main threads at normal priority (a run beside a test suite)")
    return ap


def checked_options(ap):
    """The command line's options, each checked (a bad one ends the runner with the parser's error),
    and the placement on machines (None on this machine alone)."""
    opts = ap.parse_args()
    if opts.medium is not None:
        # The build's media (links_media.txt, written from the media folders): a build without one refuses it.
        try:
            with open(os.path.join(opts.build, "links_media.txt")) as f:
                built = {line.split()[0] for line in f if line.split()}
        except OSError as e:
            ap.error("cannot read the build's link media: %s" % e)
        if opts.medium not in built:
            ap.error("--medium %s: this build has no such link medium (it has %s)" % (opts.medium, ", ".join(sorted(built))))
    if not (opts.stop_time > 0 and opts.stop_time < 1e6):
        ap.error("--stop-time must be a positive number of seconds")
    # A shorter run steps no step: it would only fail on its missing figures.
    if opts.stop_time < STEP:
        ap.error("--stop-time must be at least one step of the model (%g s)" % STEP)
    if opts.pacing is not None and not (opts.pacing > 0 and opts.pacing <= 1.0):
        ap.error("--pacing must be a positive number of seconds, at most 1")
    # Every wait of the run is bounded: a limit of NaN or infinity would not bound it.
    if opts.timeout is not None and not (opts.timeout > 0 and math.isfinite(opts.timeout)):
        ap.error("--timeout must be a positive number of seconds")
    if opts.stall_timeout is not None and not (opts.stall_timeout > 0 and math.isfinite(opts.stall_timeout)):
        ap.error("--stall-timeout must be a positive number of seconds")
    if opts.pacing is not None and opts.mode != 2:
        ap.error("--pacing paces the real-time mode (--mode 2) only")
    placement = None
    if opts.machines:
        if opts.medium == "shm":
            ap.error("--machines places the partitions on machines linked by UDP: not with --medium shm")
        try:
            placement = read_placement(opts.machines, GRID)
        except Failure as e:
            ap.error(str(e))
        opts.medium = "udp"
    opts.medium = opts.medium or "shm"
    return opts, placement


def tell_plan(opts, timeout, placement):
    say("partitions: %s" % ", ".join("%s (%s) at node %d" % (subsys, program, node) for node, subsys, program in GRID))
    say("node 7 has no partition of its own: the lv2 program runs there a second time (its node is an argument)")
    say("simulation mode %d, stop time %g s, time limit %g s" % (opts.mode, opts.stop_time, timeout))
    if placement is not None:
        say("machines: %s; the controller at %s" % ("; ".join("%s %s (%s): nodes %s" % (
            m.name, m.address, m.start, ",".join(map(str, m.nodes))) for m in placement[1]), placement[0]))


def start_run(opts, timeout, placement):
    """The run, its partitions met; None (the failure told) when it could not start."""
    try:
        claim_machine()
        return met_run(opts.build, opts.stop_time, timeout, medium=opts.medium, extra_env=ACQ_ENV, mode=opts.mode,
                       stall_timeout=opts.stall_timeout, echo=True, real_time=not opts.normal_priority,
                       pauses=opts.interactive, pacing=opts.pacing, keep=opts.keep, placement=placement)
    except Failure as e:
        say("FAILED: %s" % e)
    except Terminated as e:
        say("FAILED: stopped by signal %d while starting; the run was stopped" % e.signum)
    except KeyboardInterrupt:
        say("FAILED: interrupted (SIGINT) while starting; the run was stopped")
    return None


def run_to_end(run, opts, timeout):
    """Runs the met partitions to their end, from the prompt or to the stop time; the failures."""
    if opts.interactive:
        say("the partitions met; the run waits for your commands")
        code = interactive(run)
    else:
        say("the partitions met; the master's console executes to %g s" % opts.stop_time)
        run.execute(acquire=True)
        code = run.wait_end(timeout)
    # The node process too, before the report is read.
    run.stop()
    run.ended_for_good(opts.keep)
    say("the run ended (controller status %d)" % code)
    # A run driven from the prompt that ended by itself, not by its stop, ran to its stop time.
    # A run stopped for its full disk, or from the prompt, need not have reached its stop time.
    return verdict(run, code, to_stop_time=not (opts.interactive and run.user_stop)
                   and not getattr(run, "disk_refused", None))


def close_run(run, opts, failures, rc):
    """Stops what is left of the run and removes it, what it left behind added to `failures`; the
    exit status."""
    # A stop signal now would cut the clean-up short: it ends in bounded time anyway.
    ignore_stop_signals()
    run.stop()
    run.disk_next = 0.0
    refused = run.disk_watch() or run.disk_refuses()
    if refused and refused not in failures:
        failures.append(refused)
    if refused:
        rc = 1
    left = run.left_processes()
    segs = run.leftovers()
    if left or segs:
        failures.append("left behind: processes %s, segments %s" % (left, segs))
        rc = 1
    else:
        say("nothing left behind")
    run.print_phases()
    if opts.keep:
        say("run folder kept: %s (logs in %s, each partition's files in its node_<n> folder)" % (run.dir, run.logs))
    unclean = run.cleanup(opts.keep)
    if unclean:
        failures += unclean
        rc = 1
    return rc


def main():
    ap = argument_parser()
    opts, placement = checked_options(ap)
    timeout = opts.timeout if opts.timeout is not None else time_limit(opts.stop_time, opts.pacing)
    tell_plan(opts, timeout, placement)
    for s in STOP_SIGNALS:
        signal.signal(s, on_stop_signal)
    run = start_run(opts, timeout, placement)
    if run is None:
        return 1
    rc = 1
    failures = []
    try:
        failures = run_to_end(run, opts, timeout)
        rc = 1 if failures else 0
    except Failure as e:
        failures = [str(e).split("\n", 1)[0]]
        say("FAILED: %s" % e)
    except KeyboardInterrupt:
        failures = ["interrupted (SIGINT); the run was stopped"]
    except Terminated as e:
        failures = ["stopped by signal %d; the run was stopped" % e.signum]
    finally:
        rc = close_run(run, opts, failures, rc)
    for f in failures:
        say("FAILED: %s" % f)
    if not failures:
        say("the run succeeded")
    return rc


if __name__ == "__main__":
    sys.exit(main())
