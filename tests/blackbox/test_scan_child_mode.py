"""The child scanning mode of the real binary: its result lines, byte for byte,
on standard output and in the result file."""

import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from scan_child_support import SIGABRT_RETURN_CODE, fixture, run_child

XML_DECLARATION_THEN_PLUGIN = b'DESC:<?xml version="1.0" encoding="UTF-8"?>    <PLUGIN '
UTF8_BOM = b"\xef\xbb\xbf"


def plugin_attributes(desc_line):
    """The attributes of the PLUGIN element of one DESC line."""
    element = ElementTree.fromstring(desc_line[len(b"DESC:"):])
    assert element.tag == "PLUGIN"
    return element.attrib


def stdout_lines(output):
    """Splits standard output, whose every line ends with LF alone."""
    assert b"\r" not in output, output
    assert output.endswith(b"\n"), output
    return output[:-1].split(b"\n")


def result_file_lines(data):
    """Splits a result file, whose every line ends with CR LF."""
    assert not data.startswith(UTF8_BOM)
    assert data.endswith(b"\r\n"), data
    lines = data[:-2].split(b"\r\n")
    for line in lines:
        assert b"\r" not in line and b"\n" not in line, line
    return lines


class ChildScanModeTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tovi-scan-child-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def test_effect_reports_one_description_on_stdout(self):
        path = fixture("ToviFixtureGain")
        code, output = run_child(["--scan-plugin", path], self.home)

        self.assertEqual(code, 0)
        lines = stdout_lines(output)
        self.assertEqual(lines[1:], [b"SUB:1", b"DONE:1"])
        self.assertTrue(lines[0].startswith(XML_DECLARATION_THEN_PLUGIN + b'name="ToviFixtureGain" format="VST3"'), lines[0])
        attributes = plugin_attributes(lines[0])
        self.assertEqual(attributes["name"], "ToviFixtureGain")
        self.assertEqual(attributes["category"], "Fx")
        self.assertEqual(attributes["manufacturer"], "Tovi Fixtures")
        self.assertEqual(attributes["file"], path)
        self.assertEqual(attributes["isInstrument"], "0")
        self.assertEqual((attributes["numInputs"], attributes["numOutputs"]), ("2", "2"))

    def test_instrument_into_a_result_file_in_new_folders(self):
        result_folder = os.path.join(self.home, "made", "for it")
        result_file = os.path.join(result_folder, "result.txt")
        code, output = run_child(["--scan-plugin", fixture("ToviFixtureInstrument"), "--result-file", result_file], self.home)

        self.assertEqual(code, 0)
        self.assertEqual(output, b"")
        with open(result_file, "rb") as f:
            lines = result_file_lines(f.read())
        self.assertEqual(lines[1:], [b"SUB:1", b"DONE:1"])
        self.assertTrue(lines[0].startswith(XML_DECLARATION_THEN_PLUGIN + b'name="ToviFixtureInstrument"'), lines[0])
        attributes = plugin_attributes(lines[0])
        self.assertEqual(attributes["isInstrument"], "1")
        self.assertEqual((attributes["numInputs"], attributes["numOutputs"]), ("0", "2"))
        # Written through a hidden temporary file that became the result file.
        self.assertEqual(os.listdir(result_folder), ["result.txt"])

    def test_bundle_with_three_plugins(self):
        for result_file in (None, os.path.join(self.home, "three.txt")):
            with self.subTest(result_file=result_file):
                arguments = ["--scan-plugin", fixture("ToviFixtureMulti")]
                if result_file:
                    arguments += ["--result-file", result_file]
                code, output = run_child(arguments, self.home)

                self.assertEqual(code, 0)
                if result_file:
                    self.assertEqual(output, b"")
                    with open(result_file, "rb") as f:
                        lines = result_file_lines(f.read())
                else:
                    lines = stdout_lines(output)
                names = [plugin_attributes(line)["name"] for line in lines[:3]]
                self.assertEqual(names, ["ToviMulti Alpha", "ToviMulti Beta", "ToviMulti Gamma"])
                # The one batch is reported with its count, unless it arrived
                # between a tick's report and its finish.
                self.assertIn(lines[3:], ([b"SUB:3", b"DONE:3"], [b"DONE:3"]))

    def test_paths_without_plugins_report_done_zero(self):
        empty_bundle = os.path.join(self.home, "with blank", "Empty Bundle.vst3")
        os.makedirs(empty_bundle)
        text_file = os.path.join(self.home, "notes.txt")
        with open(text_file, "w") as f:
            f.write("not a plug-in")
        missing = os.path.join(self.home, "Missing.vst3")

        for path in (empty_bundle, text_file, missing):
            with self.subTest(path=path):
                self.assertEqual(run_child(["--scan-plugin", path], self.home), (0, b"DONE:0\n"))
                result_file = os.path.join(self.home, "zero.txt")
                self.assertEqual(run_child(["--scan-plugin", path, "--result-file", result_file], self.home), (0, b""))
                with open(result_file, "rb") as f:
                    self.assertEqual(f.read(), b"DONE:0\r\n")

    def test_option_order_and_quoted_values(self):
        result_file = os.path.join(self.home, "quoted.txt")
        code, output = run_child(["--result-file", '"' + result_file + '"', "--scan-plugin", '"' + fixture("ToviFixtureGain") + '"'],
                                 self.home)
        self.assertEqual((code, output), (0, b""))
        with open(result_file, "rb") as f:
            lines = result_file_lines(f.read())
        self.assertEqual(plugin_attributes(lines[0])["file"], fixture("ToviFixtureGain"))
        self.assertEqual(lines[1:], [b"SUB:1", b"DONE:1"])

        code, output = run_child(["--scan-plugin", fixture("ToviFixtureGain"), "--result-file"], self.home)
        self.assertEqual(code, 0)
        self.assertEqual(stdout_lines(output)[1:], [b"SUB:1", b"DONE:1"])

    def test_a_plugin_that_crashes_the_child_leaves_no_done(self):
        for name in ("ToviFixtureAbort", "ToviFixtureChildAbort"):
            with self.subTest(name=name):
                self.assertEqual(run_child(["--scan-plugin", fixture(name)], self.home), (SIGABRT_RETURN_CODE, b""))
                result_file = os.path.join(self.home, name + ".txt")
                code, output = run_child(["--scan-plugin", fixture(name), "--result-file", result_file], self.home)
                self.assertEqual((code, output), (SIGABRT_RETURN_CODE, b""))
                self.assertFalse(os.path.exists(result_file))
                self.assertEqual([entry for entry in os.listdir(self.home) if entry.startswith(".")], [])

    def test_plugin_output_does_not_reach_the_result_file(self):
        result_file = os.path.join(self.home, "noisy.txt")
        code, output = run_child(["--scan-plugin", fixture("ToviFixtureNoisy"), "--result-file", result_file], self.home)

        self.assertEqual(code, 0)
        self.assertGreater(len(output), 1000000)  # the plug-in's own printing
        with open(result_file, "rb") as f:
            lines = result_file_lines(f.read())
        self.assertEqual(plugin_attributes(lines[0])["name"], "ToviFixtureNoisy")
        self.assertEqual(lines[1:], [b"SUB:1", b"DONE:1"])


if __name__ == "__main__":
    unittest.main()
