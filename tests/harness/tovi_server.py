"""Starts the real ToviServer binary for black-box tests and always stops it.

The server runs in its window mode under a private Xvfb (a display of its
own, on a free, high display number, with no window manager), with a temporary
HOME holding a Documents folder, so that no test touches the real home.
Readiness is seen in /proc (a socket of the server process listening on TCP
47200), never by connecting: a connection that closes can unload plug-ins.

Every process started here is stopped by stop() or on leaving the with
block (SIGINT, then SIGKILL after a bounded wait), and by an exit hook as a
last resort, so that none outlives its test.

The single-instance lock of the window mode is a file under /var/tmp that
every server on the machine shares, other people's test runs included. Run
as root (as the tests are), each server gets a private /var/tmp: a folder of
its run, bound over /var/tmp in a mount namespace of its own, which servers
meant to meet (the single-instance test) share. Without root the servers use
the real /var/tmp and a start waits while another server holds the lock.

Tests that start a server bind the fixed ports: register them with PORTS.
"""

import atexit
import ctypes
import errno
import fcntl
import glob
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time

COMMAND_PORT = 47200
CONTROL_PORT = 47400
AUDIO_PORT_BASE = 47100

LISTEN_TIMEOUT_S = 60.0
STOP_TIMEOUT_S = 30.0
KILL_TIMEOUT_S = 10.0
DISPLAY_TIMEOUT_S = 15.0
POLL_INTERVAL_S = 0.05
# A display number no X server uses. A windowless run sets DISPLAY to it:
# without DISPLAY, JUCE connects to ":0.0", which may be another run's Xvfb.
NO_DISPLAY = ":65000"

# The lock JUCE takes for the single-instance rule, keyed by the application
# name, in /var/tmp whatever HOME is.
INSTANCE_LOCK_PATH = os.path.join("/var/tmp" if os.path.isdir("/var/tmp") else "/tmp",
                                  "juceAppLock_Tovi Server")
INSTANCE_LOCK_WAIT_S = 180.0
# A start refused because someone else's server held the lock is tried again.
REFUSED_START_RETRIES = 5

