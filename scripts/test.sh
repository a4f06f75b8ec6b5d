#!/usr/bin/env bash
# Installs what is missing, builds everything in Release and runs every test
# (unit tests, fixture plug-ins, black-box tests) under one ctest run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"

cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900

# The protocol tests and the command fuzz again, under the sanitizers.
"$root/scripts/sanitize.sh" "$build"
