"""Plug-in scans of the real server as a user and a client meet them: the
first-run scan, the plug-in list, a client's full scan with its progress,
failures, shell-file question and result, server control action 3, and a
plug-in that hangs inside the server's own fallback scan."""

import os
import re
import time
import unittest
import xml.etree.ElementTree as ElementTree

import tovi_client as tc
from tovi_server import ToviServer, server_binary

GAIN = "ToviFixtureGain"
MULTI = "ToviFixtureMulti"
SLOW = "ToviFixtureSlow"
SCAN_FAIL = "ToviFixtureScanFail"
SHELL = "ToviFixtureWaveShell"
FALLBACK_HANG = "ToviFixtureFallbackHang"

SCAN_ACTION = 3
QUESTION = 2
INFO = 0
FIRST_PASS = 0
SHELL_PASS = 1

SCAN_TIMEOUT_S = 90.0
# The fallback gives a hanging plug-in 60 s and then 30 s of grace.
FALLBACK_SCAN_TIMEOUT_S = 180.0
LIST_TIMEOUT_S = 30.0
RESPONSIVE_TIMEOUT_S = 10.0

FAILURE_TEXT = ("This plugin failed to load during scan. It may need license activation on the server. "
                "Connect via Screen Sharing to activate.")
QUESTION_TEXT = ("WaveShell plugin(s) found: 1\n\nWaveShell scanning may cause the server to freeze temporarily.\n\n"
                 "Do you want to continue scanning?")


def log_lines(server, prefix):
    """The debug-log lines (time stamps removed) that begin with the prefix."""
    return [text for text in (re.sub(r"^\[[^\]]*\] ", "", line) for line in server.debug_log().splitlines())
            if text.startswith(prefix)]


def cached_names(server):
    root = ElementTree.parse(server.document_path("ToviServer", "pluginList.xml")).getroot()
    return sorted(element.get("name") for element in root if element.tag == "PLUGIN")


def write_cache(server, elements):
    folder = server.document_path("ToviServer")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "pluginList.xml"), "w", encoding="utf-8") as file:
        file.write('<?xml version="1.0" encoding="UTF-8"?>\n<KNOWNPLUGINS>\n' + "\n".join(elements)
                   + "\n</KNOWNPLUGINS>\n")


def plugin_element(name, file, uid, format_name="VST3", manufacturer="Tovi", instrument=False):
    return ('<PLUGIN name="%s" descriptiveName="%s" format="%s" category="Fx" manufacturer="%s" version="1" '
            'file="%s" uniqueId="%x" isInstrument="%d" fileTime="0" infoUpdateTime="0" numInputs="2" '
            'numOutputs="2" isShell="0" hasARAExtension="0" uid="%x"/>'
            % (name, name, format_name, manufacturer, file, uid, 1 if instrument else 0, uid + 1))


class PathStartedServer(ToviServer):
    """The server started by its bare name, found through PATH."""

    def command(self):
        return ["ToviServer" if part == server_binary() else part for part in super().command()]

    def environment(self):
        env = super().environment()
        env["PATH"] = os.path.dirname(server_binary()) + os.pathsep + env.get("PATH", "")
        return env


class ScanServer(unittest.TestCase):
    """A server with the given fixtures installed in its user's VST3 folder
    and, unless no_cache, an empty plug-in list cache (so that no first-run
    scan starts)."""

    installed = ()
    no_cache = False
    server_class = ToviServer

    def setUp(self):
        self.server = self.server_class()
        self.folder = tc.install_fixtures(self.server.home, self.installed)
        if not self.no_cache:
            write_cache(self.server, self.cached_elements())
        self.prepare()
        self.server.start()
        self.client = tc.CommandClient("scan-test")

    def cached_elements(self):
        return []

    def prepare(self):
        """Last changes to the server's files and environment before it starts."""

    def tearDown(self):
        self.client.close()
        self.server.cleanup()

    def path_of(self, name):
        return os.path.join(self.folder, name + ".vst3")

    def request_list(self, client=None):
        payload = (client or self.client).request(tc.PLUGIN_LIST_REQUEST, b"", tc.PLUGIN_LIST, LIST_TIMEOUT_S)
        self.assertEqual(len(payload), tc.PLUGIN_LIST_BYTES)
        return payload

    def remote_scan(self):
        mark = self.client.mark()
        self.client.send(tc.REMOTE_SCAN_REQUEST)
        return mark


