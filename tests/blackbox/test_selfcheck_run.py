"""The self-check mode of the real binary ("--run-tests"): one summary line
alone on standard output, the runner's lines on standard error, the twelve
classes with their sections in suite order, and an exit status that is the
number of failed checks (never 0 after a failure)."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from tovi_server import NO_DISPLAY

BUILD_DIR = os.environ["TOVI_BUILD_DIR"]

RUN_TIMEOUT_S = 120

PASSING_SUMMARY = b"=== ToviTests summary: 67 test class(es), 442 pass, 0 fail ===\n"

# The largest seed the runner draws is below 0x7FFFFFF.
SEED_BOUND = 0x7FFFFFF

SECTION_LINE = re.compile(r"^Starting tests in: (.*?) / (.*)\.\.\.$")
SEED_LINE = re.compile(r"^Random seed: 0x([0-9a-f]+)$")

# Every section of the suite as (class test name, section title), in run order.
SECTIONS = [
    ("StripAggregates", "countSoloedStrips - none soloed returns 0"),
    ("StripAggregates", "countSoloedStrips - partial solo counted"),
    ("StripAggregates", "countSoloedStrips - numChannels less than array size only counts range"),
    ("StripAggregates", "countSoloedStrips - all soloed"),
    ("StripAggregates", "maxLatencySamples - picks maximum"),
    ("StripAggregates", "maxLatencySamples - all zero returns 0"),
    ("StripAggregates", "maxLatencySamples - single element"),
    ("SilentReboot", "SR-T1: crashed slot is latched (pass-through precondition)"),
    ("SilentReboot", "SR-T2: kSvrMaxSlotRestarts==3, restartCount initial==0"),
    ("SilentReboot", "SR-T3: restartCount exceeds limit — guarded correctly"),
    ("SilentReboot", "SR-T4: restartCount resets to 0 after successful reload"),
    ("SilentReboot", "SR-T5: onSlotRestartRequested callback wiring"),
    ("SilentReboot", "SR-T6: per-slot restartCount independence (8 slots)"),
    ("SilentReboot", "SR-T7: slotDesc_ default-initialized (empty name)"),
    ("SilentReboot", "SR-T8: captureSlotState with no plugin leaves blob empty"),
    ("SilentReboot", "SR-T9: crashed slot skipped by state snapshot (last good state preserved)"),
    ("SilentReboot", "SR-T10: auto-restart counter accumulates on rapid re-crashes, latches after max"),
    ("SilentReboot", "SR-T11: long-stable run resets auto-restart budget"),
    ("PluginEditorScale", "ES-T1: timerCallback expected size == resized() bounds (1:1)"),
    ("PluginEditorScale", "ES-T2: 1px tolerance suppresses cascade, 2px triggers sync"),
    ("PluginEditorScale", "ES-T3: loop-break when plugin enforces its own size"),
    ("PluginEditorScale", "ES-T6: soak simulation — 10k timer iterations stability"),
    ("PluginEditorScale", "ES-T7: VST3 editor never pins (AU-only gate)"),
    ("PluginEditorScale", "ES-T8: AU one-shot expand (>2x) settles, no pin"),
    ("PluginEditorScale", "ES-T9: AU continuous runaway pins at streak>=4 & >2x"),
    ("PluginEditorScale", "ES-T10: tiny editor (<=200x150) never pins"),
    ("PluginEditorScale", "ES-T11: intermittent expands never accumulate to false pin"),
    ("PluginEditorScale", "ES-T12: stays locked once pinned"),
    ("RoutingTypes", "ServerRouting default init"),
    ("RoutingTypes", "ServerRouting copy ctor preserves atomic values"),
    ("RoutingTypes", "ServerRouting copy assign preserves atomic values"),
    ("RoutingTypes", "ChannelRouting atomic defaults"),
    ("RoutingTypes", "RoutingTypes constant values"),
    ("T2_MultiTU_NodeIdRegression", "T2-1: Multi-TU PatchLogger.h include — link succeeded (ODR guard)"),
    ("T2_MultiTU_NodeIdRegression", "T2-2: nodeId() Release — non-null, non-empty, no crash"),
    ("T5_PlugScanWorkerObs", "T5-5: sink 미연결 → emitWorkerActivity / emitPluginScanActivity silent"),
    ("T5_PlugScanWorkerObs", "T5-1: emitWorkerActivity(start, 9) — [RT-WORKER] 필드 검증"),
    ("T5_PlugScanWorkerObs", "T5-2: emitWorkerActivity(stop, 0) — numWorkers=0 검증"),
    ("T5_PlugScanWorkerObs", "T5-3: emitPluginScanActivity(start, local) — [PLUG-SCAN] 필드 검증"),
    ("T5_PlugScanWorkerObs", "T5-4: emitPluginScanActivity(start, server) — scope=server 검증"),
    ("T6_RssSampleObs", "T6-3: sink 미연결 → emitRssSample() silent"),
    ("T6_RssSampleObs", "T6-1: emitRssSample(123456) — [RT-RSS] 필드 검증"),
    ("T6_RssSampleObs", "T6-2: queryResidentKb() — 현재 프로세스 RSS > 0"),
    ("T7_NetDropJitterObs", "T7-3: sink 초기화 전 → emitSocketDrop / emitClientJitter no-crash"),
    ("T7_NetDropJitterObs", "T7-1/2: [SOC-DROP] / [CLIENT-JITTER] 필드 검증"),
    ("T9_ObsKeyContract", "T9-1: sessionId() — 8자 hex 문자열"),
    ("T9_ObsKeyContract", "T9-2: nextEventId() — prefix=sessionId + 단조 증가 N"),
    ("T9_ObsKeyContract", "T9-3: commonObsKeys() — schemaVersion / sessionId / eventId 포함"),
    ("T9_ObsKeyContract", "T9-4: commonObsKeys() 연속 2회 — eventId 고유성"),
    ("T8_PatchHeaderHash", "T8-1/2: PATCH-HEADER gitSha= / runtimeConfigHash= 필드 검증"),
    ("T8_PatchHeaderHash", "T8-3: computeRuntimeConfigHash() 멱등성 — 동일 값 반환"),
    ("T10_SoakNetwork", "T10-3: sink 초기화 전 → emitPlugInit / emitPlugInitFail no-crash"),
    ("T10_SoakNetwork", "T10-1/2: [PLUG-INIT] / [PLUG-INIT-FAIL] 필드 검증"),
    ("T10_SoakNetwork", "T10-4: emitPlugInitFail() frame 전부 null → stack=N/A"),
    ("SatTransitionLog contract", "1: schema v1 required fields present"),
    ("SatTransitionLog contract", "2: field order frozen"),
    ("SatTransitionLog contract", "12: schema version emitted as first field"),
    ("SatTransitionLog contract", "3: field types parse"),
    ("SatTransitionLog contract", "4: epoch counter monotonic unique"),
    ("SatTransitionLog contract", "5: monotonicMs non-decreasing"),
    ("SatTransitionLog contract", "6: null logger no-crash"),
    ("SatTransitionLog contract", "7: reason toString unique non-sentinel"),
    ("SatTransitionLog contract", "8: RT thread guard blocks emit (mechanism only)"),
    ("SatTransitionLog contract", "9: line size bounded 512 bytes"),
    ("SatTransitionLog contract", "10: control char sanitize invertible"),
    ("SatTransitionLog contract", "11: sanitize round-trip invariant"),
    ("SatTransitionLog contract", "13: RTAudioScope RAII covers entry/exit"),
]


def find_binary(pattern):
    matches = glob.glob(os.path.join(BUILD_DIR, pattern), recursive=True)
    if not matches:
        raise RuntimeError(pattern + " is not built under " + BUILD_DIR)
    return matches[0]


class SelfCheckRun(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tovi-selfcheck-")
        self.addCleanup(shutil.rmtree, self.home, True)
        os.makedirs(os.path.join(self.home, "Documents"))

    def run_program(self, arguments):
        """Runs a program without a display under the temporary HOME; returns
        (exit status, stdout bytes, stderr text)."""
        env = dict(os.environ, HOME=self.home)
        env["DISPLAY"] = NO_DISPLAY
        completed = subprocess.run(arguments, cwd=self.home, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S)
        # Titles and messages are UTF-8; a mis-encoded one fails here.
        return completed.returncode, completed.stdout, completed.stderr.decode("utf-8")

    def run_suite(self):
        return self.run_program([find_binary("app/ToviServer_artefacts/**/ToviServer"), "--run-tests"])

    def seed_of(self, errors):
        seeds = [SEED_LINE.match(line) for line in errors.splitlines()]
        seeds = [match for match in seeds if match]
        self.assertEqual(len(seeds), 1, errors)
        return int(seeds[0].group(1), 16)

    def test_passing_suite_prints_only_the_summary_and_exits_with_0(self):
        status, output, errors = self.run_suite()

        self.assertEqual(output, PASSING_SUMMARY, errors)
        self.assertEqual(status, 0, errors)
        self.assertNotIn("FAILED", errors)
        self.assertNotIn("ToviTests summary", errors)

    def test_runner_lines_name_every_section_in_suite_order(self):
        _, _, errors = self.run_suite()
        lines = errors.splitlines()

        self.assertRegex(lines[0], SEED_LINE)
        self.assertLess(self.seed_of(errors), SEED_BOUND)
        sections = [SECTION_LINE.match(line).groups() for line in lines if SECTION_LINE.match(line)]
        self.assertEqual(sections, SECTIONS)

        class_order = []
        for name, _ in sections:
            if name not in class_order:
                class_order.append(name)
        self.assertEqual(len(class_order), 12)
        self.assertIn("  emitted line size = ", errors)

    def test_seed_is_drawn_anew_and_does_not_change_the_summary(self):
        first_status, first_output, first_errors = self.run_suite()
        second_status, second_output, second_errors = self.run_suite()

        self.assertNotEqual(self.seed_of(first_errors), self.seed_of(second_errors))
        self.assertEqual((first_status, first_output), (second_status, second_output))

    def test_failed_checks_set_a_nonzero_exit_status_capped_at_255(self):
        program = find_binary("tests/selfcheck/tovi_failing_selfcheck")
        cases = [("1", 1), ("2", 2), ("300", 255)]

        for failures, expected_status in cases:
            with self.subTest(failures=failures):
                status, output, errors = self.run_program([program, failures])

                self.assertEqual(status, expected_status, errors)
                self.assertEqual(output, ("=== ToviTests summary: 1 test class(es), 1 pass, "
                                          + failures + " fail ===\n").encode())
                self.assertIn("deliberate failure " + failures, errors)
                self.assertRegex(errors.splitlines()[0], SEED_LINE)


if __name__ == "__main__":
    unittest.main()
