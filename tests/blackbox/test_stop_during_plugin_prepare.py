"""A client stops the server while another client's plug-in move or channel
reorder is inside a plug-in's preparation: the stop finishes, and the
program then ends on SIGINT.

The fixture holds its activation (part of its preparation) while the test
has armed the hold. The stop is requested while it holds, and the hold is
released only once the stop request has reached the server. For a VST3
plug-in the framework prepares under its message lock: a preparation on a
client's handler thread then waits for the message thread, while a stop
there waits for that handler thread."""

import os
import shutil
import tempfile
import unittest

import tovi_client as tc
from tovi_server import CONTROL_PORT, ToviServer, server_binary

HOLD = "ToviFixturePrepareHold"
STOP_SERVER = 1
ENGINE_WAIT_S = 30.0
HOLD_WAIT_S = 30.0
STOP_WAIT_S = 30.0
QUIT_WAIT_S = 30.0

REQUESTS = [
    ("plug-in move", tc.PLUGIN_MOVE, tc.four_u32_payload(1, 0, 2, 0)),
    ("channel swap", tc.CHANNEL_SWAP, tc.two_u32_payload(1, 2)),
    ("channel move", tc.CHANNEL_MOVE, tc.two_u32_payload(1, 2)),
]


class StopDuringPluginPrepareTest(unittest.TestCase):
    def test_a_stop_during_a_held_preparation_finishes_and_the_program_quits(self):
        for name, command, payload in REQUESTS:
            with self.subTest(name):
                self.stop_during_held_preparation(command, payload)

    def stop_during_held_preparation(self, command, payload):
        hold_folder = tempfile.mkdtemp(prefix="tovi-hold-")
        self.addCleanup(shutil.rmtree, hold_folder, True)
        hold = os.path.join(hold_folder, "hold")

        with ToviServer(env={"TOVI_FIXTURE_HOLD": hold}) as server:
            plugin = tc.write_plugin_list(server_binary(), server.home, [HOLD])[0]
            server.start()
            self.assertTrue(server.wait_for(lambda: server.has_udp_port(CONTROL_PORT), ENGINE_WAIT_S))

            with tc.CommandClient("mover") as mover, tc.CommandClient("stopper") as stopper:
                for channel in (1, 2):
                    self.assertEqual(mover.load_plugin(channel, 0, plugin).success, 1)

                open(hold, "w").close()
                try:
                    mover.send(command, payload)
                    self.assertTrue(server.wait_for(lambda: os.path.exists(hold + ".entered"), HOLD_WAIT_S),
                                    "the request never reached the plug-in's preparation")

                    # Commands of one client are handled in order: once the
                    # barrier is answered, the stop request has been taken in.
                    stopper.send(tc.SERVER_CONTROL, tc.server_control_payload(STOP_SERVER))
                    stopper.barrier()
                finally:
                    os.remove(hold)

                self.assertTrue(server.wait_for(lambda: "[stopServer] EXIT" in server.debug_log(), STOP_WAIT_S),
                                "the stop never finished")

            self.assertEqual(server.stop(timeout=QUIT_WAIT_S), 0, "the program did not quit on SIGINT")

if __name__ == "__main__":
    unittest.main()