class FirstRunScan(ScanServer):
    installed = (GAIN, MULTI)
    no_cache = True

    def test_a_start_without_a_cache_scans_and_saves_what_is_installed(self):
        cache = self.server.document_path("ToviServer", "pluginList.xml")
        self.assertTrue(self.server.wait_for(lambda: os.path.isfile(cache), SCAN_TIMEOUT_S))
        self.assertEqual(cached_names(self.server),
                         ["ToviFixtureGain", "ToviMulti Alpha", "ToviMulti Beta", "ToviMulti Gamma"])
        self.assertEqual(log_lines(self.server, "[AUTO SCAN]"),
                         ["[AUTO SCAN] No cache found \u2014 will start first-run scan"])
        self.assertTrue(self.server.wait_for(lambda: log_lines(self.server, "[PLUG-SCAN] event=end"), SCAN_TIMEOUT_S))

        count, entries = tc.parse_plugin_list(self.request_list())
        self.assertEqual(count, 4)
        self.assertEqual(self.client.load_plugin(1, 0, self.path_of(GAIN)).success, 1)


class PluginListRequest(ScanServer):
    LONG_FILE = "/p/" + "f" * 1100 + ".vst3"

    def cached_elements(self):
        elements = [plugin_element("P%d" % i, "/p/P%d.vst3" % i, 1000 + i) for i in range(2998)]
        elements.append(plugin_element("N" * 80, self.LONG_FILE, 7, "AudioUnit", "Waves Audio", True))
        elements.append(plugin_element("Old", "/p/Old.vst", 8, "VST"))
        elements.append(plugin_element("Gain", "/p/Gain.vst3", 9))
        return elements

    def test_the_whole_record_with_formats_cut_names_and_the_cap(self):
        count, entries = tc.parse_plugin_list(self.request_list())
        self.assertEqual(count, 3000)
        # The catalogue runs in the reverse order of the file; the 3001st, P0, is left out.
        self.assertEqual(entries[0], tc.PluginEntry("/p/Gain.vst3", "Gain", "Tovi", "Fx", 9, 10, 0, 0))
        self.assertEqual(entries[1].format, 2)
        cut = entries[2]
        self.assertEqual((cut.name, cut.format, cut.instrument, cut.manufacturer), ("N" * 63, 1, 1, "Waves Audio"))
        self.assertEqual(cut.file, self.LONG_FILE[:1023])
        self.assertEqual(entries[-1].name, "P1")
        self.assertNotIn("P0", [entry.name for entry in entries])
        self.assertEqual(log_lines(self.server, "[PluginListRequest]"),
                         ["[PluginListRequest] knownPluginList.size()=3001  payload.numPlugins=3000  wavesInPayload=1"])


class EmptyPluginList(ScanServer):
    def test_an_empty_catalogue_gives_an_all_zero_record(self):
        self.assertEqual(self.request_list(), bytes(tc.PLUGIN_LIST_BYTES))


class RemoteScan(ScanServer):
    installed = (SLOW, SCAN_FAIL, GAIN)

    def test_progress_failure_result_and_list_and_a_second_request_is_ignored(self):
        mark = self.remote_scan()
        first = tc.parse_scan_progress(self.client.wait_for(tc.REMOTE_SCAN_PROGRESS, SCAN_TIMEOUT_S, after=mark, take=False))
        self.client.send(tc.REMOTE_SCAN_REQUEST)

        result = tc.parse_scan_result(self.client.wait_for(tc.REMOTE_SCAN_RESULT, SCAN_TIMEOUT_S, after=mark))
        count, entries = tc.parse_plugin_list(self.client.wait_for(tc.PLUGIN_LIST, LIST_TIMEOUT_S, after=mark))
        self.client.barrier()

        self.assertEqual(result, tc.ScanResult(2, 1, 0))
        self.assertEqual(sorted(entry.name for entry in entries), ["ToviFixtureGain", "ToviSlow"])
        self.assertEqual(count, 2)
        self.assertEqual([tc.parse_scan_failure(p) for p in self.client.received(tc.REMOTE_SCAN_FAILURE, after=mark)],
                         [tc.ScanFailure(SCAN_FAIL, self.path_of(SCAN_FAIL), FAILURE_TEXT)])

        progress = [tc.parse_scan_progress(p) for p in self.client.received(tc.REMOTE_SCAN_PROGRESS, after=mark)]
        self.assertEqual(progress[0], first)
        self.assertTrue(all(p.total == 3 and p.phase == FIRST_PASS for p in progress))
        # Each file: its first message names it, then the periodic ones.
        by_file = {}
        for p in progress:
            by_file.setdefault(p.current, []).append(p.name)
        self.assertEqual(sorted(by_file), [1, 2, 3])
        self.assertEqual([p.current for p in progress], sorted(p.current for p in progress))
        stems = {names[0]: names[1:] for names in by_file.values()}
        self.assertEqual(sorted(stems), sorted([SLOW, SCAN_FAIL, GAIN]))
        slow = stems[SLOW]
        self.assertGreaterEqual(len(slow), 3)
        self.assertEqual(slow[:3], [SLOW + " (processing.)", SLOW + " (processing..)", SLOW + " (processing...)"])

        # One scan only: one result, one list, one end line.
        self.assertEqual(len(self.client.received(tc.REMOTE_SCAN_RESULT, after=mark)), 0)
        self.assertEqual(log_lines(self.server, "[NO WAVESHELL]"),
                         ["[NO WAVESHELL] sending complete + plugin list, total=2"])
        self.assertEqual(cached_names(self.server), ["ToviFixtureGain", "ToviSlow"])


