#!/usr/bin/env bash
# Builds in Release and runs the engine benchmark (about 21 minutes); only
# its table goes to standard output.
# Usage: scripts/bench.sh [--blocks N] [--alone-blocks N] [--rows TEXT] [--log FILE] [bundle.vst3 ...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build

"$root/scripts/build.sh" "$build" >/dev/null
"$build/bench/tovi_engine_bench" "$@"
