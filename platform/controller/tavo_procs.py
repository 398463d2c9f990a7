"""What the grid runner, the controller and the process tests share: a failure carried to the
caller's report, free loopback ports, a child that ends with the process that started it, a child
process stopped for good, leftover processes and shared-memory segments removed, a run-time root
holding a watchdog, a process log read back, a child's output read through a pipe and copied to
its log, and the own /dev/shm of a machine that is a network namespace of this one.

Imported by path: tavo_grid.py and tavo_controller.py beside it, the tests with platform/controller on sys.path.
"""
import ctypes
import fcntl
import os
import random
import select
import signal
import time
import socket
import subprocess
import threading


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_while_running(proc, what, cond, output, timeout=30.0):
    """Waits until cond() holds while proc runs; fails naming `what`, with output(), when proc ends
    first or at the time-out."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return
        if proc.poll() is not None:
            # It may have ended just after cond() was asked, with what cond() waits for done.
            check(cond(), "the controller ended early (%s):\n%s" % (what, output()))
            return
        time.sleep(0.05)
    raise Failure("timed out waiting for %s:\n%s" % (what, output()))


PR_SET_PDEATHSIG = 1
_prctl = None


def dies_with_parent(sig=signal.SIGTERM):
    """A preexec_fn for Popen: the child is sent `sig` when the process starting it ends (killed,
    crashed), so that it takes its own stop path rather than run on unwatched. Popen must be called
    from the thread that lives as long as the process (the signal follows the starting thread)."""
    global _prctl
    if _prctl is None:
        # Loaded here, in the parent: nothing is looked up between the fork and the exec.
        _prctl = ctypes.CDLL(None, use_errno=True).prctl
    prctl = _prctl
    parent = os.getpid()

    def child():
        if prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "cannot set the parent-death signal")
        # The parent may have died before the prctl: nothing would ever send the signal.
        if os.getppid() != parent:
            os._exit(1)
    return child


def process_state(pid):
    """The state letter of /proc/<pid>/stat (R, S, D, T, t, Z ...), or "" when it cannot be read."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return ""
    # The command name may hold blanks and parentheses: the state follows the last ")".
    rest = stat[stat.rfind(")") + 1:].split()
    return rest[0] if rest else ""


def process_ended(pid):
    """Whether `pid` is gone (or a zombie nobody has reaped yet: it runs no more)."""
    return process_state(pid) in ("", "Z", "X")


def wait_ended(pids, timeout):
    """Waits up to `timeout` s for every one of `pids` to end; the ones still running."""
    end = time.monotonic() + timeout
    while True:
        left = [p for p in pids if not process_ended(p)]
        if not left or time.monotonic() >= end:
            return left
        time.sleep(0.005)


def port_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


# Claims of ports handed out, one lock file each, machine-wide: held until this process ends.
PORT_CLAIMS = "/tmp/tavo_port_claims"
_claims = []


def _outgoing_low():
    """The lowest port the system gives out to outgoing connections and to binds of port 0."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def _claim(port):
    """Takes the claim on `port` for this process's life; False when another process holds it."""
    os.makedirs(PORT_CLAIMS, exist_ok=True)
    f = open(os.path.join(PORT_CLAIMS, "%d.lock" % port), "w")
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        f.close()
        return False
    _claims.append(f)
    return True


def free_port():
    """A loopback TCP port free now and claimed for this process. It lies below the ports the
    system gives out, so that no outgoing connection or bind of port 0 takes it before the child it
    is meant for listens on it, and no other process's free_port hands it out too."""
    low = _outgoing_low()
    rng = random.SystemRandom()
    for _ in range(500):
        port = rng.randrange(max(1024, low - 12000), low)
        if port_free(port) and _claim(port):
            return port
    raise Failure("no free port below %d" % low)


def free_block(count):
    """A base port whose block base..base+count is free now, every port of it claimed as free_port's."""
    for _ in range(200):
        base = free_port()
        if base + count < _outgoing_low() and all(port_free(base + i) and _claim(base + i) for i in range(1, count + 1)):
            return base
    raise Failure("no free block of %d ports" % count)


