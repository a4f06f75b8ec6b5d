#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the server: TCP
# 47200, UDP audio 47101-47164, UDP control 47400. The fixture plug-ins are
# put in ~/.vst3 so that there is something to scan. Without an X display
# the server runs under Xvfb.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"

mkdir -p "$HOME/.vst3"
cp -r "$build"/fixtures/VST3/*.vst3 "$HOME/.vst3/"

server="$build/app/ToviServer_artefacts/Release/ToviServer"
if [ -n "${DISPLAY:-}" ]; then
    exec "$server"
else
    exec xvfb-run -a "$server"
fi
