"""The command server in a process of its own (tests/host), spoken to over
raw sockets with byte layouts written out here."""

import os
import queue
import socket
import struct
import subprocess
import threading
import time
import unittest

PORT = 47200
MAGIC = 0x544F5649
HOST_START_TIMEOUT_S = 10
READ_TIMEOUT_S = 5
STOP_TIMEOUT_S = 15
STATE_INTERVAL_S = 0.5
HOST = os.path.join(os.environ.get("TOVI_BUILD_DIR", "build"), "tests", "host", "tovi_command_server_host")


def frame(command, payload=b""):
    return struct.pack("<IIHHII", MAGIC, 2, command, 0, len(payload), 0) + payload


def hello(name):
    return frame(0x0001, name.encode().ljust(64, b"\0") + bytes(16)
                 + struct.pack("<III", 1, 0, 40) + bytes(20))


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed by the server")
        data += chunk
    return data


def read_frame(sock):
    header = read_exactly(sock, 20)
    command = struct.unpack_from("<H", header, 8)[0]
    size = struct.unpack_from("<I", header, 12)[0]
    return header, command, read_exactly(sock, size)


def connect():
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=READ_TIMEOUT_S)
    sock.settimeout(READ_TIMEOUT_S)
    return sock


class CommandServerHostTest(unittest.TestCase):
    def setUp(self):
        self.host = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read_lines, daemon=True)
        self.reader.start()
        self.assertEqual(self._next_line(HOST_START_TIMEOUT_S), "READY")

    def tearDown(self):
        if self.host.poll() is None:
            self.host.stdin.close()
            try:
                self.host.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.host.kill()
                self.host.wait()
                self.fail("the host did not stop")
        self.reader.join(STOP_TIMEOUT_S)
        self.host.stdout.close()
        self.assertEqual(self.host.returncode, 0)

    def _read_lines(self):
        for line in self.host.stdout:
            self.lines.put(line.rstrip("\n"))

    def _next_line(self, timeout_s=READ_TIMEOUT_S):
        return self.lines.get(timeout=timeout_s)

    def _wait_for_lines(self, wanted, timeout_s=READ_TIMEOUT_S):
        deadline = time.monotonic() + timeout_s
        missing = list(wanted)
        while missing:
            line = self._next_line(max(0.01, deadline - time.monotonic()))
            if line in missing:
                missing.remove(line)

    def test_hello_gets_hello_ack_then_session_info(self):
        with connect() as sock:
            sock.sendall(hello("Console A"))
            self.assertEqual(read_frame(sock), (
                bytes.fromhex("49564f54 02000000 0200 0000 00000000 00000000"), 0x0002, b""))

            header, command, payload = read_frame(sock)
            self.assertEqual(header, bytes.fromhex("49564f54 02000000 0104 0000 74000000 00000000"))
            self.assertEqual(command, 0x0401)
            # 48000 Hz, 96 frames, load 0.5, 2.0 ms
            expected = (bytes.fromhex("00000000 80bb0000 60000000 0000003f 00000040")
                        + b"tovi-host".ljust(64, b"\0")
                        + bytes.fromhex("01000000 00000000 28000000") + bytes(20))
            self.assertEqual(payload, expected)
            self.assertEqual(self._next_line(), "CONNECTED Console A")

    def test_clients_that_reset_their_connections_leave_the_server_alive(self):
        clients = []
        for number in range(5):
            sock = connect()
            sock.sendall(hello("Reset %d" % number))
            read_frame(sock)
            read_frame(sock)
            clients.append(sock)

        # Each reset lands while the server writes a 3.6 MB plug-in list to
        # that client, and the mixer state follows every half second.
        for sock in clients:
            sock.sendall(frame(0x0710))
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()

        self._wait_for_lines(["DISCONNECTED Reset %d" % number for number in range(5)])
        time.sleep(3 * STATE_INTERVAL_S)
        self.assertIsNone(self.host.poll())

        with connect() as sock:
            sock.sendall(hello("After"))
            self.assertEqual(read_frame(sock)[1], 0x0002)
            self.assertEqual(read_frame(sock)[1], 0x0401)
            sock.sendall(frame(0x0004))
            self.assertEqual(read_frame(sock)[1:], (0x0005, b""))


if __name__ == "__main__":
    unittest.main()
