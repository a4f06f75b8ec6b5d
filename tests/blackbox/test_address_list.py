"""The window's address list and the detected server address, from the real
interfaces of network namespaces made for each case: one with only the
loopback interface, one with a bridge interface and a wireless-like address.

Needs root and unshare (as the tests run); skipped otherwise. Every process
runs in a namespace of its own, so no port is shared with other tests.
"""

import os
import subprocess
import unittest

from tovi_client import write_plugin_list
from tovi_server import ToviServer, can_isolate_instance_lock, server_binary

HOST = os.path.join(os.environ.get("TOVI_BUILD_DIR", "build"), "tests", "host", "tovi_address_list_host")
HOST_TIMEOUT_S = 60
LOG_TIMEOUT_S = 60

LOOPBACK_ONLY = "true"
# A bridge cabled to a client computer, and a second interface (a pair of
# virtual Ethernet ends) with a home-network address.
BRIDGE_AND_LAN = ("ip link add bridge0 type bridge && ip addr add 169.254.10.2/16 dev bridge0"
                  " && ip link set bridge0 up"
                  " && ip link add wifi0 type veth peer name wifi1 && ip addr add 192.168.1.5/24 dev wifi0")


def in_namespace(setup, command):
    """Runs the command in a new network namespace built by setup; returns its output."""
    script = 'ip link set lo up && %s && exec "$@"' % setup
    result = subprocess.run(["unshare", "--net", "--", "sh", "-c", script, "sh"] + command,
                            capture_output=True, text=True, timeout=HOST_TIMEOUT_S,
                            env=dict(os.environ, DISPLAY=":65000"))
    if result.returncode != 0:
        raise RuntimeError("status %d: %s" % (result.returncode, result.stderr[-2000:]))
    return result.stdout.splitlines()


@unittest.skipUnless(can_isolate_instance_lock(), "needs root and unshare for network namespaces")
class AddressList(unittest.TestCase):
    def test_only_loopback_lists_localhost_selected_and_all_interfaces(self):
        self.assertEqual(in_namespace(LOOPBACK_ONLY, [HOST]), [
            "ITEM 1 127.0.0.1  (Localhost)",
            "ITEM 2 0.0.0.0  (All Interfaces)",
            "SELECTED 1",
            "DETECTED 127.0.0.1",
        ])

    def test_a_bridge_comes_first_and_is_selected(self):
        self.assertEqual(in_namespace(BRIDGE_AND_LAN, [HOST]), [
            "ITEM 1 169.254.10.2  (Thunderbolt Bridge)",
            "ITEM 2 192.168.1.5  (LAN)",
            "ITEM 3 127.0.0.1  (Localhost)",
            "ITEM 4 0.0.0.0  (All Interfaces)",
            "SELECTED 1",
            "DETECTED 169.254.10.2",
        ])


@unittest.skipUnless(can_isolate_instance_lock(), "needs root and unshare for network namespaces")
class DetectedAddress(unittest.TestCase):
    def detected_line(self, setup):
        with ToviServer(network_setup=setup) as server:
            # An empty plug-in list spares the run a first-run scan.
            write_plugin_list(server_binary(), server.home, [])
            server.launch()
            prefix = "[satellite] Auto-start: detected IP = "
            self.assertTrue(server.wait_for(lambda: prefix in server.debug_log(), LOG_TIMEOUT_S), server.stderr())
            lines = [line for line in server.debug_log().splitlines() if prefix in line]
            self.assertEqual(server.stop(), 0)
        self.assertEqual(len(lines), 1)
        return lines[0].split(prefix, 1)[1]

    def test_the_server_logs_the_bridge_address_it_found(self):
        self.assertEqual(self.detected_line(BRIDGE_AND_LAN), "169.254.10.2")

    def test_without_a_bridge_the_server_logs_localhost(self):
        self.assertEqual(self.detected_line(LOOPBACK_ONLY), "127.0.0.1")


if __name__ == "__main__":
    unittest.main()
