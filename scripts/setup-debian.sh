#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quorin need. Safe to run again.
set -euo pipefail
packages=(
    build-essential cmake clang-format clang
    qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-translations-l10n libicu-dev libgl-dev
    fonts-wqy-microhei fonts-dejavu-core
    xvfb xauth x11-utils
    dbus dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0 xdotool
    desktop-file-utils binutils-mingw-w64-x86-64
    locales time bc
    help2man man-db bash-completion pkg-config
    libtbb-dev python3-distributed
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
