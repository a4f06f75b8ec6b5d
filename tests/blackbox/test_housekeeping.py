"""The 100 ms housekeeping tick of the real server: its periodic log lines
at their periods, WorkerLoad once a second to counted clients only, the state
capture that a silent reload restores after a crash, the chain snapshot lines
of a running engine, and the gap-alert reset at server start."""

import os
import re
import statistics
import struct
import time
import unittest

import tovi_client as tc
from tovi_server import ToviServer, server_binary

GAIN = "ToviFixtureGain"
THROWER = "ToviFixtureThrower"
SYNC_CLIENT = "Dizirevo-Zazo housekeeping"

RSS_INTERVAL_MS = 1000
SOCKET_WINDOW_NS = 10_000_000_000
NANOS_PER_MS = 1_000_000
LINE_WAIT_S = 40.0
SNAPSHOT_RETRY_S = 2.0
WORKER_LOAD_WAIT_S = 15.0
NO_WORKER_LOAD_S = 2.5
WORKER_LOAD_BYTES = 36
MAX_CORES = 32

SENT = 0.4
# Normalised 0.5 of the fixture's gain (0 to 4): neither its default nor the
# unity of a slot that passes its audio through after a crash.
DOUBLE = 0.5
DEFAULT_GAIN = 0.5
THROW_TRIGGER = 12345.0
# The tick captures a changed slot on its next one-second pass.
CAPTURE_WAIT_S = 2.5


def mono_ns(line):
    return int(re.search(r" monoNs=(\d+)", line).group(1))


class HousekeepingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ToviServer(env={"TOVI_RSS_INTERVAL_MS": str(RSS_INTERVAL_MS)})
        cls.gain, cls.thrower = tc.write_plugin_list(server_binary(), cls.server.home, [GAIN, THROWER])
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def lines(self, prefix):
        return [line.split("] ", 1)[1] for line in self.server.debug_log().splitlines()
                if "] " in line and line.split("] ", 1)[1].startswith(prefix)]

    def wait_lines(self, prefix, count):
        self.assertTrue(self.server.wait_for(lambda: len(self.lines(prefix)) >= count, LINE_WAIT_S),
                        "fewer than %d %s lines" % (count, prefix))
        return self.lines(prefix)

    def framework_lines(self, prefix):
        return [line for line in self.server.framework_log().splitlines() if line.startswith(prefix)]

    def test_the_gap_alert_counters_are_reset_at_start(self):
        self.assertIn("[ALERT-RESET] gap-alert counters reset at server start \u2014 fire#=0",
                      self.wait_lines("[ALERT-RESET]", 1))

    def test_periodic_lines_come_at_their_periods(self):
        rss = self.wait_lines("[RT-RSS] ", 4)
        self.assertRegex(rss[0], r"^\[RT-RSS\] rssKb=[1-9]\d* monoNs=\d+ schemaVersion=1 sessionId=[0-9a-f]{8} ")
        gaps = [b - a for a, b in zip(map(mono_ns, rss), map(mono_ns, rss[1:]))]
        self.assertTrue(all(gap >= (RSS_INTERVAL_MS - 100) * NANOS_PER_MS for gap in gaps), gaps)
        self.assertLess(statistics.median(gaps), 5000 * NANOS_PER_MS, "the interval was not taken from the environment")

        with tc.CommandClient("housekeeping-swaps") as client:
            self.assertEqual(client.ack(tc.CHANNEL_SWAP, tc.two_u32_payload(50, 51)).success, 1)
            drops = self.wait_lines("[SOC-DROP] ", 2)
            self.assertRegex(drops[1], r"^\[SOC-DROP\] windowMs=10000 monoNs=\d+ gapDelta=\d+ lateDiscardDelta=\d+ "
                                       r"reorderDelta=\d+ connectedClients=1 schemaVersion=1 ")
            self.assertGreaterEqual(mono_ns(drops[1]) - mono_ns(drops[0]), SOCKET_WINDOW_NS - 100 * NANOS_PER_MS)

            stats = self.wait_lines("[REORDER-STATS] ", 1)
            self.assertRegex(stats[0], r"^\[REORDER-STATS\] total=1 hist=\[(\d+,){7}\d+\] \(buckets: <50us,<500us,"
                                       r"<5ms,<50ms,<500ms,<5s,<inf,else\) tryLockFail=0 blocked=0 waitTotalUs=0$")

        # The engine runs, so its callback intervals are reported every second
        # and their means from the second socket window on.
        jitter = self.wait_lines("[CLIENT-JITTER] ", 1)
        self.assertRegex(jitter[0], r"^\[CLIENT-JITTER\] clientIdx=0 addr=all jitterP50ms=\d+\.\d{3} "
                                    r"jitterP95ms=\d+\.\d{3} sampleN=\d+ windowMs=10000 schemaVersion=1 ")
        self.assertTrue(self.framework_lines("[INFO]  [Jitter] "))
        self.assertRegex(self.framework_lines("[INFO]  [Jitter] ")[0],
                         r"^\[INFO\]  \[Jitter\] n=\d+ mean=\d+\.\d\dus stddev=\d+\.\d\dus$")

    def test_worker_load_goes_once_a_second_to_counted_clients_only(self):
        with tc.CommandClient(SYNC_CLIENT) as sync:
            mark = sync.mark()
            time.sleep(NO_WORKER_LOAD_S)
            self.assertEqual(sync.received(tc.WORKER_LOAD, after=mark), [], "a sync client alone is not counted")

            with tc.CommandClient("housekeeping-load") as client:
                mark = client.mark()
                deadline = time.monotonic() + WORKER_LOAD_WAIT_S
                while len(client.received(tc.WORKER_LOAD, after=mark)) < 4 and time.monotonic() < deadline:
                    time.sleep(0.1)
                frames = client._frames[tc.WORKER_LOAD]
                times = [when for when, _ in frames if when > mark]
                self.assertGreaterEqual(len(times), 4)
                intervals = [b - a for a, b in zip(times, times[1:])]
                self.assertGreater(statistics.mean(intervals), 0.8, "more often than once a second")
                self.assertTrue(sync.received(tc.WORKER_LOAD, after=mark), "sync clients receive it too")

                payload = client.received(tc.WORKER_LOAD, after=mark)[-1]
                self.assertEqual(len(payload), WORKER_LOAD_BYTES)
                cores = payload[0]
                self.assertEqual(cores, min(os.cpu_count(), MAX_CORES))
                self.assertLessEqual(payload[1], cores)
                self.assertTrue(all(load <= 100 for load in payload[2:2 + cores]))
                self.assertEqual(payload[2 + cores:], bytes(WORKER_LOAD_BYTES - 2 - cores))

    def test_a_silent_reload_after_a_crash_restores_a_changed_parameter(self):
        with tc.CommandClient("housekeeping-crash") as client, tc.AudioPeer(1) as peer:
            self.assertEqual(client.load_plugin(1, 0, self.thrower).success, 1)
            self.assertTrue(peer.wait_for_output(SENT * DEFAULT_GAIN))
            client.send(tc.PLUGIN_PARAM_CHANGE, tc.param_change_payload(1, 0, 0, DOUBLE))
            self.assertTrue(peer.wait_for_output(SENT * 2))
            time.sleep(CAPTURE_WAIT_S)

            # One block that throws, and one more to fill the stream's buffer.
            peer.send([(THROW_TRIGGER, THROW_TRIGGER)] * 512, sequence=0)
            peer.send([(SENT, -SENT)] * 512, sequence=1)
            self.wait_lines("[SILENT REBOOT OK] ", 1)
            peer.receive_all()
            self.assertTrue(peer.wait_for_output(SENT * 2), "the reloaded plug-in lost the changed gain")

    def test_chain_snapshots_show_the_running_engine(self):
        with tc.CommandClient("housekeeping-chain") as client:
            self.assertEqual(client.load_plugin(2, 1, self.gain).success, 1)
            plugin_map = re.compile(r"^\[RT-PLUGIN-MAP\] hash=[0-9a-f]+ SR=44100 BS=512 n=\d+ \| .*ch1s1=ToviFixtureGain")
            environment = " audioDevice=satellite sampleRate=44100 bufferSize=512 actualBufferSize=512 "

            def snapshot_written():
                return (any(plugin_map.match(line) for line in self.lines("[RT-PLUGIN-MAP] "))
                        and any(environment in line for line in self.lines("[PATCH-ENV] ")))

            # A change within 950 ms of the previous snapshot is not written:
            # change the chain again until one is.
            deadline = time.monotonic() + LINE_WAIT_S
            while not self.server.wait_for(snapshot_written, SNAPSHOT_RETRY_S) and time.monotonic() < deadline:
                self.assertEqual(client.load_plugin(2, 2, self.gain).success, 1)
            self.assertTrue(snapshot_written())

if __name__ == "__main__":
    unittest.main()
