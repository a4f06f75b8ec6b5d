"""What the real server reads and writes at start-up: the runtime switches
(file and environment), the framework log file with its 2 MiB cut, and the
folders it probes."""

import json
import os
import re
import unittest

from tovi_server import ToviServer

TWO_MIB = 2 * 1024 * 1024
WELCOME = "=== ToviServer JUCE Logger session start ==="


def debug_lines(server, prefix):
    return [re.sub(r"^\[[^\]]*\] ", "", line) for line in server.debug_log().splitlines()
            if re.sub(r"^\[[^\]]*\] ", "", line).startswith(prefix)]


class RuntimeSwitches(unittest.TestCase):
    def run_server(self, file_content, env):
        server = ToviServer(env=env)
        self.addCleanup(server.cleanup)
        if file_content is not None:
            folder = os.path.join(server.home, ".config", "Tovi")
            os.makedirs(folder)
            with open(os.path.join(folder, "runtime_flags.json"), "w") as file:
                file.write(file_content)
        server.start()
        self.assertEqual(server.stop(), 0)
        return server

    def test_file_then_environment(self):
        cases = [
            ("no file, no environment", None, {},
             ["[RuntimeFlags] applied: SAT_TCP_CONTROL=0 SAT_TCP_RECONNECT=0 SAT_CHAIN_VERSION=0 SAT_LOCAL_FALLBACK=0"]),
            ("file switches on, environment adds one",
             json.dumps({"TOVI_SAT_TCP_CONTROL": True, "TOVI_SAT_CHAIN_VERSION": 1}),
             {"TOVI_SAT_LOCAL_FALLBACK": " On "},
             ["[RuntimeFlags] applied: SAT_TCP_CONTROL=1 SAT_TCP_RECONNECT=0 SAT_CHAIN_VERSION=1 SAT_LOCAL_FALLBACK=1"]),
            ("array file, environment switches off what needs control",
             "[true]", {"TOVI_SAT_TCP_RECONNECT": "yes", "TOVI_SAT_TCP_CONTROL": "no"},
             ["[RuntimeFlags] WARN: flags file is not a JSON object \u2014 ignored",
              "[RuntimeFlags] WARN: RECONNECT requires TCP_CONTROL \u2014 forced false",
              "[RuntimeFlags] applied: SAT_TCP_CONTROL=0 SAT_TCP_RECONNECT=0 SAT_CHAIN_VERSION=0 SAT_LOCAL_FALLBACK=0"]),
        ]
        for name, file_content, env, expected in cases:
            with self.subTest(name):
                server = self.run_server(file_content, env)
                self.assertEqual(debug_lines(server, "[RuntimeFlags]"), expected)
                # Written before the framework log file exists: on standard
                # error, never in that file.
                self.assertIn("[SRV] " + expected[-1], server.stderr())
                self.assertNotIn("[RuntimeFlags]", server.framework_log())


class FrameworkLogFile(unittest.TestCase):
    def run_with_old_log(self, old_bytes):
        server = ToviServer()
        self.addCleanup(server.cleanup)
        with open(server.document_path("ToviServer_juce.log"), "wb") as file:
            file.write(old_bytes)
        server.start()
        self.assertEqual(server.stop(), 0)
        with open(server.document_path("ToviServer_juce.log"), "rb") as file:
            return file.read()

    @staticmethod
    def old_log(size):
        """size bytes of numbered lines: "old line 000001\\n" and so on, the last one cut."""
        lines = b"".join(b"old line %06d\n" % number for number in range(size // 16 + 2))
        return lines[:size]

    def test_a_log_of_exactly_two_mebibytes_stays_whole(self):
        old = self.old_log(TWO_MIB)
        text = self.run_with_old_log(old)
        self.assertTrue(text.startswith(old))

    def test_a_larger_log_is_cut_at_a_line_break_within_its_last_two_mebibytes(self):
        old = self.old_log(TWO_MIB + 1)
        text = self.run_with_old_log(old)

        tail = old[-TWO_MIB:]
        kept = tail[tail.index(b"\n"):]
        self.assertTrue(text.startswith(kept), text[:64])
        self.assertFalse(text.startswith(b"old line 000000"))

        new_part = text[len(kept):].decode("utf-8")
        welcome = new_part.index(WELCOME)
        attached = new_part.index("[JUCE-LOGGER] attached pid=")
        self.assertLess(welcome, attached)
        # Only the framework's "Log started" line stands between them.
        between = [line for line in new_part[welcome:attached].splitlines() if line.strip()]
        self.assertEqual(len(between), 2, between)
        self.assertRegex(new_part[attached:].splitlines()[0],
                         r"^\[JUCE-LOGGER\] attached pid=\d+ launchMonoNs=\d+ schemaVersion=1\s*$")


class ProbedFolders(unittest.TestCase):
    def test_the_settings_folder_is_made_and_the_users_plugin_folders_are_not(self):
        server = ToviServer()
        self.addCleanup(server.cleanup)
        server.start()
        self.assertEqual(server.stop(), 0)
        self.assertTrue(os.path.isdir(server.document_path("ToviServer")))
        self.assertFalse(os.path.exists(os.path.join(server.home, ".vst3")))
        self.assertFalse(os.path.exists(os.path.join(server.home, "Library")))
        self.assertEqual(debug_lines(server, "WARN: No write access"), [])


if __name__ == "__main__":
    unittest.main()
