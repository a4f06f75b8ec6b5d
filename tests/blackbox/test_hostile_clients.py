"""The real server against broken and hostile clients on 127.0.0.1: texts
that are not UTF-8, clients that never read, connections that announce
large payloads and send nothing, more connections than the cap, accepts
that fail for lack of descriptors, replies prepared for a connection that
has gone, and a flood of control datagrams."""

import os
import socket
import statistics
import struct
import subprocess
import threading
import time
import unittest

import tovi_client as tc
from tovi_server import ToviServer, CONTROL_PORT

HEADER = struct.Struct("<IIHHII")
PLUGIN_LIST_REQUEST = 0x0710
STUCK_READERS = (32, 63)
STUCK_LIST_REQUESTS = 4
STUCK_INFO_REQUESTS = 2500
WATCH_S = 6.0
MIN_STATE_GAPS = 5
STATE_PERIOD_S = 0.5
STATE_TOLERANCE_S = 0.1
HELLO_ANSWER_S = 0.1
WORKER_LOAD_PERIOD_S = 1.0
WORKER_LOAD_TOLERANCE_S = 0.5
# Waiting for a stuck socket would take the server's stall limit.
WORST_DELAY_S = 2.0
IDLE_CONNECTIONS = 200
ANNOUNCED_BYTES = 4 * 1024 * 1024
MEMORY_GROWTH_LIMIT_KB = 50 * 1024
CONNECTION_CAP = 64
HELLO_DEADLINE_S = 10.0
SWEEP_SLACK_S = 4.0
REFUSED_WITHIN_S = 2.0
BACKOFF_WATCH_S = 2.0
MAX_WAITING_CONNECTIONS = 40
BACKOFF_CPU_LIMIT_S = 0.5
DEFERRED_ROUNDS = 20
DEFERRED_REQUESTS = 40
FLOOD_DATAGRAMS = 4000
LOG_WAIT_S = 5.0
# The dropped clients' replies come from the message thread, one task per
# request: slow under the sanitizers.
DROP_WAIT_S = 90.0


