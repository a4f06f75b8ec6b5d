"""PluginMove, PluginCopy and FxChainCopy against the real server: which
instance ends up where is heard in the returned audio (each instance has a
gain of its own) and seen in the mixer state; the refusals."""

import unittest

import tovi_client as tc
from tovi_server import ToviServer, server_binary

GAIN = "ToviFixtureGain"
STATE_THROWER = "ToviFixtureStateThrower"

SENT = 0.4
DEFAULT_GAIN = 0.5
# Normalised values of the fixture's gain parameter (0 to 4).
UNITY = 0.25
DOUBLE = 0.5
QUIET_S = 1.5


class PluginMoveCopyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ToviServer()
        cls.gain, cls.thrower = tc.write_plugin_list(server_binary(), cls.server.home, [GAIN, STATE_THROWER])
        cls.server.start()
        cls.client = tc.CommandClient("move-copy-test")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.server.cleanup()

    def load_gain(self, channel, slot, normalised=None):
        self.assertEqual(self.client.load_plugin(channel, slot, self.gain).success, 1)
        if normalised is not None:
            self.client.send(tc.PLUGIN_PARAM_CHANGE, tc.param_change_payload(channel, slot, 0, normalised))

    def assert_heard(self, channel, gain):
        with tc.AudioPeer(channel) as peer:
            self.assertTrue(peer.wait_for_output(SENT * gain), "channel %d does not apply %g" % (channel, gain))

    def assert_not_served(self, channel):
        with tc.AudioPeer(channel) as peer:
            peer.stream(512, SENT, QUIET_S)
            self.assertEqual(peer.stream(512, SENT, QUIET_S), [], "channel %d still answers" % channel)

    def slot_bytes(self, state, channel, slot):
        return tc.mixer_slot(state, channel, slot)[0]

    def test_a_move_swaps_instances_and_slot_states(self):
        self.load_gain(1, 0, UNITY)
        self.load_gain(2, 3, DOUBLE)
        self.client.send(tc.PLUGIN_SLOT_STATE, tc.slot_byte_payload(2, 3, 5))
        self.assertEqual(self.client.ack(tc.PLUGIN_MOVE, tc.four_u32_payload(1, 0, 2, 3)),
                         tc.PluginLoadAck(2, 3, 1, "", ""))
        state = self.client.next_mixer_state()
        self.assertEqual((self.slot_bytes(state, 2, 3), self.slot_bytes(state, 1, 0)), (0, 5))
        self.assert_heard(2, 1.0)

        self.client.send(tc.PLUGIN_SLOT_STATE, tc.slot_byte_payload(1, 0, 0))
        self.assert_heard(1, 2.0)

        # Onto an empty slot: the source is left empty and skipped.
        self.assertEqual(self.client.ack(tc.PLUGIN_MOVE, tc.four_u32_payload(1, 0, 1, 6)).success, 1)
        self.assertEqual(self.slot_bytes(self.client.next_mixer_state(), 1, 0), 2)
        self.assert_heard(1, 2.0)

    def test_copies_carry_the_state_and_start_processed(self):
        self.load_gain(3, 1, UNITY)
        self.client.send(tc.PLUGIN_SLOT_STATE, tc.slot_byte_payload(3, 1, 7))
        self.assertEqual(self.client.ack(tc.PLUGIN_COPY, tc.four_u32_payload(3, 1, 4, 0)),
                         tc.PluginLoadAck(4, 0, 1, GAIN, ""))
        self.assert_heard(4, 1.0)
        self.assertEqual(self.slot_bytes(self.client.next_mixer_state(), 4, 0), 0)

        # Into the slot it reads from: a new instance with the same state.
        self.client.send(tc.PLUGIN_SLOT_STATE, tc.slot_byte_payload(3, 1, 0))
        self.assertEqual(self.client.ack(tc.PLUGIN_COPY, tc.four_u32_payload(3, 1, 3, 1)).success, 1)
        self.assert_heard(3, 1.0)

    def test_a_chain_copy_copies_occupied_slots_and_empties_the_others(self):
        self.load_gain(7, 0, UNITY)
        self.load_gain(7, 3, DOUBLE)
        self.load_gain(8, 5)
        self.assertEqual(self.client.ack(tc.FX_CHAIN_COPY, tc.two_u32_payload(7, 8)),
                         tc.PluginLoadAck(8, 0, 1, "", ""))
        self.assert_heard(8, 2.0)
        self.client.send(tc.PLUGIN_UNLOAD, tc.plugin_unload_payload(8, 0))
        self.client.send(tc.PLUGIN_UNLOAD, tc.plugin_unload_payload(8, 3))
        self.client.barrier()
        self.assert_not_served(8)
        self.assert_heard(7, 2.0)

    def test_a_plugin_that_throws_fails_the_copy(self):
        self.assertEqual(self.client.load_plugin(9, 0, self.thrower).success, 1)
        for command, payload, channel, slot in ((tc.PLUGIN_COPY, tc.four_u32_payload(9, 0, 10, 2), 10, 2),
                                                (tc.FX_CHAIN_COPY, tc.two_u32_payload(9, 11), 11, 0)):
            with self.subTest(command=hex(command)):
                ack = self.client.ack(command, payload)
                self.assertEqual((ack.channel, ack.slot, ack.success), (channel, slot, 0))
                self.assertIn("fixture state thrower", ack.error)
        # The server goes on serving.
        self.load_gain(12, 0)
        self.assert_heard(12, DEFAULT_GAIN)

    def test_refusals_echo_the_destination(self):
        cases = [
            (tc.PLUGIN_MOVE, tc.four_u32_payload(0, 0, 2, 1), (2, 1, "Invalid channel/slot")),
            (tc.PLUGIN_MOVE, tc.four_u32_payload(1, 8, 2, 1), (2, 1, "Invalid channel/slot")),
            (tc.PLUGIN_MOVE, tc.four_u32_payload(1, 0, 65, 1), (65, 1, "Invalid channel/slot")),
            (tc.PLUGIN_MOVE, tc.four_u32_payload(20, 4, 21, 2), (21, 2, "No plugin in source slot")),
            (tc.PLUGIN_COPY, tc.four_u32_payload(1, 0, 2, 9), (2, 9, "Invalid channel/slot")),
            (tc.PLUGIN_COPY, tc.four_u32_payload(20, 4, 21, 2), (21, 2, "No plugin in source slot")),
            (tc.FX_CHAIN_COPY, tc.two_u32_payload(5, 5), (5, 0, "Invalid channels")),
            (tc.FX_CHAIN_COPY, tc.two_u32_payload(0, 5), (5, 0, "Invalid channels")),
            (tc.FX_CHAIN_COPY, tc.two_u32_payload(5, 65), (65, 0, "Invalid channels")),
        ]
        for command, payload, (channel, slot, text) in cases:
            with self.subTest(command=hex(command), payload=payload):
                self.assertEqual(self.client.ack(command, payload), tc.PluginLoadAck(channel, slot, 0, "", text))
        # A move from an empty slot still leaves it taken (skipped).
        self.assertEqual(self.slot_bytes(self.client.next_mixer_state(), 20, 4), 2)


if __name__ == "__main__":
    unittest.main()