def stop(proc, sig=signal.SIGTERM, timeout=10):
    """Ends a child still running: `sig`, then SIGKILL when it has not ended within `timeout` s."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(sig)
    # A child stopped by a signal takes the stop only once it runs again.
    proc.send_signal(signal.SIGCONT)
    if not wait_within(proc, timeout):
        proc.kill()
        proc.wait()


def wait_within(proc, timeout):
    """Whether `proc` ended within `timeout` s (then reaped). Its pidfd wakes the wait the moment it
    ends; Popen.wait with a time-out sleeps in slices of up to 50 ms."""
    try:
        fd = os.pidfd_open(proc.pid)
    except OSError:
        fd = None
    if fd is not None:
        try:
            select.select([fd], [], [], timeout)
        finally:
            os.close(fd)
    try:
        proc.wait(0 if fd is not None else timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def log_text(log):
    """All a child has written so far to `log` (a file opened "w+"), or "" without one."""
    if log is None:
        return ""
    # Read by name: the child writes through the same open file (one shared offset), so a seek here
    # would make its next lines land over the start of the log.
    log.flush()
    with open(log.name, errors="replace") as f:
        return f.read()


def kill_all(pids):
    """SIGKILL to each of `pids`; one already gone is no error."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def remove_segments(names):
    """Unlinks the named shared-memory segments (entries of /dev/shm); one already gone is no error."""
    for name in names:
        try:
            os.unlink(os.path.join("/dev/shm", name))
        except OSError:
            pass


# Where a machine that is a network namespace of this one keeps its own /dev/shm (a tmpfs, seen
# from here as machine_shm(NAME)): a network namespace shares the mount table, so without it every
# such machine would meet the others in one node registry and one set of name locks.
MACHINES_SHM = "/run/tavo_machines"


def machine_shm(netns):
    """The folder that is the /dev/shm of the machine in network namespace `netns`."""
    return os.path.join(MACHINES_SHM, netns)


def netns_prefix(netns):
    """The command prefix that starts a process on the machine in network namespace `netns`: in that
    namespace (its own mount namespace too, `ip netns exec` makes one) with machine_shm(netns) bound
    on /dev/shm. Each step execs the next: the process keeps the pid and the environment."""
    return ["ip", "netns", "exec", netns, "sh", "-c", 'mount --bind "$0" /dev/shm && exec "$@"', machine_shm(netns)]


def make_machine_shm(netns):
    """Mounts the machine's own /dev/shm unless it is there: True when this call made it (its maker
    removes it, remove_machine_shm), False when it was there already."""
    path = machine_shm(netns)
    if os.path.ismount(path):
        return False
    try:
        os.makedirs(path, mode=0o755, exist_ok=True)
    except OSError as e:
        raise Failure("cannot make %s (the own /dev/shm of the machine in network namespace %s): %s" % (
            path, netns, e.strerror or e))
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "tavo_shm_" + netns, path],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if p.returncode != 0:
        raise Failure("cannot mount the own /dev/shm of the machine in network namespace %s on %s: %s" % (
            netns, path, (p.stderr or p.stdout).strip()[:200]))
    return True


