"""Client sessions against the real server: the session information, the
rule that empties every strip when a client leaves in rehearsal mode (and
not in live mode), and channel monitoring over the command connection."""

import socket
import struct
import time
import unittest

import tovi_client as tc
from tovi_server import ToviServer, server_binary

GAIN = "ToviFixtureGain"
SYNC_CLIENT = "Dizirevo-Zazo sync"
LIVE_MODE = 5
REHEARSAL_MODE = 6
ENGINE_BLOCK = 512
MONITOR_FRAMES = 1024
STREAM_S = 2.0


def expected_server_name():
    name = socket.gethostname()
    cut = name.lower().rfind(".local")
    return name if cut < 0 else name[:cut]


class SessionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ToviServer()
        cls.gain = tc.write_plugin_list(server_binary(), cls.server.home, [GAIN])[0]
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def setUp(self):
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.close()
        # Leave the next test in rehearsal mode with every strip empty.
        with tc.CommandClient("cleanup") as client:
            client.request(tc.SERVER_CONTROL, tc.server_control_payload(REHEARSAL_MODE), tc.SERVER_CONTROL_STATE)

    def connect(self, name):
        client = tc.CommandClient(name)
        self.clients.append(client)
        return client

    def leave(self, client, goodbye=False):
        self.clients.remove(client)
        client.close(goodbye)

    def slot_after_departure(self, observer, channel, slot):
        return tc.mixer_slot(observer.next_mixer_state(), channel, slot)

    def test_session_information(self):
        client = self.connect("session-info")
        for payload in (client.session_info, client.request(tc.SESSION_INFO_REQUEST, b"", tc.SESSION_INFO),
                        client.request(0x0102, b"", tc.SESSION_INFO)):
            self.assertEqual(len(payload), 116)
            self.assertEqual(payload[0:20], bytes.fromhex("00000000 44ac0000 00020000") + payload[12:16]
                             + bytes.fromhex("78c23941"))
            self.assertEqual(payload[20:84], tc.text_field(expected_server_name().encode()[:63], 64))
            self.assertEqual(payload[84:116], struct.pack("<III", 1, 0, 40) + bytes(20))

    def test_a_departure_in_rehearsal_mode_empties_every_strip_and_keeps_the_names(self):
        a = self.connect("client A")
        b = self.connect("client B")
        self.assertEqual(a.load_plugin(2, 1, self.gain).success, 1)
        self.assertEqual(a.load_plugin(64, 7, self.gain).success, 1)
        self.assertEqual(tc.mixer_slot(b.next_mixer_state(), 2, 1), b"\x00\x00\x00\x00" + tc.text_field(GAIN, 64))

        self.leave(a, goodbye=True)

        state = b.next_mixer_state()
        self.assertEqual(tc.mixer_slot(state, 2, 1), b"\x02\x00\x00\x00" + tc.text_field(GAIN, 64))
        self.assertEqual(tc.mixer_slot(state, 64, 7), b"\x02\x00\x00\x00" + tc.text_field(GAIN, 64))
        self.assertEqual(struct.unpack_from("<I", state, 28)[0], 0, "no strip holds a plug-in")

    def test_a_sync_client_leaving_empties_the_strips_too(self):
        a = self.connect("client A")
        sync = self.connect(SYNC_CLIENT)
        self.assertEqual(a.load_plugin(9, 0, self.gain).success, 1)

        self.leave(sync)

        self.assertEqual(self.slot_after_departure(a, 9, 0)[0], 2)

    def test_nothing_is_unloaded_in_live_mode_until_rehearsal_mode_returns(self):
        a = self.connect("client A")
        b = self.connect("client B")
        c = self.connect("client C")
        self.assertEqual(tc.parse_control_state(
            a.request(tc.SERVER_CONTROL, tc.server_control_payload(LIVE_MODE), tc.SERVER_CONTROL_STATE)),
            tc.ControlState(LIVE_MODE, 1, "Live mode"))
        self.assertEqual(a.load_plugin(11, 3, self.gain).success, 1)

        self.leave(a)
        self.leave(b)
        self.assertEqual(self.slot_after_departure(c, 11, 3), b"\x00\x00\x00\x00" + tc.text_field(GAIN, 64))

        self.assertEqual(tc.parse_control_state(
            c.request(tc.SERVER_CONTROL, tc.server_control_payload(REHEARSAL_MODE), tc.SERVER_CONTROL_STATE)),
            tc.ControlState(REHEARSAL_MODE, 1, "Rehearsal mode"))
        d = self.connect("client D")
        self.leave(d)
        self.assertEqual(self.slot_after_departure(c, 11, 3)[0], 2)

    def test_monitoring_a_channel_over_the_command_connection(self):
        client = self.connect("monitor")
        self.assertEqual(client.load_plugin(1, 0, self.gain).success, 1)

        with tc.AudioPeer(1) as peer:
            client.send(tc.AUDIO_STREAM_START, tc.channel_payload(1))
            client.barrier()
            mark = client.mark()
            peer.stream(ENGINE_BLOCK, 0.4, STREAM_S)
            # On a busy machine the monitor frames can lag the stream: it
            # goes on until they come, within a bound.
            deadline = time.monotonic() + tc.STREAM_WAIT_S
            while not client.received(tc.AUDIO_DATA, after=mark) and time.monotonic() < deadline:
                peer.stream(ENGINE_BLOCK, 0.4, tc.STREAM_SLICE_S)
            monitored = client.received(tc.AUDIO_DATA, after=mark)
            self.assertTrue(monitored, "no AudioData while channel 1 is monitored")
            channel, _, count, frames = tc.parse_audio_packet(monitored[-1])
            self.assertEqual((channel, count), (1, MONITOR_FRAMES))

            client.send(tc.AUDIO_STREAM_STOP, tc.channel_payload(1))
            client.barrier()
            peer.stream(ENGINE_BLOCK, 0.4, 0.5)
            mark = client.mark()
            peer.stream(ENGINE_BLOCK, 0.4, STREAM_S)
            self.assertEqual(client.received(tc.AUDIO_DATA, after=mark), [])


if __name__ == "__main__":
    unittest.main()