_live_processes = []

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _end_with_this_process():
    """Runs in the child before exec: the child gets SIGTERM when the test
    process dies, even by SIGKILL, so that no server or display outlives it."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _stop_process(process, first_signal=signal.SIGINT, timeout=STOP_TIMEOUT_S):
    """Signals the process, waits, kills it if needed; returns its return code."""
    if process.poll() is None:
        try:
            process.send_signal(first_signal)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=KILL_TIMEOUT_S)
    if process in _live_processes:
        _live_processes.remove(process)
    return process.returncode


@atexit.register
def _kill_leftovers():
    for process in list(_live_processes):
        _stop_process(process, signal.SIGKILL, KILL_TIMEOUT_S)


def server_binary():
    build_dir = os.environ["TOVI_BUILD_DIR"]
    matches = sorted(glob.glob(os.path.join(build_dir, "app", "ToviServer_artefacts", "**", "ToviServer"),
                               recursive=True))
    if not matches:
        raise RuntimeError("ToviServer is not built under " + build_dir)
    return matches[0]


def instance_lock_is_free():
    """Whether no process holds the single-instance lock right now."""
    try:
        fd = os.open(INSTANCE_LOCK_PATH, os.O_RDWR)
    except FileNotFoundError:
        return True
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        if error.errno in (errno.EACCES, errno.EAGAIN):
            return False
        raise
    finally:
        # Closing the descriptor drops the probe's own lock.
        os.close(fd)
    return True


def wait_for_instance_lock(timeout=INSTANCE_LOCK_WAIT_S):
    deadline = time.monotonic() + timeout
    while not instance_lock_is_free():
        if time.monotonic() > deadline:
            raise TimeoutError("another ToviServer holds " + INSTANCE_LOCK_PATH)
        time.sleep(0.2)


def can_isolate_instance_lock():
    """Whether servers can be given a private /var/tmp (root, and unshare at hand)."""
    return os.geteuid() == 0 and shutil.which("unshare") is not None and os.path.isdir("/var/tmp")


# Run by unshare in the server's new mount namespace: binds the run's folder
# over /var/tmp, then becomes the server (same process id).
_PRIVATE_VAR_TMP = 'mount --bind "$0" /var/tmp && exec "$@"'


def listening_inodes(port, tables=("/proc/net/tcp", "/proc/net/tcp6"), state="0A"):
    """Socket inodes in the given state (TCP listening by default) on the
    local port, IPv4 and IPv6, in this network namespace."""
    inodes = set()
    for table in tables:
        try:
            with open(table) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    local_port = int(fields[1].rsplit(":", 1)[1], 16)
                    if local_port == port and fields[3] == state:
                        inodes.add(fields[9])
        except FileNotFoundError:
            continue
    return inodes


def process_socket_inodes(pid):
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fd_dir)
    except (FileNotFoundError, PermissionError):
        return inodes
    for name in names:
        try:
            target = os.readlink(os.path.join(fd_dir, name))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


class VirtualDisplay:
    """A private Xvfb without a window manager, on a free display number.

    The number is drawn from a high range: JUCE connects a process that has
    no DISPLAY to ":0.0", and a test process elsewhere on the machine would
    die with this display when it goes away.
    """

    FIRST_NUMBER = 100
    LAST_NUMBER = 30000
    ATTEMPTS = 20

    def __init__(self):
        self.process = None
        self.name = None

    def start(self):
        for _ in range(self.ATTEMPTS):
            number = random.randint(self.FIRST_NUMBER, self.LAST_NUMBER)
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            self.process = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                preexec_fn=_end_with_this_process, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _live_processes.append(self.process)
            if self._wait_for_socket("/tmp/.X11-unix/X%d" % number):
                self.name = ":%d" % number
                return self
            self.stop()
        raise RuntimeError("no free display for Xvfb")

    def _wait_for_socket(self, path):
        """True once the display's socket exists; False if Xvfb ends (the number was taken) or time runs out."""
        deadline = time.monotonic() + DISPLAY_TIMEOUT_S
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if os.path.exists(path):
                return True
            time.sleep(POLL_INTERVAL_S)
        return False

    def stop(self):
        if self.process is not None:
            _stop_process(self.process, signal.SIGTERM, KILL_TIMEOUT_S)
            self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class ToviServer:
    """One run of the server binary.

    args: extra command-line arguments. env: variables added to (or, with the
    value None, removed from) the environment. home: an existing HOME to use
    (one under the run's temporary folder when not given). display: a VirtualDisplay
    to share (one of its own otherwise). instance_lock_of: another ToviServer
    whose single-instance lock this one meets (each has its own otherwise).
    network_setup: shell commands that build the server's own network
    namespace (loopback up, nothing else, before they run); it needs what the
    private /var/tmp needs (root and unshare). The server's sockets are then
    not seen from the test's namespace: wait for its log, not with start().
    """

    def __init__(self, args=(), env=None, home=None, display=None, instance_lock_of=None, network_setup=None):
        self.args = list(args)
        self.extra_env = dict(env or {})
        self._work_dir = tempfile.mkdtemp(prefix="tovi-server-")
        self.home = home or os.path.join(self._work_dir, "home")
        os.makedirs(os.path.join(self.home, "Documents"), exist_ok=True)
        self._display = display
        self._owns_display = display is None
        self.isolated = can_isolate_instance_lock()
        if network_setup is not None and not self.isolated:
            raise RuntimeError("a network namespace of its own needs root and unshare")
        self.network_setup = network_setup
        if instance_lock_of is not None:
            self.var_tmp = instance_lock_of.var_tmp
        else:
            self.var_tmp = os.path.join(self._work_dir, "var-tmp")
            os.makedirs(self.var_tmp)
        self.process = None
        self.returncode = None
        self.stdout_path = os.path.join(self._work_dir, "stdout.txt")
        self.stderr_path = os.path.join(self._work_dir, "stderr.txt")

    # Files of the run -------------------------------------------------------

    @property
    def display_name(self):
        """The X display the server's window is on (once launched)."""
        return self._display.name

    @property
    def documents(self):
        return os.path.join(self.home, "Documents")

    def document_path(self, *parts):
        return os.path.join(self.documents, *parts)

    def read_document(self, *parts):
        """The UTF-8 text of a file in Documents; empty when it does not exist."""
        try:
            with open(self.document_path(*parts), encoding="utf-8", errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def debug_log(self):
        return self.read_document("ToviServer_debug.log")

    def framework_log(self):
        return self.read_document("ToviServer_juce.log")

    def stdout(self):
        return self._read(self.stdout_path)

    def stderr(self):
        return self._read(self.stderr_path)

    @staticmethod
    def _read(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    # Running ----------------------------------------------------------------

    def environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith("TOVI_SAT_") and not key.startswith("XDG_")}
        env["HOME"] = self.home
        env["DISPLAY"] = self._display.name
        for key, value in self.extra_env.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def command(self):
        command = [server_binary()] + self.args
        if self.isolated:
            namespaces = ["--mount", "--propagation", "private"]
            script = _PRIVATE_VAR_TMP
            if self.network_setup is not None:
                namespaces.append("--net")
                script = "ip link set lo up && %s && %s" % (self.network_setup, script)
            command = ["unshare"] + namespaces + ["--", "sh", "-c", script, self.var_tmp] + command
        return command

    def launch(self, wait_for_lock=True):
        """Starts the process and returns at once. wait_for_lock: without a
        private /var/tmp, first wait until no other server holds the lock."""
        if self._display is None:
            self._display = VirtualDisplay().start()
        if wait_for_lock and not self.isolated:
            wait_for_instance_lock()
        with open(self.stdout_path, "wb") as stdout, open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(self.command(), cwd=self.home, env=self.environment(),
                                            preexec_fn=_end_with_this_process,
                                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        _live_processes.append(self.process)
        self.returncode = None
        return self

    def start(self, timeout=LISTEN_TIMEOUT_S):
        """Starts the server and waits until it listens on port 47200.

        Without a private /var/tmp, a start that someone else's server
        refused (it held the single-instance lock and this one ended at once
        with status 0) is tried again.
        """
        for _ in range(REFUSED_START_RETRIES):
            self.launch()
            if self.wait_listening(timeout):
                return self
            if self.isolated or self.wait_exit(0) != 0 or instance_lock_is_free():
                break
        output = self.stderr()[-4000:]
        self.stop()
        raise RuntimeError("ToviServer did not listen on %d (status %s)\n%s"
                           % (COMMAND_PORT, self.returncode, output))

    def is_listening(self):
        if self.process is None or self.process.poll() is not None:
            return False
        return bool(listening_inodes(COMMAND_PORT) & process_socket_inodes(self.process.pid))

    def has_udp_port(self, port):
        """Whether the process has a UDP socket bound to the port."""
        if self.process is None or self.process.poll() is not None:
            return False
        bound = listening_inodes(port, ("/proc/net/udp", "/proc/net/udp6"), "07")
        return bool(bound & process_socket_inodes(self.process.pid))

    def wait_listening(self, timeout=LISTEN_TIMEOUT_S):
        """True once the process listens on 47200; False if it ends or time runs out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.is_listening():
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(POLL_INTERVAL_S)
        return False

    def wait_for(self, condition, timeout):
        """Polls condition() until it is true (returns True) or time runs out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(POLL_INTERVAL_S)
        return bool(condition())

    def wait_exit(self, timeout):
        """The return code once the process has ended; None if it still runs."""
        try:
            self.returncode = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        if self.process in _live_processes:
            _live_processes.remove(self.process)
        return self.returncode

    def is_running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self, first_signal=signal.SIGINT, timeout=STOP_TIMEOUT_S):
        """Stops the server (first_signal, then SIGKILL) and its display; returns the return code."""
        if self.process is not None:
            self.returncode = _stop_process(self.process, first_signal, timeout)
        if self._owns_display and self._display is not None:
            self._display.stop()
            self._display = None
        return self.returncode

    def cleanup(self):
        """Stops everything and removes the temporary files."""
        self.stop()
        shutil.rmtree(self._work_dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