class ServerControlScan(ScanServer):
    installed = (GAIN,)

    def test_action_3_starts_a_real_scan(self):
        mark = self.client.mark()
        self.client.send(tc.SERVER_CONTROL, tc.server_control_payload(SCAN_ACTION))
        self.assertEqual(tc.parse_control_state(self.client.wait_for(tc.SERVER_CONTROL_STATE, after=mark)),
                         tc.ControlState(SCAN_ACTION, 1, "Scan started"))
        result = tc.parse_scan_result(self.client.wait_for(tc.REMOTE_SCAN_RESULT, SCAN_TIMEOUT_S, after=mark))
        self.assertEqual(result, tc.ScanResult(1, 0, 0))
        count, entries = tc.parse_plugin_list(self.client.wait_for(tc.PLUGIN_LIST, LIST_TIMEOUT_S, after=mark))
        self.assertEqual((count, entries[0].name, entries[0].file), (1, GAIN, self.path_of(GAIN)))
        self.assertEqual(tc.parse_scan_progress(self.client.received(tc.REMOTE_SCAN_PROGRESS, after=mark)[0]),
                         tc.ScanProgress(1, 1, GAIN, FIRST_PASS))


def scan_children(pid):
    """The running program files of the process's children that scan a plug-in."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as children:
                for child in children.read().split():
                    with open("/proc/%s/cmdline" % child, "rb") as cmdline:
                        if b"--scan-plugin" in cmdline.read().split(b"\0"):
                            found.append(os.readlink("/proc/%s/exe" % child))
        except OSError:
            continue
    return found


class ScanOfAServerStartedThroughPath(ScanServer):
    installed = (SLOW,)
    server_class = PathStartedServer

    def test_the_children_are_copies_of_the_running_program(self):
        mark = self.remote_scan()
        children = []
        self.assertTrue(self.server.wait_for(lambda: children.extend(scan_children(self.server.process.pid)) or children,
                                             SCAN_TIMEOUT_S), "no child scan ran")
        self.assertEqual(set(children), {os.path.realpath(server_binary())})
        result = tc.parse_scan_result(self.client.wait_for(tc.REMOTE_SCAN_RESULT, SCAN_TIMEOUT_S, after=mark))
        self.assertEqual(result, tc.ScanResult(1, 0, 0))


class ShellFileQuestion(ScanServer):
    installed = (GAIN, SHELL)

    def ask(self):
        mark = self.remote_scan()
        dialog = tc.parse_dialog(self.client.wait_for(tc.SERVER_DIALOG, SCAN_TIMEOUT_S, after=mark))
        self.assertEqual(dialog._replace(id=0), tc.Dialog(0, QUESTION, ["Yes", "No"], "WaveShell Scan", QUESTION_TEXT))
        self.assertEqual(self.client.received(tc.REMOTE_SCAN_RESULT, after=mark), [])
        return mark, dialog.id

    def answer(self, dialog_id, button, client=None):
        """Answers and returns once the server has handled the answer: the
        answer and a later request of the same client reach the message
        thread in order."""
        client = client or self.client
        client.send(tc.SERVER_DIALOG_RESPONSE, tc.dialog_response_payload(dialog_id, button))
        client.audio_info()

    def test_yes_scans_the_shell_file_and_ends_with_the_list_and_the_info_dialog(self):
        mark, dialog_id = self.ask()

        with tc.CommandClient("foreign") as foreign:
            self.answer(dialog_id, 0, foreign)
        self.answer(dialog_id + 1, 0)
        self.assertFalse([p for p in map(tc.parse_scan_progress, self.client.received(tc.REMOTE_SCAN_PROGRESS, after=mark))
                          if p.phase == SHELL_PASS], "a foreign or unknown answer started the shell-file pass")

        self.answer(dialog_id, 0)
        result = tc.parse_scan_result(self.client.wait_for(tc.REMOTE_SCAN_RESULT, SCAN_TIMEOUT_S, after=mark))
        self.assertEqual(result, tc.ScanResult(4, 0, 0))
        count, entries = tc.parse_plugin_list(self.client.wait_for(tc.PLUGIN_LIST, LIST_TIMEOUT_S, after=mark))
        self.assertEqual(sorted(entry.name for entry in entries),
                         ["ToviFixtureGain", "ToviShell One", "ToviShell Three", "ToviShell Two"])
        info = tc.parse_dialog(self.client.wait_for(tc.SERVER_DIALOG, LIST_TIMEOUT_S, after=mark))
        self.assertEqual(info._replace(id=0), tc.Dialog(0, INFO, ["OK"], "WaveShell Scan Complete",
                                                        "WaveShell plugin scan completed.\n1 WaveShell file(s) scanned.\n"
                                                        "4 total plugins cached."))

        shell_progress = [p for p in map(tc.parse_scan_progress, self.client.received(tc.REMOTE_SCAN_PROGRESS, after=mark))
                          if p.phase == SHELL_PASS]
        self.assertEqual(shell_progress, [tc.ScanProgress(1, 1, "[WaveShell] " + SHELL, SHELL_PASS)])
        self.assertEqual(cached_names(self.server),
                         ["ToviFixtureGain", "ToviShell One", "ToviShell Three", "ToviShell Two"])

        # The question is answered: a repeated answer does nothing.
        self.answer(dialog_id, 0)
        self.assertEqual(len(self.client.received(tc.REMOTE_SCAN_RESULT, after=mark)), 0)
        self.assertEqual(len(log_lines(self.server, "[WAVESHELL FINAL] allWsResults=")), 1)

    def test_no_declines_with_its_line_and_no_list(self):
        mark, dialog_id = self.ask()
        self.answer(dialog_id, 1)
        result = tc.parse_scan_result(self.client.wait_for(tc.REMOTE_SCAN_RESULT, SCAN_TIMEOUT_S, after=mark))
        self.assertEqual(result, tc.ScanResult(1, 0, 0))
        self.client.barrier()
        self.assertEqual(self.client.received(tc.PLUGIN_LIST, after=mark), [])
        self.assertEqual(log_lines(self.server, "[WAVESHELL DECLINED]"), ["[WAVESHELL DECLINED] buttonIndex=1"])
        self.assertEqual(cached_names(self.server), ["ToviFixtureGain"])


class HangingFallback(ScanServer):
    installed = (FALLBACK_HANG, GAIN)

    def prepare(self):
        self.server.extra_env["TOVI_FIXTURE_HANG_RELEASE"] = self.release_file

    def tearDown(self):
        # Lets the abandoned worker out of the plug-in before the server stops.
        open(self.release_file, "w").close()
        super().tearDown()

    @property
    def release_file(self):
        return os.path.join(self.server.home, "release-hang")

    def test_a_plugin_that_hangs_in_the_fallback_freezes_nothing(self):
        mark = self.remote_scan()
        entered = self.release_file + ".entered"
        self.assertTrue(self.server.wait_for(lambda: os.path.exists(entered), SCAN_TIMEOUT_S),
                        "the fallback never entered the plug-in")

        # The message thread stays free while the worker hangs.
        started = time.monotonic()
        self.assertEqual(self.client.audio_info(), (44100, 512))
        self.assertLess(time.monotonic() - started, RESPONSIVE_TIMEOUT_S)

        result = tc.parse_scan_result(self.client.wait_for(tc.REMOTE_SCAN_RESULT, FALLBACK_SCAN_TIMEOUT_S, after=mark))
        self.assertEqual(result, tc.ScanResult(1, 1, 0))
        failures = [tc.parse_scan_failure(p) for p in self.client.received(tc.REMOTE_SCAN_FAILURE, after=mark)]
        self.assertEqual([f.name for f in failures], [FALLBACK_HANG])

        # The worker still hangs inside the plug-in; a load goes through.
        self.assertFalse(os.path.exists(self.release_file))
        ack = self.client.load_plugin(1, 0, self.path_of(GAIN))
        self.assertEqual((ack.success, ack.error), (1, ""))


if __name__ == "__main__":
    unittest.main()
