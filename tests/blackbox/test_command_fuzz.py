"""A seeded, bounded fuzz of every client command against the real server:
it must stay up and go on serving. Run under the sanitizer build, any
memory or undefined-behaviour fault ends the server and this test."""

import os
import unittest

import tovi_client as tc
import tovi_fuzz
from tovi_server import ToviServer

SEED = int(os.environ.get("TOVI_FUZZ_SEED", "17"))
FRAMES = 3000


class CommandFuzzTest(unittest.TestCase):
    def test_the_server_survives_fuzzed_frames_of_every_command(self):
        with ToviServer() as server:
            server.start()
            connections = tovi_fuzz.run(SEED, FRAMES)
            self.assertGreater(connections, 1)
            self.assertTrue(server.is_running(), server.stderr()[-4000:])
            with tc.CommandClient("after-fuzz") as client:
                client.barrier()


if __name__ == "__main__":
    unittest.main()
