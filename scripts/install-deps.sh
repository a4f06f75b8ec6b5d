#!/usr/bin/env bash
# Installs what building, running and testing the server need on Debian 12,
# as root. Only missing packages are fetched.
set -euo pipefail

packages=(
    juce-modules-source g++ cmake ninja-build pkg-config ccache
    libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxrender-dev libasound2-dev
    xvfb xauth libxtst6 libgtest-dev libgmock-dev python3 iproute2
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
