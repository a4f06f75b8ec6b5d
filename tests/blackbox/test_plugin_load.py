"""PluginLoad and PluginUnload against the real server: a fixture plug-in
processes a channel's UDP audio until it is unloaded; refusals and a load
whose plug-in cannot be prepared."""

import unittest

import tovi_client as tc
from tovi_server import ToviServer, server_binary

GAIN = "ToviFixtureGain"
PREPARE_THROWER = "ToviFixturePrepareThrower"

ENGINE_RATE = 44100
ENGINE_BLOCK = 512
STREAM_S = 2.0
SETTLE_S = 1.0
LOG_WAIT_S = 5.0
TOLERANCE = 1e-5


class PluginLoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ToviServer()
        cls.gain, cls.thrower = tc.write_plugin_list(server_binary(), cls.server.home, [GAIN, PREPARE_THROWER])
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def setUp(self):
        self.client = tc.CommandClient("plugin-load-test")

    def tearDown(self):
        self.client.close()

    def log_lines(self, prefix):
        return [line.split("] ", 1)[1] for line in self.server.debug_log().splitlines()
                if "] " in line and line.split("] ", 1)[1].startswith(prefix)]

    def test_a_loaded_gain_processes_the_channel_until_it_is_unloaded(self):
        ack = self.client.load_plugin(1, 0, self.gain)
        self.assertEqual(ack, tc.PluginLoadAck(1, 0, 1, GAIN, ""))

        with tc.AudioPeer(1) as peer:
            packets = peer.stream(ENGINE_BLOCK, 0.4, STREAM_S, ENGINE_RATE)
            processed = [p for p in packets
                         if p[2] > 0 and all(abs(l - 0.2) < TOLERANCE and abs(r + 0.2) < TOLERANCE for l, r in p[3])]
            self.assertTrue(processed, "no block came back with the plug-in's gain of 0.5 applied")
            self.assertTrue(all(p[0] == 1 and p[1] == ENGINE_RATE for p in packets))

            self.assertEqual(self.client.unload_plugin(1, 0), tc.PluginLoadAck(1, 0, 1, "", ""))
            peer.stream(ENGINE_BLOCK, 0.4, SETTLE_S, ENGINE_RATE)
            self.assertEqual(peer.stream(ENGINE_BLOCK, 0.4, STREAM_S, ENGINE_RATE), [])

        self.assertTrue(self.server.wait_for(lambda: self.log_lines("[PLUG-INIT] type=VST3 name=" + GAIN + " "),
                                             LOG_WAIT_S))
        line = self.log_lines("[PLUG-INIT] ")[0]
        self.assertRegex(line, r"^\[PLUG-INIT\] type=VST3 name=ToviFixtureGain init_ms=\d+ rss_delta_kb=-?\d+ "
                               r"monoNs=\d+ schemaVersion=1 sessionId=[0-9a-f]{8} eventId=[0-9a-f]{8}-\d+$")

    def test_refusals(self):
        cases = [
            ((0, 0, self.gain, 0), (0, 0, "Invalid channel/slot")),
            ((65, 2, self.gain, 0), (65, 2, "Invalid channel/slot")),
            ((1, 8, self.gain, 0), (1, 8, "Invalid channel/slot")),
            ((0xFFFFFFFF, 0, self.gain, 0), (0xFFFFFFFF, 0, "Invalid channel/slot")),
            ((3, 1, "/no/such/Plugin.vst3", 0), (3, 1, "Plugin not found")),
            ((3, 1, " " + self.gain, 0), (3, 1, "Plugin not found")),
            ((3, 1, self.gain.upper(), 0), (3, 1, "Plugin not found")),
        ]
        for (channel, slot, identifier, unique_id), (echo_channel, echo_slot, text) in cases:
            with self.subTest(channel=channel, slot=slot, identifier=identifier):
                payload = self.client.request(tc.PLUGIN_LOAD,
                                              tc.plugin_load_payload(channel, slot, identifier, unique_id),
                                              tc.PLUGIN_LOAD_ACK)
                self.assertEqual(len(payload), 204)
                self.assertEqual(payload, tc.struct.pack("<IIB3x", echo_channel, echo_slot, 0) + bytes(64)
                                 + tc.text_field(text, 128))

        for channel, slot in ((0, 0), (65, 0), (1, 8)):
            with self.subTest(unload=(channel, slot)):
                self.assertEqual(self.client.unload_plugin(channel, slot),
                                 tc.PluginLoadAck(channel, slot, 0, "", "Invalid channel/slot"))

    def test_trailing_blanks_and_a_cut_identifier_still_find_the_plugin(self):
        self.assertEqual(self.client.load_plugin(5, 3, self.gain + "   ").success, 1)
        self.assertEqual(self.client.load_plugin(5, 4, self.gain[:-5], unique_id=12345).success, 1)
        state = self.client.next_mixer_state()
        self.assertEqual(tc.mixer_slot_name(state, 5, 3), GAIN)
        self.assertEqual(tc.mixer_slot_name(state, 5, 4), GAIN)

    def test_a_plugin_that_cannot_be_prepared_is_a_failed_load(self):
        ack = self.client.load_plugin(7, 2, self.thrower)
        self.assertEqual((ack.channel, ack.slot, ack.success, ack.name), (7, 2, 0, PREPARE_THROWER))
        self.assertTrue(ack.error.startswith("prepareToPlay threw"), ack.error)

        state = self.client.next_mixer_state()
        self.assertEqual(tc.mixer_slot(state, 7, 2), b"\x02\x00\x00\x00" + tc.text_field(PREPARE_THROWER, 64))
        active_channels = tc.struct.unpack_from("<I", state, 28)[0]
        self.assertEqual(active_channels, 0)

        self.assertTrue(self.server.wait_for(lambda: self.log_lines("[PLUG-INIT-FAIL] "), LOG_WAIT_S))
        self.assertRegex(self.log_lines("[PLUG-INIT-FAIL] ")[0],
                         r"^\[PLUG-INIT-FAIL\] type=VST3 name=ToviFixturePrepareThrower error_code=-1 stack=N/A "
                         r"monoNs=\d+ schemaVersion=1 ")
        self.assertFalse(self.log_lines("[PLUG-INIT] type=VST3 name=" + PREPARE_THROWER))


if __name__ == "__main__":
    unittest.main()
