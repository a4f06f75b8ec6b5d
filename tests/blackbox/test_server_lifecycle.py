"""Start-up and shut-down of the real server: banner, shut-down order, the
plug-in list, the single-instance rule and a port that is taken."""

import re
import signal
import socket
import time
import unittest
import xml.etree.ElementTree as ElementTree

from tovi_server import AUDIO_PORT_BASE, COMMAND_PORT, CONTROL_PORT, ToviServer

BANNER = "[STARTUP-BANNER] role=server schema=1 caps=0x00000003 buildSha=0xcafebabe wireHdr=40\n"
REFUSED_START_TIMEOUT_S = 30
ENGINE_START_TIMEOUT_S = 30
STAY_UP_S = 2.0
FIRST_RUN_SCAN_TIMEOUT_S = 60

SHUTDOWN_LINES = [
    "[shutdown] ~ServerMainComponent ENTER",
    "[shutdown] stopTimer done",
    "[stopServer] ENTER",
    "[stopServer] C9 chain debounce torn down",
    "[stopServer] audio stream stopped",
    "[stopServer] meter broadcaster stopped",
    "[stopServer] command server stopped",
    "[stopServer] audio server stopped",
    "[stopServer] EXIT",
    "[shutdown] stopServer done",
    "[shutdown] pluginList.xml saved \u2014 destructor body END (member destruction follows)",
    "[shutdown] C9 chain debounce shutdown (2nd layer)",
]


def tagged_lines(log_text, prefixes):
    """The debug-log lines (time stamps removed) that begin with one of the prefixes."""
    lines = []
    for line in log_text.splitlines():
        text = re.sub(r"^\[[^\]]*\] ", "", line)
        if text.startswith(prefixes):
            lines.append(text)
    return lines


class ShutDown(unittest.TestCase):
    def check_normal_shutdown(self, quit_signal):
        with ToviServer() as server:
            server.start()
            # The engine comes up from the message loop: channel streams and
            # the control socket.
            self.assertTrue(server.wait_for(lambda: server.has_udp_port(CONTROL_PORT), ENGINE_START_TIMEOUT_S))
            for channel in (1, 64):
                self.assertTrue(server.has_udp_port(AUDIO_PORT_BASE + channel), channel)
            # Without a cache the first-run scan runs; an unfinished one keeps
            # the shut-down from saving.
            self.assertTrue(server.wait_for(lambda: "[PLUG-SCAN] event=end" in server.debug_log(), FIRST_RUN_SCAN_TIMEOUT_S))
            self.assertEqual(server.stop(quit_signal), 0)

            self.assertEqual(server.stdout(), BANNER)
            log = server.debug_log()
            self.assertEqual(tagged_lines(log, ("[shutdown]", "[stopServer]")), SHUTDOWN_LINES)

            cache = ElementTree.parse(server.document_path("ToviServer", "pluginList.xml"))
            self.assertEqual(cache.getroot().tag, "KNOWNPLUGINS")

            # The framework log file is detached first: only the first line reaches it.
            framework_log = server.framework_log()
            self.assertIn("[SRV] [shutdown] ~ServerMainComponent ENTER", framework_log)
            self.assertNotIn("[shutdown] stopTimer done", framework_log)

    def test_sigint_shuts_down_in_order_and_saves_the_plugin_list(self):
        self.check_normal_shutdown(signal.SIGINT)

    def test_sigterm_shuts_down_like_sigint(self):
        self.check_normal_shutdown(signal.SIGTERM)


class SingleInstance(unittest.TestCase):
    def test_a_second_start_ends_at_once_with_status_0(self):
        with ToviServer() as first, ToviServer(instance_lock_of=first) as second:
            first.start()
            second.launch(wait_for_lock=False)
            self.assertEqual(second.wait_exit(REFUSED_START_TIMEOUT_S), 0)
            # The refused copy made nothing: no server object, no logs.
            self.assertEqual(second.stdout(), "")
            self.assertEqual(second.debug_log(), "")
            self.assertTrue(first.is_listening())
            self.assertEqual(first.stop(), 0)


class TakenPort(unittest.TestCase):
    def test_a_taken_port_is_logged_and_the_program_stays_up(self):
        blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(blocker.close)
        # Connections of earlier tests may linger in TIME_WAIT on the port;
        # two listeners are refused all the same.
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", COMMAND_PORT))
        blocker.listen(1)

        with ToviServer() as server:
            server.launch()
            self.assertTrue(server.wait_for(
                lambda: "ERROR: ToviCommandServer failed to listen on port 47200" in server.framework_log(), 30))
            time.sleep(STAY_UP_S)
            self.assertTrue(server.is_running())

            # The banner of the first start, and nothing of a started server.
            self.assertEqual(server.stdout(), BANNER)
            log = server.debug_log()
            self.assertNotIn("[BUILD]", log)
            self.assertNotIn("[PATCH-HEADER]", log)

            self.assertEqual(server.stop(), 0)
            lines = tagged_lines(server.debug_log(), ("[shutdown]", "[stopServer]"))
            self.assertEqual(lines[:4], ["[shutdown] ~ServerMainComponent ENTER",
                                         "[shutdown] stopTimer done",
                                         "[stopServer] already stopped \u2014 skip",
                                         "[shutdown] stopServer done"])


if __name__ == "__main__":
    unittest.main()
