"""Plug-ins unloaded and loaded again without a pause while every loaded
channel streams: the server answers every request, outlives the churn and
stops cleanly. Under the sanitizer build this is where an instance destroyed
while the framework still used it on the message thread was reported.

Each churning client changes a parameter of the slot before it unloads it,
as a client that sets a plug-in and then removes it does: the framework
hands a change made off the message thread to the plug-in's controller on
the message thread, from a timer of the instance."""

import random
import socket
import threading
import time
import unittest

import tovi_client as tc
from tovi_server import ToviServer, server_binary

FIXTURES = ["ToviFixtureGain", "ToviFixtureMulti", "ToviFixtureEqCompressor"]

STREAMED_CHANNELS = 16
SLOTS_PER_CHANNEL = 2
CHURN_CLIENTS = 4
CHURN_S = 10.0
ENGINE_RATE = 44100
ENGINE_BLOCK = 512
SEND_SLICE_S = 0.005


class Streamer:
    """Sends constant audio to each channel at about real time from a thread
    of its own, and drops whatever comes back."""

    def __init__(self, channels):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((tc.HOST, 0))
        self.sock.setblocking(False)
        frames = [(0.25, -0.25)] * ENGINE_BLOCK
        self.packets = [(tc.audio_packet(channel, frames, ENGINE_RATE), (tc.HOST, tc.AUDIO_BASE_PORT + channel))
                        for channel in channels]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        period = ENGINE_BLOCK / float(ENGINE_RATE)
        next_send = time.monotonic()
        while not self.stopping.is_set():
            now = time.monotonic()
            if now >= next_send:
                for packet, address in self.packets:
                    try:
                        self.sock.sendto(packet, address)
                    except OSError:
                        pass
                # A late round is not made up for with a burst.
                next_send = max(next_send + period, now)
            self.drain()
            self.stopping.wait(SEND_SLICE_S)

    def drain(self):
        try:
            while True:
                self.sock.recv(65536)
        except OSError:
            pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join()
        self.sock.close()


class PluginChurnTest(unittest.TestCase):
    def setUp(self):
        self.server = ToviServer()
        self.identifiers = tc.write_plugin_list(server_binary(), self.server.home, FIXTURES)
        self.server.start()
        self.addCleanup(self.server.cleanup)

    def churn(self, channel, deadline, failures, pairs):
        """One client: parameter change, unload and load of a random slot of
        its channel, over and over, each acknowledged before the next."""
        generator = random.Random(channel)
        done = 0
        try:
            with tc.CommandClient("churn-%d" % channel) as client:
                while time.monotonic() < deadline:
                    slot = generator.randrange(SLOTS_PER_CHANNEL)
                    client.send(tc.PLUGIN_PARAM_CHANGE, tc.param_change_payload(channel, slot, 0, generator.random()))
                    unloaded = client.unload_plugin(channel, slot)
                    loaded = client.load_plugin(channel, slot, generator.choice(self.identifiers))
                    if unloaded.success != 1 or loaded.success != 1:
                        failures.append((channel, slot, unloaded, loaded))
                        return
                    done += 1
        except (OSError, ConnectionError, TimeoutError) as error:
            failures.append((channel, "after %d pairs" % done, error))
        pairs.append(done)

    def test_unload_and_load_without_pause_while_every_channel_streams(self):
        channels = list(range(1, STREAMED_CHANNELS + 1))

        # This client stays, so that no departing churner leaves fewer than
        # two clients, which would empty every strip.
        with tc.CommandClient("churn-setup") as setup:
            for channel in channels:
                for slot in range(SLOTS_PER_CHANNEL):
                    ack = setup.load_plugin(channel, slot, self.identifiers[(channel + slot) % len(self.identifiers)])
                    self.assertEqual(ack.success, 1, ack)

            failures, pairs = [], []
            with Streamer(channels):
                deadline = time.monotonic() + CHURN_S
                churners = [threading.Thread(target=self.churn, args=(channel, deadline, failures, pairs))
                            for channel in channels[:CHURN_CLIENTS]]
                for churner in churners:
                    churner.start()
                for churner in churners:
                    churner.join()

            self.assertEqual(failures, [])
            self.assertEqual(len(pairs), CHURN_CLIENTS)
            self.assertTrue(all(count > 0 for count in pairs), pairs)
            self.assertTrue(self.server.is_running())

        self.assertEqual(self.server.stop(), 0, self.server.stderr()[-4000:])


if __name__ == "__main__":
    unittest.main()
