#!/usr/bin/env bash
# Builds the program and the command-server host with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own (only those two
# targets), then runs the black-box protocol tests and the seeded command
# fuzz against them. Any sanitizer report fails the run.
# Usage: scripts/sanitize.sh [release-build-dir]
# The fixture plug-ins come from the Release build, which must exist.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
release=${1:-$root/build}
build=$release-sanitize
reports=$build/sanitizer-reports

TOVI_BUILD_TARGETS="ToviServer tovi_command_server_host" \
    "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Sanitize

rm -rf "$reports"
mkdir -p "$reports"

# Leak checking stays off: JUCE keeps singletons until exit on purpose.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export TOVI_BUILD_DIR=$build
export TOVI_FIXTURE_DIR=$release/fixtures/VST3
export PYTHONPATH=$root/tests/harness

status=0
cd "$root/tests/blackbox"
python3 -m unittest test_command_server test_sessions test_channel_settings test_server_control \
    test_plugin_load test_plugin_churn test_stop_during_plugin_prepare test_hostile_clients test_command_fuzz || status=$?

if compgen -G "$reports/*" >/dev/null; then
    cat "$reports"/* >&2
    echo "sanitizer reports in $reports" >&2
    status=1
fi

exit "$status"
