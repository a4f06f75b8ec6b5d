"""Server control, audio information and device changes against the real
server: the replies of each action, a restart after which audio passes
again, and device changes that restart the engine at the new format."""

import time
import unittest

import tovi_client as tc
from tovi_server import ToviServer, server_binary

GAIN = "ToviFixtureGain"
RESTART = 2
START_RATE = 44100
START_BLOCK = 512
STREAM_S = 2.0
LOG_WAIT_S = 5.0
TOLERANCE = 1e-5


def gained(packets, value, gain=0.5):
    """The packets that came back with every frame at the plug-in's gain."""
    return [p for p in packets if p[2] > 0 and all(abs(l - value * gain) < TOLERANCE
                                                   and abs(r + value * gain) < TOLERANCE for l, r in p[3])]


class ServerControlTest(unittest.TestCase):
    def setUp(self):
        self.server = ToviServer()
        self.gain = tc.write_plugin_list(server_binary(), self.server.home, [GAIN])[0]
        self.server.start()
        self.client = tc.CommandClient("control-test")

    def tearDown(self):
        self.client.close()
        self.server.cleanup()

    def control(self, action, client=None):
        return tc.parse_control_state((client or self.client).request(
            tc.SERVER_CONTROL, tc.server_control_payload(action), tc.SERVER_CONTROL_STATE))

    def device_change(self, sample_rate, block_size):
        mark = self.client.mark()
        self.client.send(tc.SERVER_AUDIO_DEVICE_CHANGE, tc.device_change_payload(sample_rate, block_size))
        state = tc.parse_control_state(self.client.wait_for(tc.SERVER_CONTROL_STATE, after=mark))
        info = tc.parse_audio_info(self.client.wait_for(tc.SERVER_AUDIO_INFO, after=mark))
        return state, info

    def change_lines(self):
        return [line.split("] ", 1)[1] for line in self.server.debug_log().splitlines()
                if "] [audio-device-change]" in line]

    def stream_through_gain(self, block, rate):
        with tc.AudioPeer(1) as peer:
            return peer.stream(block, 0.4, STREAM_S, rate)

    def test_the_replies_of_the_actions_that_keep_the_server_running(self):
        cases = [
            (0, "Server started"),
            (4, "Config sent"),
            (5, "Live mode"),
            (6, "Rehearsal mode"),
            (7, ""),
            (9, ""),
            (255, ""),
        ]
        for action, message in cases:
            with self.subTest(action=action):
                self.assertEqual(self.control(action), tc.ControlState(action, 1, message))

        self.assertEqual(self.client.audio_info(), (START_RATE, START_BLOCK))
        info = self.client.request(tc.SERVER_AUDIO_INFO_REQUEST, b"", tc.SERVER_AUDIO_INFO)
        self.assertEqual(len(info), 4624)
        self.assertEqual(info[:4232] + info[4240:], bytes(4624 - 8))

    def test_a_restart_closes_the_connections_and_the_restarted_server_passes_audio(self):
        mark = self.client.mark()
        self.client.send(tc.SERVER_CONTROL, tc.server_control_payload(RESTART))
        self.assertEqual(tc.parse_control_state(self.client.wait_for(tc.SERVER_CONTROL_STATE, after=mark)),
                         tc.ControlState(1, 1, "Server stopped"))
        self.assertTrue(self.client.wait_closed())
        self.assertEqual(self.client.received(tc.SERVER_CONTROL_STATE, after=mark), [])
        self.client.close(goodbye=False)

        self.assertTrue(self.server.wait_listening())
        self.client = tc.CommandClient("after-restart")
        self.assertEqual(self.client.load_plugin(1, 0, self.gain).success, 1)
        self.assertTrue(gained(self.stream_through_gain(START_BLOCK, START_RATE), 0.4),
                        "no processed audio after the restart")

    def test_sample_rates_outside_8000_to_384000_hz_are_refused(self):
        refused = tc.ControlState(4, 0, "Failed to update device")
        updated = tc.ControlState(4, 1, "Audio device updated")
        cases = [
            (1, refused, START_RATE),
            (7999, refused, START_RATE),
            (384001, refused, START_RATE),
            (4294967295, refused, START_RATE),
            (8000, updated, 8000),
            (384000, updated, 384000),
            (START_RATE, updated, START_RATE),
        ]
        for rate, state, rate_after in cases:
            with self.subTest(rate=rate):
                self.assertEqual(self.device_change(rate, 0), (state, (rate_after, START_BLOCK)))

    def test_device_changes_restart_the_engine_at_the_new_format(self):
        self.assertEqual(self.device_change(0, 0), (tc.ControlState(4, 1, "Audio device updated"),
                                                    (START_RATE, START_BLOCK)))
        self.assertEqual(self.device_change(START_RATE, START_BLOCK)[1], (START_RATE, START_BLOCK))

        self.assertEqual(self.device_change(0, 256), (tc.ControlState(4, 1, "Audio device updated"),
                                                      (START_RATE, 256)))
        self.assertTrue(self.server.wait_for(lambda: self.change_lines(), LOG_WAIT_S))
        self.assertEqual(self.change_lines(), ["[audio-device-change] reconfigure 44100/512 \u2192 44100/256"])

        self.assertEqual(self.client.load_plugin(1, 0, self.gain).success, 1)
        packets = gained(self.stream_through_gain(256, START_RATE), 0.4)
        self.assertTrue(packets, "no processed audio at the new block size")
        self.assertEqual({(p[1], p[2]) for p in packets}, {(START_RATE, 256)})

        self.assertEqual(self.device_change(48000, 0), (tc.ControlState(4, 1, "Audio device updated"), (48000, 256)))
        packets = gained(self.stream_through_gain(256, 48000), 0.4)
        self.assertTrue(packets, "no processed audio at the new rate")
        self.assertEqual({p[2] for p in packets}, {256})

        for block in (2049, 4096, 0xFFFFFFFF):
            with self.subTest(block=block):
                self.assertEqual(self.device_change(96000, block),
                                 (tc.ControlState(4, 0, "Failed to update device"), (48000, 256)))

        self.assertEqual(self.device_change(0, 2048), (tc.ControlState(4, 1, "Audio device updated"), (48000, 2048)))
        self.assertEqual(len(self.change_lines()), 3)


if __name__ == "__main__":
    unittest.main()
