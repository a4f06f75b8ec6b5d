"""The strip setters against the real server, checked byte for byte in the
next mixer state; the routing refusals and their server-log lines."""

import struct
import unittest

import tovi_client as tc
from tovi_server import ToviServer

LOG_WAIT_S = 5.0


def hexbytes(text):
    return bytes.fromhex(text)


def channel_record(state, channel):
    return tc.mixer_channel(state, channel)


class ChannelSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ToviServer().start()
        cls.client = tc.CommandClient("channel-settings-test")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.server.cleanup()

    def route_lines(self):
        return [line.split("] ", 1)[1] for line in self.server.debug_log().splitlines()
                if "] [ROUTE-NET]" in line]

    def wait_for_route_lines(self, count):
        self.assertTrue(self.server.wait_for(lambda: len(self.route_lines()) >= count, LOG_WAIT_S),
                        "only %d route lines" % len(self.route_lines()))
        return self.route_lines()

    def test_the_mixer_state_head_after_start(self):
        state = self.client.next_mixer_state()
        self.assertEqual(len(state), 39460)
        self.assertEqual(state[0:12], hexbytes("40000000 44ac0000 00020000"))
        self.assertEqual(state[20:24], bytes(4))
        self.assertEqual(state[28:36], bytes(8))
        for channel in (1, 2, 64):
            record = channel_record(state, channel)
            name = ("Ch %d" % channel).encode()
            self.assertEqual(record[0:4], struct.pack("<I", channel))
            self.assertEqual(record[4:36], name.ljust(32, b"\0"))
            self.assertEqual(record[36:52], bytes(12) + hexbytes("00000001"))
            self.assertEqual(record[52:68], struct.pack("<iiii", 2 * channel - 2, 2 * channel - 1,
                                                        2 * channel - 2, 2 * channel - 1))

    def test_every_setter_shows_in_the_next_mixer_state(self):
        c = self.client
        c.send(tc.CHANNEL_UPDATE, tc.channel_update_payload(3, -6.0, 1.5, -0.25, mute=1, solo=9,
                                                            name="Vox \u00e9".encode("utf-8")))
        c.send(tc.ROUTING_UPDATE, tc.routing_update_payload(3, 10, -1, 2000, 255))
        c.send(tc.PLUGIN_SLOT_STATE, tc.slot_byte_payload(3, 2, 5))
        c.send(tc.PLUGIN_SIDECHAIN, tc.slot_byte_payload(3, 7, 200))
        c.send(tc.CHANNEL_BYPASS, tc.channel_bypass_payload(3, 7))

        expected = (hexbytes("03000000")
                    + hexbytes("566f7820c3a9") + bytes(26)
                    + hexbytes("0000c0c0 0000c03f 000080be")
                    + hexbytes("01010101")
                    + hexbytes("0a000000 ffffffff d0070000 ff000000")
                    + hexbytes("00000000")
                    + bytes(68) + bytes(68)
                    + hexbytes("05000000") + bytes(64)
                    + bytes(68 * 4)
                    + hexbytes("00c80000") + bytes(64))
        self.assertEqual(len(expected), 616)

        state = c.next_mixer_state()
        self.assertEqual(channel_record(state, 3), expected)
        self.assertEqual(state[32], 1, "anySolo")

        c.send(tc.CHANNEL_UPDATE, tc.channel_update_payload(4, solo=0))
        c.send(tc.CHANNEL_BYPASS, tc.channel_bypass_payload(3, 0))
        state = c.next_mixer_state()
        self.assertEqual(state[32], 1, "one strip is still soloed")
        self.assertEqual(channel_record(state, 3)[48:52], hexbytes("01010001"))

        c.send(tc.CHANNEL_UPDATE, tc.channel_update_payload(3))
        state = c.next_mixer_state()
        self.assertEqual(state[32], 0)
        self.assertEqual(channel_record(state, 3)[4:36], "Vox \u00e9".encode("utf-8").ljust(32, b"\0"),
                         "an empty name keeps the old one")

    def test_names(self):
        cases = [
            (b"   ", b"Ch 12"),
            (b" Kick  ", b" Kick"),
            (b"abcdefghijklmnopqrstuvwxyz012345", b"abcdefghijklmnopqrstuvwxyz01234"),
            ("\ubcf4\ucef4".encode("utf-8"), "\ubcf4\ucef4".encode("utf-8")),
            (b"Caf\xe9", b"Caf\xc3\xa9"),
            (b"a" * 30 + "\u00e9".encode("utf-8"), b"a" * 30),
        ]
        for field, shown in cases:
            with self.subTest(field=field):
                self.client.send(tc.CHANNEL_UPDATE, tc.channel_update_payload(12, name=b"Ch 12"))
                self.client.send(tc.CHANNEL_UPDATE, tc.channel_update_payload(12, name=field))
                state = self.client.next_mixer_state()
                self.assertEqual(channel_record(state, 12)[4:36], shown.ljust(32, b"\0"))

    def test_out_of_range_channels_and_slots_change_nothing(self):
        before = self.client.next_mixer_state()
        for channel in (0, 65, 0xFFFFFFFF):
            self.client.send(tc.CHANNEL_UPDATE, tc.channel_update_payload(channel, 3.0, mute=1, solo=1, name=b"X"))
            self.client.send(tc.ROUTING_UPDATE, tc.routing_update_payload(channel, 1, 1, 1, 1))
            self.client.send(tc.CHANNEL_BYPASS, tc.channel_bypass_payload(channel, 1))
            self.client.send(tc.PLUGIN_SLOT_STATE, tc.slot_byte_payload(channel, 0, 9))
            self.client.send(tc.PLUGIN_SIDECHAIN, tc.slot_byte_payload(channel, 0, 9))
        self.client.send(tc.PLUGIN_SLOT_STATE, tc.slot_byte_payload(20, 8, 9))
        self.client.send(tc.PLUGIN_SIDECHAIN, tc.slot_byte_payload(20, 8, 9))
        after = self.client.next_mixer_state()
        self.assertEqual(after[36:], before[36:])
        self.assertFalse([line for line in self.route_lines() if "ch=0 " in line or "ch=65 " in line
                          or "ch=4294967295 " in line])

    def test_routing_codes_accepted_and_refused(self):
        start = len(self.route_lines())
        self.client.send(tc.ROUTING_UPDATE, tc.routing_update_payload(30, 70, 71, 58, 59))
        accepted = [(-1, 255, 2000, 2063), (3000, 3063, -1, 0), (127, 128, 2032, 3001)]
        for codes in accepted:
            self.client.send(tc.ROUTING_UPDATE, tc.routing_update_payload(31, *codes))

        refused_codes = [-2, 256, 1999, 2064, 2999, 3064, -2147483648, 2147483647]
        refused = []
        for code in refused_codes:
            for position in range(4):
                codes = [40, 41, 42, 43]
                codes[position] = code
                refused.append(codes)
                self.client.send(tc.ROUTING_UPDATE, tc.routing_update_payload(32, *codes))

        expected = [
            "[ROUTE-NET] ch=30 inL 58->70 inR 59->71 outL 58->58 outR 59->59",
            "[ROUTE-NET] ch=31 inL 60->-1 inR 61->255 outL 60->2000 outR 61->2063",
            "[ROUTE-NET] ch=31 inL -1->3000 inR 255->3063 outL 2000->-1 outR 2063->0",
            "[ROUTE-NET] ch=31 inL 3000->127 inR 3063->128 outL -1->2032 outR 0->3001",
        ] + ["[ROUTE-NET][REJECT] ch=32 invalid payload inL=%d inR=%d outL=%d outR=%d" % tuple(codes)
             for codes in refused]

        lines = self.wait_for_route_lines(start + len(expected))[start:]
        self.assertEqual(lines, expected)

        state = self.client.next_mixer_state()
        self.assertEqual(channel_record(state, 31)[52:68], struct.pack("<iiii", 127, 128, 2032, 3001))
        self.assertEqual(channel_record(state, 32)[52:68], struct.pack("<iiii", 62, 63, 62, 63))

        self.client.send(tc.ROUTING_UPDATE, tc.routing_update_payload(70, 1, 1, 1, 1))
        self.client.send(tc.ROUTING_UPDATE, tc.routing_update_payload(70, -5, 1, 1, 1))
        self.client.next_mixer_state()
        self.assertFalse([line for line in self.route_lines() if "ch=70" in line])


if __name__ == "__main__":
    unittest.main()
