"""Parameters, presets and plug-in state against the real server, heard in
the audio that a fixture plug-in returns: a change applied and relayed to the
other clients only, the lists with their caps, a state round trip, a state
too large for a frame, and the refusals."""

import re
import struct
import unittest

import tovi_client as tc
from tovi_server import ToviServer, server_binary

GAIN = "ToviFixtureGain"
MANY = "ToviFixtureManyParams"
# Its own state is 5 MiB; the host's state wrapper makes it larger still.
BIG = "ToviFixtureBigState"

SENT = 0.4
# The fixture's gain parameter runs from 0 to 4: normalised 0.25 is unity.
UNITY = 0.25
DEFAULT_GAIN = 0.5
QUIET_S = 1.0
LOG_TIMEOUT_S = 10.0


class PluginParametersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ToviServer()
        cls.gain, cls.many, cls.big = tc.write_plugin_list(server_binary(), cls.server.home, [GAIN, MANY, BIG])
        cls.server.start()
        cls.client = tc.CommandClient("parameters-test")
        cls.other = tc.CommandClient("parameters-other")

    @classmethod
    def tearDownClass(cls):
        cls.other.close()
        cls.client.close()
        cls.server.cleanup()

    def load(self, channel, slot, identifier):
        self.assertEqual(self.client.load_plugin(channel, slot, identifier).success, 1)

    def param_list(self, channel, slot, client=None):
        """The parameter list and the state message that follows it, if any."""
        client = client or self.client
        mark = client.mark()
        client.send(tc.PLUGIN_PARAM_REQUEST, tc.two_u32_payload(channel, slot))
        listing = client.wait_for(tc.PLUGIN_PARAM_LIST, after=mark)
        client.barrier()
        states = client.received(tc.PLUGIN_STATE, after=mark)
        return listing, states

    def test_a_parameter_change_is_heard_and_relayed_to_the_other_clients_only(self):
        self.load(1, 0, self.gain)
        with tc.AudioPeer(1) as peer:
            self.assertTrue(peer.wait_for_output(SENT * DEFAULT_GAIN))
            for command, value, gain in ((tc.PLUGIN_PARAM_CHANGE, UNITY, 1.0), (tc.PARAM_CHANGE, 0.5, 2.0)):
                with self.subTest(command=hex(command)):
                    mark = self.client.mark()
                    payload = tc.param_change_payload(1, 0, 0, value)
                    self.client.send(command, payload)
                    self.assertEqual(self.other.wait_for(tc.PLUGIN_PARAM_CHANGED, after=mark), payload)
                    self.assertTrue(peer.wait_for_output(SENT * gain), "the change is not heard")
                    self.client.barrier()
                    self.assertEqual(self.client.received(tc.PLUGIN_PARAM_CHANGED, after=mark), [])

    def test_changes_that_cannot_apply_change_nothing_and_are_not_relayed(self):
        self.load(2, 0, self.gain)
        _, _, _, _, params = tc.parse_param_list(self.param_list(2, 0)[0])
        mark = self.client.mark()
        for channel, slot, index in ((2, 0, -1), (2, 0, len(params)), (2, 1, 0), (0, 0, 0), (65, 0, 0), (2, 8, 0)):
            self.client.send(tc.PLUGIN_PARAM_CHANGE, tc.param_change_payload(channel, slot, index, 0.9))
        self.client.barrier()
        self.other.barrier()
        self.assertEqual(self.other.received(tc.PLUGIN_PARAM_CHANGED, after=mark), [])
        with tc.AudioPeer(2) as peer:
            self.assertTrue(peer.wait_for_output(SENT * DEFAULT_GAIN))

    def test_the_lists_are_capped_at_512_parameters_and_128_presets(self):
        self.load(3, 2, self.many)
        listing, states = self.param_list(3, 2)
        self.assertEqual(len(listing), 52300)
        channel, slot, name, identifier, params = tc.parse_param_list(listing)
        self.assertEqual((channel, slot, name, len(params)), (3, 2, MANY, 512))
        self.assertTrue(identifier.startswith("VST3-" + MANY), identifier)
        self.assertEqual(params[0], tc.ParamInfo(0, "Gain", 0.125, 0.125, 0.0, 1.0, ""))
        self.assertEqual([p.index for p in params], list(range(512)))
        self.assertEqual(params[511].name, "P511")
        self.assertEqual(len(states), 1, "one state message follows the list")
        self.assertEqual(struct.unpack_from("<III", states[0], 0)[:2], (3, 2))
        self.assertEqual(struct.unpack_from("<I", states[0], 8)[0], len(states[0]) - 12)

        presets = self.client.request(tc.PLUGIN_PRESET_REQUEST, tc.two_u32_payload(3, 2), tc.PLUGIN_PRESET_LIST)
        self.assertEqual(len(presets), 8780)
        channel, slot, name, entries = tc.parse_preset_list(presets)
        self.assertEqual((channel, slot, name), (3, 2, MANY))
        self.assertEqual(entries, [(i, "Program %d" % i) for i in range(128)])

    def test_empty_slots_and_bad_addresses_give_empty_lists(self):
        for channel, slot in ((4, 5), (0, 0), (65, 1), (4, 8)):
            with self.subTest(channel=channel, slot=slot):
                listing, states = self.param_list(channel, slot)
                self.assertEqual(listing, struct.pack("<II", channel, slot) + bytes(52292))
                self.assertEqual(states, [])
                presets = self.client.request(tc.PLUGIN_PRESET_REQUEST, tc.two_u32_payload(channel, slot),
                                              tc.PLUGIN_PRESET_LIST)
                self.assertEqual(presets, struct.pack("<II", channel, slot) + bytes(8772))

    def test_a_preset_load_is_heard_and_its_refusals(self):
        self.load(5, 0, self.many)
        self.load(5, 1, self.gain)
        cases = [
            ((5, 0, 100), tc.PluginLoadAck(5, 0, 1, MANY, "")),
            ((5, 0, 200), tc.PluginLoadAck(5, 0, 0, "", "Invalid preset index")),
            ((5, 0, -1), tc.PluginLoadAck(5, 0, 0, "", "Invalid preset index")),
            ((5, 1, 1), tc.PluginLoadAck(5, 1, 0, "", "Invalid preset index")),
            ((5, 2, 0), tc.PluginLoadAck(5, 2, 0, "", "No plugin in slot")),
            ((0, 0, 0), tc.PluginLoadAck(0, 0, 0, "", "Invalid channel/slot")),
            ((5, 8, 0), tc.PluginLoadAck(5, 8, 0, "", "Invalid channel/slot")),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                self.assertEqual(self.client.ack(tc.PLUGIN_PRESET_LOAD, tc.preset_load_payload(*request)), expected)
        with tc.AudioPeer(5) as peer:
            # Program 100 sets unity gain; the gain plug-in after it halves.
            self.assertTrue(peer.wait_for_output(SENT * DEFAULT_GAIN))
            self.assertEqual(self.client.ack(tc.PLUGIN_PRESET_LOAD, tc.preset_load_payload(5, 0, 50)).success, 1)
            self.assertTrue(peer.wait_for_output(SENT * 0.5 * DEFAULT_GAIN))

    def test_a_state_set_brings_the_audio_back(self):
        self.load(6, 0, self.gain)
        _, states = self.param_list(6, 0)
        saved = states[0][12:]
        with tc.AudioPeer(6) as peer:
            self.client.send(tc.PLUGIN_PARAM_CHANGE, tc.param_change_payload(6, 0, 0, UNITY))
            self.assertTrue(peer.wait_for_output(SENT))

            # A size beyond the bytes that came is refused; so is a size of 0.
            self.client.send(tc.PLUGIN_STATE_SET, tc.state_set_payload(6, 0, saved, len(saved) + 1))
            self.client.send(tc.PLUGIN_STATE_SET, tc.state_set_payload(6, 0, saved, 0xFFFFFFFF))
            self.client.send(tc.PLUGIN_STATE_SET, tc.state_set_payload(6, 0, b"", 0))
            self.client.send(tc.PLUGIN_STATE_SET, tc.state_set_payload(6, 1, saved))
            self.client.barrier()
            self.assertTrue(peer.wait_for_output(SENT))

            mark = self.client.mark()
            self.client.send(tc.PLUGIN_STATE_SET, tc.state_set_payload(6, 0, saved))
            self.assertTrue(peer.wait_for_output(SENT * DEFAULT_GAIN), "the saved state is not heard")
            self.client.barrier()
            self.assertEqual(self.client.received(tc.PLUGIN_LOAD_ACK, after=mark), [])
            self.assertEqual(self.other.received(tc.PLUGIN_PARAM_CHANGED, after=mark), [])

        _, states = self.param_list(6, 0)
        self.assertEqual(states[0][12:], saved)

    def test_a_state_too_large_for_a_frame_comes_with_size_0_and_the_client_stays_connected(self):
        # A client of its own: the harness, as a client must, closes the
        # connection on a frame over the limit.
        with tc.CommandClient("big-state") as client:
            self.assertEqual(client.load_plugin(7, 3, self.big).success, 1)
            listing, states = self.param_list(7, 3, client)
            self.assertEqual(tc.parse_param_list(listing)[:3], (7, 3, BIG))
            self.assertEqual(states, [struct.pack("<III", 7, 3, 0)])

            pattern = re.compile(r"state of channel 7 slot 3 is (\d+) bytes")
            self.assertTrue(self.server.wait_for(lambda: pattern.search(self.server.debug_log()), LOG_TIMEOUT_S))
            self.assertGreater(int(pattern.search(self.server.debug_log()).group(1)), 5 * 1024 * 1024)

            # Within the server the state has no limit: a copy carries it whole.
            client.send(tc.PLUGIN_PARAM_CHANGE, tc.param_change_payload(7, 3, 0, 0.8))
            self.assertEqual(client.ack(tc.PLUGIN_COPY, tc.four_u32_payload(7, 3, 8, 3)).success, 1)
            listing, states = self.param_list(8, 3, client)
            self.assertAlmostEqual(tc.parse_param_list(listing)[4][0].value, 0.8, places=5)
            self.assertEqual(states, [struct.pack("<III", 8, 3, 0)])


if __name__ == "__main__":
    unittest.main()
