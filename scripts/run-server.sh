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

# Without a plug-in list cache the program has nothing to offer its clients
# until a scan runs, so a first start gets one made from the fixtures, each
# described by the program's own child scanning mode (which needs no display).
cache="$HOME/Documents/ToviServer/pluginList.xml"
if [ ! -f "$cache" ]; then
    mkdir -p "$(dirname "$cache")"
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<KNOWNPLUGINS>'
        for bundle in "$HOME"/.vst3/ToviFixtureGain.vst3 "$HOME"/.vst3/ToviFixtureThrower.vst3 "$HOME"/.vst3/ToviFixtureInstrument.vst3; do
            DISPLAY=:65000 "$server" --scan-plugin "$bundle" </dev/null 2>/dev/null \
                | sed -n 's/^DESC://p' | sed 's/<?xml[^>]*?>//'
        done
        echo '</KNOWNPLUGINS>'
    } > "$cache.tmp"
    mv "$cache.tmp" "$cache"
fi
if [ -n "${DISPLAY:-}" ]; then
    exec "$server"
else
    exec xvfb-run -a "$server"
fi
