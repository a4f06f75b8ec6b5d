#!/usr/bin/env bash
# Configures and builds in Release with ccache.
# Usage: scripts/build.sh [build-dir [cmake options...]]; TOVI_BUILD_TARGETS,
# when set, names the only targets to build (blank-separated).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

# juce_core uses __DATE__ and __TIME__: without this sloppiness ccache
# never hits on it.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${@:2}"
cmake --build "$build" --parallel "$(nproc)" ${TOVI_BUILD_TARGETS:+--target $TOVI_BUILD_TARGETS}
