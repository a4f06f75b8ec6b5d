"""The 64 channel streams across restarts of the server and of its engine.

The test runs in a network namespace of its own whose ephemeral ports (those
the system hands to a socket bound to port 0) all lie among the server's
fixed ports, 47100 to 47170: any socket of the server left to the system's
choice then lands on a channel's port, or finds none left. Every channel
holds a plug-in and is streamed to all the time; after the start, after each
RestartServer and after each engine switch (a device change), every channel
must answer, and no channel may have failed to bind its port.

Needs root and unshare (as the tests run); skipped otherwise. Nothing here
shares a port with another test.
"""

import ctypes
import os
import select
import socket
import struct
import subprocess
import threading
import time
import unittest

import tovi_client as tc
from tovi_server import ToviServer, can_isolate_instance_lock, server_binary

GAIN = "ToviFixtureGain"
CHANNELS = 64
LIVE_MODE = 5
RESTART = 2
RATE = 44100
# Large blocks keep the return packets few enough for a Python reader.
BLOCK_SIZES = (1024, 512)
ROUNDS = ("restart", "restart", "switch") * 5

SQUEEZED_EPHEMERAL_PORTS = "47100 47170"
# Bound by hand: a port of the system's choosing would be a channel's.
STREAMER_PORT = 40000
SEND_PERIOD_S = 0.02
FRAMES_PER_PACKET = 32
ANSWER_TIMEOUT_S = 20.0
CHANNEL_FIELD = struct.Struct("<I")
CHANNEL_OFFSET = 12

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def enter_squeezed_network():
    """Moves this thread, and so every thread and process it starts from now
    on, into a new network namespace with loopback up and the squeezed
    ephemeral ports. Returns a descriptor of the namespace it left."""
    home = os.open("/proc/self/ns/net", os.O_RDONLY)
    if _libc.unshare(CLONE_NEWNET) != 0:
        os.close(home)
        raise OSError(ctypes.get_errno(), "unshare of the network namespace failed")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as ports:
        ports.write(SQUEEZED_EPHEMERAL_PORTS)
    return home


def leave_squeezed_network(home):
    _libc.setns(home, CLONE_NEWNET)
    os.close(home)


class Streamer:
    """Sends a short packet to every channel's port each period, from one
    socket, and notes when each channel last answered."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind((tc.HOST, STREAMER_PORT))
        self.sock.setblocking(False)
        self.packets = [tc.audio_packet(channel, [(0.25, -0.25)] * FRAMES_PER_PACKET, RATE)
                        for channel in range(1, CHANNELS + 1)]
        self.lock = threading.Lock()
        self.last_answer = {}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        buffer = bytearray(65536)
        next_send = time.monotonic()
        while not self.stopping.is_set():
            if time.monotonic() >= next_send:
                for channel, packet in enumerate(self.packets, start=1):
                    try:
                        self.sock.sendto(packet, (tc.HOST, tc.AUDIO_BASE_PORT + channel))
                    except OSError:
                        pass
                next_send += SEND_PERIOD_S
            select.select([self.sock], [], [], max(0.0, next_send - time.monotonic()))
            self._take_answers(buffer)

    def _take_answers(self, buffer):
        while True:
            try:
                size = self.sock.recv_into(buffer)
            except (BlockingIOError, ConnectionRefusedError):
                return
            if size >= CHANNEL_OFFSET + CHANNEL_FIELD.size:
                channel = CHANNEL_FIELD.unpack_from(buffer, CHANNEL_OFFSET)[0]
                with self.lock:
                    self.last_answer[channel] = time.monotonic()

    def silent_since(self, mark):
        with self.lock:
            return [channel for channel in range(1, CHANNELS + 1) if self.last_answer.get(channel, 0.0) <= mark]

    def close(self):
        self.stopping.set()
        self.thread.join()
        self.sock.close()


@unittest.skipUnless(can_isolate_instance_lock(), "needs root and unshare for a network namespace")
class StreamRestartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home_network = enter_squeezed_network()

    @classmethod
    def tearDownClass(cls):
        leave_squeezed_network(cls.home_network)

    def setUp(self):
        self.server = ToviServer()
        self.gain = tc.write_plugin_list(server_binary(), self.server.home, [GAIN])[0]
        self.server.start()
        self.client = tc.CommandClient("stream-restarts")
        self.streamer = None

    def tearDown(self):
        if self.streamer is not None:
            self.streamer.close()
        self.client.close()
        self.server.cleanup()

    def control(self, action):
        return tc.parse_control_state(self.client.request(
            tc.SERVER_CONTROL, tc.server_control_payload(action), tc.SERVER_CONTROL_STATE))

    def restart(self):
        mark = self.client.mark()
        self.client.send(tc.SERVER_CONTROL, tc.server_control_payload(RESTART))
        self.assertEqual(tc.parse_control_state(self.client.wait_for(tc.SERVER_CONTROL_STATE, after=mark)),
                         tc.ControlState(1, 1, "Server stopped"))
        self.assertTrue(self.client.wait_closed())
        self.client.close()
        self.assertTrue(self.server.wait_listening())
        self.client = tc.CommandClient("stream-restarts")

    def switch_engine(self, block_size):
        mark = self.client.mark()
        self.client.send(tc.SERVER_AUDIO_DEVICE_CHANGE, tc.device_change_payload(RATE, block_size))
        self.assertEqual(tc.parse_audio_info(self.client.wait_for(tc.SERVER_AUDIO_INFO, after=mark)),
                         (RATE, block_size))

    def assert_every_channel_answers(self, when):
        mark = time.monotonic()
        deadline = mark + ANSWER_TIMEOUT_S
        while self.streamer.silent_since(mark) and time.monotonic() < deadline:
            time.sleep(SEND_PERIOD_S)
        silent = self.streamer.silent_since(mark)
        bind_errors = [line for line in self.server.framework_log().splitlines() if "failed to bind" in line]
        self.assertFalse(silent, "channels silent %s: %s; bind errors: %s" % (when, silent, bind_errors))
        self.assertFalse(bind_errors, "bind errors %s: %s" % (when, bind_errors))

    def test_every_channel_binds_and_answers_after_each_restart_and_engine_switch(self):
        # Departures through the restarts must not unload the plug-ins.
        self.assertEqual(self.control(LIVE_MODE), tc.ControlState(LIVE_MODE, 1, "Live mode"))
        for channel in range(1, CHANNELS + 1):
            self.assertEqual(self.client.load_plugin(channel, 0, self.gain).success, 1, channel)

        self.streamer = Streamer()
        self.assert_every_channel_answers("at the start")

        switches = 0
        for number, kind in enumerate(ROUNDS, start=1):
            if kind == "restart":
                self.restart()
            else:
                self.switch_engine(BLOCK_SIZES[switches % len(BLOCK_SIZES)])
                switches += 1
            self.assert_every_channel_answers("after %s %d" % (kind, number))


if __name__ == "__main__":
    unittest.main()
