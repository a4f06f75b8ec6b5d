"""A plug-in that hangs the child scan: the stall limit ends the run after 30 s
with its warning, and the process exits with 0 although the scan thread is
still inside the plug-in."""

import os
import shutil
import tempfile
import time
import unittest

from scan_child_support import fixture, start_child

STALL_LIMIT_S = 30
SHUTDOWN_WAIT_S = 5
# Beyond the limits: process start, timer ticks and a slow machine.
SLACK_S = 15


class ChildScanHangTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tovi-scan-hang-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def test_stall_limit_warns_and_the_process_exits(self):
        path = fixture("ToviFixtureHang")
        result_file = os.path.join(self.home, "hang.txt")
        warning = b"WARN:stall timeout (30s no progress) \xe2\x80\x94 " + path.encode()

        start = time.monotonic()
        to_stdout = start_child(["--scan-plugin", path], self.home)
        to_file = start_child(["--scan-plugin", path, "--result-file", result_file], self.home)
        for child in (to_stdout, to_file):
            self.addCleanup(child.kill)

        first_line = to_stdout.stdout.readline()
        first_line_at = time.monotonic() - start
        self.assertEqual(first_line, b"DONE:0\n")
        self.assertGreaterEqual(first_line_at, STALL_LIMIT_S)
        self.assertEqual(to_stdout.stdout.read(), warning + b"\n")

        for child in (to_stdout, to_file):
            self.assertEqual(child.wait(timeout=STALL_LIMIT_S + SHUTDOWN_WAIT_S + SLACK_S), 0)
        ended_at = time.monotonic() - start

        # The exit waited for the scan thread, in vain, before it ended the process.
        self.assertGreaterEqual(ended_at - first_line_at, SHUTDOWN_WAIT_S - 1)
        self.assertLess(ended_at, STALL_LIMIT_S + SHUTDOWN_WAIT_S + SLACK_S)
        self.assertEqual(to_file.stdout.read(), b"")
        with open(result_file, "rb") as f:
            self.assertEqual(f.read(), b"DONE:0\r\n" + warning + b"\r\n")


if __name__ == "__main__":
    unittest.main()
