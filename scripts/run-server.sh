#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the server: TCP
# 47200, UDP audio 47101-47164, UDP control 47400. Without an X display the
# server runs under Xvfb.
#
# The server scans what is installed on the machine; this script never writes
# into the user's plug-in folders or plug-in list cache.
#
#   scripts/run-server.sh [--with-test-plugin] [build-dir]
#
# --with-test-plugin runs the server as a separate user home under the build
# folder (<build>/try-home), whose own VST3 folder holds the fixture gain
# plug-in only, so that the server has something to offer its clients. Its
# logs and plug-in list are then under <build>/try-home/Documents.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
with_test_plugin=false
if [ "${1:-}" = "--with-test-plugin" ]; then
    with_test_plugin=true
    shift
fi
build=${1:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"

server="$build/app/ToviServer_artefacts/Release/ToviServer"

if $with_test_plugin; then
    try_home="$build/try-home"
    mkdir -p "$try_home/.vst3" "$try_home/Documents"
    rm -rf "$try_home/.vst3/ToviFixtureGain.vst3"
    cp -r "$build/fixtures/VST3/ToviFixtureGain.vst3" "$try_home/.vst3/"
    export HOME="$try_home"
    cd "$HOME"
fi

if [ -n "${DISPLAY:-}" ]; then
    exec "$server"
else
    exec xvfb-run -a "$server"
fi
