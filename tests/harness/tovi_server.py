"""Starts the real ToviServer binary for black-box tests and always stops it.

The server runs in its window mode under a private Xvfb (a display of its
own, on a free display number, with no window manager), with a temporary
HOME holding a Documents folder, so that no test touches the real home.
Readiness is seen in /proc (a socket of the server process listening on TCP
47200), never by connecting: a connection that closes can unload plug-ins.

Every process started here is stopped by stop() or on leaving the with
block (SIGINT, then SIGKILL after a bounded wait), and by an exit hook as a
last resort, so that none outlives its test.

Tests that start a server bind the fixed ports and take the single-instance
lock: register them with PORTS.
"""

import atexit
import errno
import fcntl
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

COMMAND_PORT = 47200

LISTEN_TIMEOUT_S = 60.0
STOP_TIMEOUT_S = 30.0
KILL_TIMEOUT_S = 10.0
DISPLAY_TIMEOUT_S = 15.0
POLL_INTERVAL_S = 0.05

# The lock JUCE takes for the single-instance rule, keyed by the application
# name. It lives in /var/tmp whatever HOME is, so it is shared with every
# other server on the machine, including other people's test runs.
INSTANCE_LOCK_PATH = os.path.join("/var/tmp" if os.path.isdir("/var/tmp") else "/tmp",
                                  "juceAppLock_Tovi Server")
INSTANCE_LOCK_WAIT_S = 180.0
# A start refused because someone else's server held the lock is tried again.
REFUSED_START_RETRIES = 5

_live_processes = []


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


def listening_inodes(port):
    """Socket inodes listening on the TCP port (IPv4 and IPv6) in this network namespace."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    local_port = int(fields[1].rsplit(":", 1)[1], 16)
                    if local_port == port and fields[3] == "0A":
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
    """A private Xvfb on a free display number, without a window manager."""

    def __init__(self):
        self.process = None
        self.name = None

    def start(self):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _live_processes.append(self.process)
            os.close(write_end)
            write_end = None
            number = self._read_display_number(read_end)
        finally:
            if write_end is not None:
                os.close(write_end)
            os.close(read_end)
        self.name = ":" + number
        return self

    def _read_display_number(self, read_end):
        deadline = time.monotonic() + DISPLAY_TIMEOUT_S
        text = b""
        while not text.endswith(b"\n"):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                self.stop()
                raise RuntimeError("Xvfb did not report its display")
            text += chunk
        return text.decode().strip()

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
    to share (one of its own otherwise).
    """

    def __init__(self, args=(), env=None, home=None, display=None):
        self.args = list(args)
        self.extra_env = dict(env or {})
        self._work_dir = tempfile.mkdtemp(prefix="tovi-server-")
        self.home = home or os.path.join(self._work_dir, "home")
        os.makedirs(os.path.join(self.home, "Documents"), exist_ok=True)
        self._display = display
        self._owns_display = display is None
        self.process = None
        self.returncode = None
        self.stdout_path = os.path.join(self._work_dir, "stdout.txt")
        self.stderr_path = os.path.join(self._work_dir, "stderr.txt")

    # Files of the run -------------------------------------------------------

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

    def launch(self, wait_for_lock=True):
        """Starts the process and returns at once."""
        if self._display is None:
            self._display = VirtualDisplay().start()
        if wait_for_lock:
            wait_for_instance_lock()
        with open(self.stdout_path, "wb") as stdout, open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen([server_binary()] + self.args, cwd=self.home, env=self.environment(),
                                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        _live_processes.append(self.process)
        self.returncode = None
        return self

    def start(self, timeout=LISTEN_TIMEOUT_S):
        """Starts the server and waits until it listens on port 47200.

        A start that someone else's server refused (it held the
        single-instance lock and this one ended at once with status 0) is
        tried again.
        """
        for _ in range(REFUSED_START_RETRIES):
            self.launch()
            if self.wait_listening(timeout):
                return self
            if self.wait_exit(0) != 0 or instance_lock_is_free():
                break
        output = self.stderr()[-4000:]
        self.stop()
        raise RuntimeError("ToviServer did not listen on %d (status %s)\n%s"
                           % (COMMAND_PORT, self.returncode, output))

    def is_listening(self):
        if self.process is None or self.process.poll() is not None:
            return False
        return bool(listening_inodes(COMMAND_PORT) & process_socket_inodes(self.process.pid))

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
