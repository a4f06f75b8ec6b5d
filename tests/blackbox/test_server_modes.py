"""The program's three modes and their exit statuses, through the real binary."""

import os
import re
import subprocess
import tempfile
import unittest

from tovi_server import NO_DISPLAY, ToviServer, server_binary

RUN_TIMEOUT_S = 60
# The exact counts belong to the self-check tests; here only the mode matters.
SUMMARY = re.compile(rb"=== ToviTests summary: [1-9][0-9]* test class\(es\), [1-9][0-9]* pass, 0 fail ===\n")


def run_windowless(arguments):
    """Runs the binary without a display in a temporary HOME; returns (status, stdout, stderr, home files)."""
    with tempfile.TemporaryDirectory(prefix="tovi-mode-") as home:
        os.makedirs(os.path.join(home, "Documents"))
        env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        env["HOME"] = home
        # No X server uses this number: the run stays headless whatever
        # displays other runs on the machine have open.
        env["DISPLAY"] = NO_DISPLAY
        completed = subprocess.run([server_binary()] + arguments, env=env, cwd=home, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S)
        documents = sorted(os.listdir(os.path.join(home, "Documents")))
        return completed.returncode, completed.stdout, completed.stderr, documents


class SelfCheckMode(unittest.TestCase):
    def test_run_tests_wherever_it_stands(self):
        for arguments in (["--run-tests"],
                          ["-x", "value", "--run-tests"],
                          ["--scan-plugin", "/nowhere/Plugin.vst3", "--run-tests"]):
            with self.subTest(arguments=arguments):
                status, stdout, stderr, documents = run_windowless(arguments)
                self.assertEqual(status, 0)
                self.assertIsNotNone(SUMMARY.fullmatch(stdout), stdout)
                self.assertIn(b"Random seed: 0x", stderr)
                # Nothing of the server exists in this mode: no log, no folder.
                self.assertEqual(documents, [])


class ChildScanMode(unittest.TestCase):
    def test_scan_plugin_with_a_path_makes_no_window_and_no_server(self):
        for arguments in (["--scan-plugin", "/nowhere/Plugin.vst3"],
                          ["--result-file", "/nowhere/result.txt", "--scan-plugin", "/nowhere/Plugin.vst3"]):
            with self.subTest(arguments=arguments):
                status, _, _, documents = run_windowless(arguments)
                self.assertEqual(status, 0)
                self.assertNotIn("ToviServer_debug.log", documents)


class WindowMode(unittest.TestCase):
    """Anything that is not a whole, exact option starts the window and the server."""

    def test_options_in_other_spellings_start_the_server(self):
        for arguments in (["--RUN-TESTS"], ["--run-tests=1"], ["--Scan-Plugin", "/nowhere/Plugin.vst3"]):
            with self.subTest(arguments=arguments), ToviServer(arguments) as server:
                server.start()
                self.assertEqual(server.stop(), 0)
                self.assertIn("[shutdown] C9 chain debounce shutdown (2nd layer)", server.debug_log())

    def test_scan_plugin_as_the_last_argument_starts_windows_beside_each_other(self):
        with ToviServer(["--scan-plugin"]) as first, ToviServer(["--scan-plugin"]) as second:
            first.start()
            # No single-instance rule: the second copy stays up, though it
            # cannot have the port.
            second.launch(wait_for_lock=False)
            self.assertTrue(second.wait_for(lambda: "failed to listen on port 47200" in second.framework_log(), 30))
            self.assertTrue(second.is_running())
            self.assertTrue(first.is_listening())
            self.assertEqual(second.stop(), 0)
            self.assertEqual(first.stop(), 0)


if __name__ == "__main__":
    unittest.main()
