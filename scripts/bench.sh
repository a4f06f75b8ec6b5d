#!/usr/bin/env bash
# Builds in Release and runs the engine benchmark (about two minutes).
# Usage: scripts/bench.sh [--blocks N]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build

"$root/scripts/build.sh" "$build" >/dev/null
"$build/bench/tovi_engine_bench" "$@"
