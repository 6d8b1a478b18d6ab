#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing need.
# Does nothing when all of them are present. Works as root, or through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6.4
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-httpserver-dev qt6-websockets-dev
  libqt6opengl6-dev libgl-dev libegl-dev
  # libobs and the obs-transitions module
  libobs-dev obs-studio
  # media
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libfdk-aac-dev portaudio19-dev libwebrtc-audio-processing-dev
  libmbedtls-dev libpng-dev zlib1g-dev
  # headless display and test tools
  xvfb xauth xdotool x11-utils xcompmgr fonts-wqy-microhei libgl1-mesa-dri libegl-mesa0 mesa-utils
  openssl iproute2 util-linux procps jq python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi

# fdk-aac lives in Debian's non-free component.
enable_nonfree() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ]; then
    if ! grep -Eq '^Components:.*\bnon-free\b' "$f"; then
      $SUDO sed -i -E '/^Components:/{/non-free( |$)/!s/$/ non-free/}' "$f"
    fi
  elif [ -f /etc/apt/sources.list ]; then
    if ! grep -Eq '^deb .* main.* non-free( |$)' /etc/apt/sources.list; then
      $SUDO sed -i -E '/^deb /{/ non-free( |$)/!s/$/ non-free/}' /etc/apt/sources.list
    fi
  fi
}

echo "setup: installing ${missing[*]}"
enable_nonfree
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
${SUDO:+$SUDO -E} apt-get install -y -q --no-install-recommends "${missing[@]}"
