"""ChannelSwap and ChannelMove against the real server: settings, routing
and plug-ins move with the channel (heard in the returned audio), sidechain
sources stay, the engine fades back in from silence, the refusals, and the
coalesced "[REORDER-SEQ ...]" lines."""

import re
import struct
import threading
import time
import unittest

import tovi_client as tc
from tovi_server import ToviServer, server_binary

GAIN = "ToviFixtureGain"

SENT = 0.4
DEFAULT_GAIN = 0.5
UNITY = 0.25
QUIET_S = 1.5
SWAP_INTERVAL_S = 0.05
SWAP_SLICE_S = 0.5
SWAP_WAIT_S = 30.0
LOG_WAIT_S = 10.0
COALESCE_WINDOW_S = 1.0
TOLERANCE = 1e-5


def record(state, channel):
    return tc.mixer_channel(state, channel)


def left_samples(packets):
    return [l for _, _, _, frames in packets for l, _ in frames]


def name_of(state, channel):
    return tc.field_text(record(state, channel)[4:36])


class ChannelReorderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ToviServer()
        cls.gain, = tc.write_plugin_list(server_binary(), cls.server.home, [GAIN])
        cls.server.start()
        cls.client = tc.CommandClient("reorder-test")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.server.cleanup()

    def reorder_lines(self):
        return [line.split("] ", 1)[1] for line in self.server.debug_log().splitlines()
                if "] [REORDER-SEQ " in line]

    def name(self, channel, text):
        self.client.send(tc.CHANNEL_UPDATE, tc.channel_update_payload(channel, name=text.encode()))

    def test_a_swap_moves_settings_routing_and_plugins_but_not_sidechains(self):
        c = self.client
        self.assertEqual(c.load_plugin(3, 0, self.gain).success, 1)
        self.assertEqual(c.load_plugin(3, 3, self.gain).success, 1)
        c.send(tc.PLUGIN_PARAM_CHANGE, tc.param_change_payload(3, 3, 0, UNITY))
        c.send(tc.CHANNEL_UPDATE, tc.channel_update_payload(3, -6.0, 0.0, 0.0, name=b"Bass"))
        c.send(tc.PLUGIN_SLOT_STATE, tc.slot_byte_payload(3, 3, 5))
        c.send(tc.PLUGIN_SIDECHAIN, tc.slot_byte_payload(3, 0, 4))
        c.send(tc.ROUTING_UPDATE, tc.routing_update_payload(3, 4, 5, 4, 5))
        self.name(9, "Keys")
        before = c.next_mixer_state()

        self.assertEqual(c.ack(tc.CHANNEL_SWAP, tc.two_u32_payload(3, 9)), tc.PluginLoadAck(0, 0, 1, "", ""))
        after = c.next_mixer_state()

        moved, left = record(after, 9), record(after, 3)
        self.assertEqual(moved[4:52], record(before, 3)[4:52], "name, gains, pan and flags")
        self.assertEqual(left[4:52], record(before, 9)[4:52])
        self.assertEqual(struct.unpack_from("<iiii", moved, 52), (4, 5, 4, 5))
        self.assertEqual(struct.unpack_from("<iiii", left, 52), (16, 17, 16, 17))
        self.assertEqual([tc.mixer_slot(after, 9, s)[0] for s in (0, 3)], [0, 5])
        self.assertEqual(tc.mixer_slot_name(after, 9, 0), GAIN)
        self.assertEqual(tc.mixer_slot(after, 3, 0)[1], 4, "the sidechain source stays with the strip")
        self.assertEqual(tc.mixer_slot(after, 9, 0)[1], 0)

        # Only the first plug-in runs (the second is skipped), after -6 dB.
        c.send(tc.ROUTING_UPDATE, tc.routing_update_payload(9, 16, 17, 16, 17))
        with tc.AudioPeer(9) as peer:
            self.assertTrue(peer.wait_for_output(SENT * 10 ** (-6 / 20) * DEFAULT_GAIN, tolerance=1e-4))
        with tc.AudioPeer(3) as peer:
            peer.stream(512, SENT, QUIET_S)
            self.assertEqual(peer.stream(512, SENT, QUIET_S), [], "the emptied channel is no longer served")

    def test_a_move_shifts_the_channels_in_between(self):
        for channel in range(20, 25):
            self.name(channel, "N%d" % channel)
        cases = [((21, 24), ["N20", "N22", "N23", "N24", "N21"]),
                 ((24, 21), ["N20", "N21", "N22", "N23", "N24"]),
                 ((20, 21), ["N21", "N20", "N22", "N23", "N24"])]
        for (src, dst), names in cases:
            with self.subTest(src=src, dst=dst):
                self.assertEqual(self.client.ack(tc.CHANNEL_MOVE, tc.two_u32_payload(src, dst)),
                                 tc.PluginLoadAck(0, 0, 1, "", ""))
                state = self.client.next_mixer_state()
                self.assertEqual([name_of(state, ch) for ch in range(20, 25)], names)

    def test_the_engine_is_silent_during_a_swap_and_fades_back_in(self):
        # Full chains make a swap last long enough to meet blocks of the engine.
        for channel in (30, 31):
            for slot in range(8):
                self.assertEqual(self.client.load_plugin(channel, slot, self.gain).success, 1)
        full = SENT * DEFAULT_GAIN ** 8
        with tc.AudioPeer(30) as peer:
            self.assertTrue(peer.wait_for_output(full))
            # Swaps while the stream runs, so that the blocks around them carry
            # this channel's audio and come back. A swap that falls between two
            # blocks is never heard, so the swaps go on until one was.
            lefts = []
            stop = threading.Event()
            swaps = threading.Thread(target=self._swap_until, args=(30, 31, stop))
            swaps.start()
            try:
                deadline = time.monotonic() + SWAP_WAIT_S
                while time.monotonic() < deadline and not any(l < full - TOLERANCE for l in lefts):
                    lefts += left_samples(peer.stream(512, SENT, SWAP_SLICE_S))
            finally:
                stop.set()
                swaps.join()
            lefts += left_samples(peer.stream(512, SENT, QUIET_S))
        self.assertTrue(all(-TOLERANCE < l < full + TOLERANCE for l in lefts), "never louder than the plug-ins")
        self.assertTrue(any(l < full - TOLERANCE for l in lefts), "no silenced or fading block after the swaps")
        self.assertTrue(lefts and abs(lefts[-1] - full) < TOLERANCE, "the output came back")

    def _swap_until(self, first, second, stop):
        while not stop.wait(SWAP_INTERVAL_S):
            self.client.send(tc.CHANNEL_SWAP, tc.two_u32_payload(first, second))

    def test_refusals(self):
        start = len(self.reorder_lines())
        for command in (tc.CHANNEL_SWAP, tc.CHANNEL_MOVE):
            for first, second in ((5, 5), (0, 3), (3, 65), (0xFFFFFFFF, 1)):
                with self.subTest(command=hex(command), pair=(first, second)):
                    self.assertEqual(self.client.ack(command, tc.two_u32_payload(first, second)),
                                     tc.PluginLoadAck(0, 0, 0, "", "Invalid channels"))
        self.client.barrier()
        self.assertEqual(len(self.reorder_lines()), start)

    def test_reorder_lines_are_coalesced_within_a_second(self):
        # Away from earlier lines of the same kind, so that the burst starts a window.
        time.sleep(COALESCE_WINDOW_S + 0.2)
        start = len(self.reorder_lines())
        burst_start = time.monotonic()
        for _ in range(3):
            self.assertEqual(self.client.ack(tc.CHANNEL_SWAP, tc.two_u32_payload(40, 41)).success, 1)
        if time.monotonic() - burst_start >= COALESCE_WINDOW_S:
            self.skipTest("the burst took longer than the coalescing window on this machine")
        time.sleep(COALESCE_WINDOW_S + 0.2)
        self.assertEqual(self.client.ack(tc.CHANNEL_SWAP, tc.two_u32_payload(40, 41)).success, 1)

        self.assertTrue(self.server.wait_for(lambda: len(self.reorder_lines()) >= start + 2, LOG_WAIT_S))
        lines = self.reorder_lines()[start:]
        self.assertEqual(len(lines), 2, lines)
        first = re.fullmatch(r"\[REORDER-SEQ (\d+) type=swap chA=40 chB=41 result=ok\]", lines[0])
        second = re.fullmatch(r"\[REORDER-SEQ (\d+) type=swap chA=40 chB=41 result=ok\] \[COALESCED x2\]", lines[1])
        self.assertTrue(first and second, lines)
        self.assertEqual(int(second.group(1)), int(first.group(1)) + 3)


if __name__ == "__main__":
    unittest.main()