def remove_machine_shm(netns):
    """Unmounts and removes the machine's own /dev/shm (what it still holds goes with it); an error
    in words, or None."""
    path = machine_shm(netns)
    if os.path.ismount(path):
        p = subprocess.run(["umount", path], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if p.returncode != 0:
            return "cannot unmount %s: %s" % (path, (p.stderr or p.stdout).strip()[:200])
    try:
        os.rmdir(path)
        os.rmdir(MACHINES_SHM)
    except OSError:
        pass
    return None


def watchdog_root(root, watchdog):
    """Makes `root` a run-time root whose common/bin/watchdog is a link to `watchdog`; returns `root`."""
    os.makedirs(os.path.join(root, "common", "bin"))
    os.symlink(watchdog, os.path.join(root, "common", "bin", "watchdog"))
    return root


def describe(code):
    """A child's return code in words: "exit status N", "signal N", or "running" for None."""
    if code is None:
        return "running"
    if code < 0:
        return "signal %d" % -code
    return "exit status %d" % code


# The pipe's room (the system's most for an unprivileged process): a partition's burst of output at
# its end (its monitoring ring) waits less for the reader.
PIPE_ROOM = 1 << 20
F_SETPIPE_SZ = 1031


class OutputCopy:
    """A child's output (standard output and error) read through a pipe by a thread of this process:
    kept whole here, which is what the caller judges from, and copied to a log file. A copy the disk
    refuses stops there, its cause kept (copy_failure) and told once to `on_copy_failure`; what was
    read is never cut by it. Lines matching `alert` are queued for alerts() as they come (a failure
    line said on a channel that is not on the log's disk).

    Give child_end() to the child (its stdout and stderr), then close_child_end() once it runs: the
    read ends when every holder of the child's end has closed it."""

    def __init__(self, path, alert=None, on_copy_failure=None):
        self.path = path
        self.alert = alert
        self.on_copy_failure = on_copy_failure
        self.copy_failure = None
        self.copy_error = None
        self._read, self._write = os.pipe2(os.O_CLOEXEC)
        try:
            fcntl.fcntl(self._write, F_SETPIPE_SZ, PIPE_ROOM)
        except OSError:
            pass
        self.pipe_name = "pipe:[%d]" % os.fstat(self._write).st_ino
        self._data = bytearray()
        self._lock = threading.Lock()
        self._alerts = []
        self._scanned = 0
        self._text = ("", 0)
        self.done = threading.Event()
        try:
            self._copy = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
        except OSError as e:
            self._copy = None
            self._copy_failed(e)
        threading.Thread(target=self._drain, name="output " + os.path.basename(path), daemon=True).start()

    def child_end(self):
        return self._write

    def close_child_end(self):
        if self._write is not None:
            os.close(self._write)
            self._write = None

    def _copy_failed(self, e):
        self.copy_error = e.strerror or str(e)
        self.copy_failure = "cannot write the log %s: %s" % (self.path, self.copy_error)
        if self.on_copy_failure is not None:
            self.on_copy_failure(self.copy_failure)

    def _write_copy(self, chunk):
        if self._copy is None:
            return
        view = memoryview(chunk)
        try:
            while view:
                view = view[os.write(self._copy, view):]
        except OSError as e:
            os.close(self._copy)
            self._copy = None
            self._copy_failed(e)

    def _drain(self):
        try:
            while True:
                try:
                    chunk = os.read(self._read, 1 << 16)
                except InterruptedError:
                    continue
                except OSError:
                    break
                if not chunk:
                    break
                with self._lock:
                    self._data += chunk
                    if self.alert is not None:
                        cut = self._data.rfind(b"\n") + 1
                        if cut > self._scanned:
                            fresh = bytes(self._data[self._scanned:cut]).decode(errors="replace")
                            self._scanned = cut
                            self._alerts += [m.group(0) for m in self.alert.finditer(fresh)]
                self._write_copy(chunk)
        finally:
            os.close(self._read)
            if self._copy is not None:
                try:
                    os.close(self._copy)
                except OSError as e:
                    self._copy_failed(e)
                self._copy = None
            self.done.set()

    def alerts(self):
        """The alert lines come since the last call."""
        with self._lock:
            found, self._alerts = self._alerts, []
        return found

    def size(self):
        with self._lock:
            return len(self._data)

    def bytes_from(self, offset, most=1 << 20):
        """At most `most` bytes of the output from `offset` on."""
        with self._lock:
            return bytes(self._data[offset:offset + most])

    def text(self):
        """All the child has written so far."""
        with self._lock:
            if self._text[1] != len(self._data):
                self._text = (self._data.decode(errors="replace"), len(self._data))
            return self._text[0]

    def wait(self, timeout):
        """Whether the output ended (every writer closed it) within `timeout` s."""
        return self.done.wait(timeout)