def raw_connection(receive_buffer=0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(tc.CONNECT_TIMEOUT_S)
    sock.connect((tc.HOST, tc.COMMAND_PORT))
    return sock


def read_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed by the server")
        data += chunk
    return bytes(data)


def read_frame(sock):
    _, _, command, _, size, _ = HEADER.unpack(read_exactly(sock, HEADER.size))
    return command, read_exactly(sock, size)


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def thread_cpu_s(pid, name):
    """User and system time of the process's thread with the given name."""
    ticks = os.sysconf("SC_CLK_TCK")
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        with open(base + "comm") as comm:
            if comm.read().strip() != name:
                continue
        with open(base + "stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / ticks
    raise RuntimeError("no thread " + name)


def close_all(sockets):
    for sock in sockets:
        sock.close()


class HostileClientsTest(unittest.TestCase):
    def setUp(self):
        self.server = ToviServer()
        self.server.start()

    def tearDown(self):
        self.server.cleanup()

    def restart_server(self):
        self.server.cleanup()
        self.server = ToviServer()
        self.server.start()

    def assert_serves_a_new_client(self):
        self.assertTrue(self.server.is_running())
        with tc.CommandClient("after") as client:
            client.barrier()

    def log_lines(self, fragment):
        return [line for line in self.server.debug_log().splitlines() if fragment in line]

    def test_hello_names_that_are_not_utf8_are_read_and_answered(self):
        header = bytes.fromhex("49564f54 02000000 0100 0000 50000000 00000000")
        names = [b"\x80" + b"A" * 62 + bytes(17), b"\xc0\x80" + b"A" * 61 + bytes(17)]
        for name in names:
            with self.subTest(name=name[:2].hex()):
                sock = raw_connection()
                try:
                    sock.sendall(header + name)
                    self.assertEqual(read_frame(sock)[0], tc.HELLO_ACK)
                    self.assertEqual(read_frame(sock)[0], tc.SESSION_INFO)
                finally:
                    sock.close()
                self.assert_serves_a_new_client()

    def test_stuck_readers_hold_up_nobody_else(self):
        # The healthy client greets after the stuck ones, so that they come
        # first in every broadcast; with 63 of them it takes the last place
        # under the connection cap, and no probe fits beside it.
        for index, readers in enumerate(STUCK_READERS):
            with self.subTest(readers=readers):
                if index > 0:
                    self.restart_server()
                self.check_stuck_readers(readers, probe_hellos=readers + 2 <= CONNECTION_CAP)

    def check_stuck_readers(self, readers, probe_hellos):
        stuck = []
        good = None
        try:
            for index in range(readers):
                sock = raw_connection(receive_buffer=4096)
                sock.sendall(tc.frame(tc.HELLO, tc.hello_payload("stuck %d" % index)))
                # Replies far beyond the backlog limit, from the client's own
                # handler thread (the plug-in list) and from the message
                # thread (the audio information).
                sock.sendall(tc.frame(PLUGIN_LIST_REQUEST) * STUCK_LIST_REQUESTS
                             + tc.frame(tc.SERVER_AUDIO_INFO_REQUEST) * STUCK_INFO_REQUESTS)
                stuck.append(sock)

            good = tc.CommandClient("good")
            greeted = good._frames[tc.HELLO_ACK][0][0]  # when its HelloAck came
            deadline = greeted + WATCH_S
            hello_times = []
            while probe_hellos and time.monotonic() < deadline:
                fresh = raw_connection()
                started = time.monotonic()
                fresh.sendall(tc.frame(tc.HELLO, tc.hello_payload("fresh")))
                self.assertEqual(read_frame(fresh)[0], tc.HELLO_ACK)
                hello_times.append(time.monotonic() - started)
                fresh.close()
                time.sleep(0.2)
            time.sleep(max(0.0, deadline - time.monotonic()))

            # Every gap counts, from the greeting to the end of the watch:
            # the first state may come at once, none may come late.
            gaps = arrival_gaps(good, tc.MIXER_STATE, greeted, deadline)
            self.assertGreaterEqual(len(gaps), MIN_STATE_GAPS)
            self.assertLess(max(gaps), STATE_PERIOD_S + STATE_TOLERANCE_S, gaps)
            self.assertGreater(min(gaps[1:-1]), STATE_PERIOD_S - STATE_TOLERANCE_S, gaps)
            # The worker load comes from the message thread's timer, which
            # keeps a looser time, but it may not stop either.
            load_gaps = arrival_gaps(good, tc.WORKER_LOAD, greeted, deadline)
            self.assertLess(max(load_gaps), WORKER_LOAD_PERIOD_S + WORKER_LOAD_TOLERANCE_S, load_gaps)
            if probe_hellos:
                # The typical answer time holds; the worst one only shows
                # that nothing waited for a stuck socket, since the flood of
                # requests and this shared machine may hold up one answer.
                self.assertLess(statistics.median(hello_times), HELLO_ANSWER_S, hello_times)
                self.assertLess(max(hello_times), WORST_DELAY_S, hello_times)
            self.assertTrue(self.server.wait_for(lambda: self.log_lines("dropped: "), DROP_WAIT_S))
        finally:
            close_all(stuck)
            if good is not None:
                good.close()
        self.assert_serves_a_new_client()

    def test_idle_connections_announcing_large_payloads_are_capped_and_closed(self):
        with tc.CommandClient("baseline") as client:
            client.next_mixer_state()
        before_kb = resident_kb(self.server.process.pid)

        announced = tc.frame(tc.HELLO)[:12] + struct.pack("<II", ANNOUNCED_BYTES, 0)
        sockets = []
        try:
            for _ in range(IDLE_CONNECTIONS):
                sock = raw_connection()
                sock.sendall(announced)
                sockets.append(sock)
            opened = time.monotonic()

            closed = wait_for_closes(sockets, opened + REFUSED_WITHIN_S)
            self.assertEqual(len(closed), IDLE_CONNECTIONS - CONNECTION_CAP)
            self.assertTrue(self.log_lines("refused: %d connections open" % CONNECTION_CAP))
            self.assertLess(resident_kb(self.server.process.pid) - before_kb, MEMORY_GROWTH_LIMIT_KB)

            closed = wait_for_closes(sockets, opened + HELLO_DEADLINE_S + SWEEP_SLACK_S)
            self.assertEqual(len(closed), IDLE_CONNECTIONS)
            self.assertGreater(time.monotonic() - opened, HELLO_DEADLINE_S)
            self.assertTrue(self.log_lines("closed: no Hello within 10000 ms"))
        finally:
            close_all(sockets)
        self.assert_serves_a_new_client()

    def test_accepts_back_off_and_log_once_when_descriptors_run_out(self):
        # The engine opens its sockets after the listener: count once it has.
        self.assertTrue(self.server.wait_for(lambda: self.server.has_udp_port(CONTROL_PORT), LOG_WAIT_S))
        pid = self.server.process.pid
        soft, hard = subprocess.check_output(
            ["prlimit", "--pid", str(pid), "--nofile", "--output", "SOFT,HARD", "--noheadings", "--raw"],
            text=True).split()
        open_now = len(os.listdir("/proc/%d/fd" % pid))
        subprocess.check_call(["prlimit", "--pid", str(pid), "--nofile=%d:%s" % (open_now + 2, hard)])
        sockets = []
        try:
            # Connections until the server runs out of descriptors: a few
            # more than it has left, whatever it opened meanwhile.
            for index in range(MAX_WAITING_CONNECTIONS):
                sock = raw_connection()
                sock.sendall(tc.frame(tc.HELLO, tc.hello_payload("waiting %d" % index)))
                sockets.append(sock)
                if self.server.wait_for(lambda: self.log_lines("accept failed (Too many open files)"), 0.5):
                    break
            self.assertTrue(self.log_lines("accept failed (Too many open files)"))
            spent = thread_cpu_s(pid, "ToviCommandServ")
            time.sleep(BACKOFF_WATCH_S)
            self.assertLess(thread_cpu_s(pid, "ToviCommandServ") - spent, BACKOFF_CPU_LIMIT_S)
        finally:
            subprocess.check_call(["prlimit", "--pid", str(pid), "--nofile=%s:%s" % (soft, hard)])

        try:
            for sock in sockets:
                self.assertEqual(read_frame(sock)[0], tc.HELLO_ACK)
        finally:
            close_all(sockets)
        self.assertEqual(len(self.log_lines("accept failed")), 1)
        self.assertTrue(self.server.wait_for(lambda: self.log_lines("accepting again after"), LOG_WAIT_S))
        self.assert_serves_a_new_client()

    def test_a_reply_prepared_for_a_gone_connection_never_reaches_a_later_one(self):
        for round_ in range(DEFERRED_ROUNDS):
            asker = raw_connection()
            asker.sendall(tc.frame(tc.HELLO, tc.hello_payload("asker")))
            self.assertEqual(read_frame(asker)[0], tc.HELLO_ACK)
            asker.sendall(tc.frame(tc.SERVER_AUDIO_INFO_REQUEST) * DEFERRED_REQUESTS)
            asker.close()

            later = raw_connection()
            try:
                later.settimeout(STATE_PERIOD_S)
                with self.assertRaises(socket.timeout, msg="round %d" % round_):
                    later.recv(65536)
            finally:
                later.close()
        self.assert_serves_a_new_client()

    def test_a_flood_of_control_datagrams_writes_a_bounded_log(self):
        self.assertTrue(self.server.wait_for(lambda: self.server.has_udp_port(CONTROL_PORT), LOG_WAIT_S))
        strip_set = b"7" + bytes(3) + struct.pack("<IfffBBBB", 1, 0.0, 0.0, 0.0, 0, 0, 0, 0)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            udp.settimeout(STATE_PERIOD_S)
            started = time.monotonic()
            for _ in range(FLOOD_DATAGRAMS):
                udp.sendto(strip_set, (tc.HOST, CONTROL_PORT))
            self.assertTrue(self.control_socket_answers(udp))
            flood_s = time.monotonic() - started

            lines = self.log_lines("[satcontrol-rx]")
            self.assertGreaterEqual(len(lines), 1)
            self.assertLessEqual(len(lines), flood_s + 2)

            time.sleep(1.1)
            udp.sendto(strip_set, (tc.HOST, CONTROL_PORT))
            self.assertTrue(self.server.wait_for(
                lambda: any("[COALESCED x" in line for line in self.log_lines("[satcontrol-rx]")), LOG_WAIT_S))
        finally:
            udp.close()

    @staticmethod
    def control_socket_answers(udp):
        """Asks for statistics until they come: every datagram sent before
        has then been handled."""
        deadline = time.monotonic() + LOG_WAIT_S
        while time.monotonic() < deadline:
            udp.sendto(b"3", (tc.HOST, CONTROL_PORT))
            try:
                while True:
                    if udp.recv(65536)[:1] == b"4":
                        return True
            except socket.timeout:
                continue
        return False


def arrival_gaps(client, command, start, end):
    """The gaps between the frames of one command that the client received
    from start to end, including those from start to the first and from the
    last to end."""
    times = [start] + [when for (when, _) in client._frames[command] if start < when <= end] + [end]
    return [b - a for a, b in zip(times, times[1:])]


def wait_for_closes(sockets, deadline):
    """The sockets that the server has closed by the deadline (those already
    closed count at once)."""
    for sock in sockets:
        sock.setblocking(False)
    closed = []
    while True:
        closed = [sock for sock in sockets if is_closed(sock)]
        if len(closed) == len(sockets) or time.monotonic() >= deadline:
            return closed
        time.sleep(0.05)


def is_closed(sock):
    try:
        return sock.recv(65536) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


if __name__ == "__main__":
    unittest.main()
