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
  # X11: libobs's own X connection (Xlib with XCB) and the exposure watch
  libx11-dev libx11-xcb-dev libxcb1-dev
  # libobs and the obs-transitions module
  libobs-dev obs-studio
  # media
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libfdk-aac-dev portaudio19-dev libwebrtc-audio-processing-dev
  libmbedtls-dev libpng-dev zlib1g-dev
  # headless display and test tools
  xvfb xauth xdotool x11-utils xcompmgr fonts-wqy-microhei libgl1-mesa-dri libegl-mesa0 mesa-utils
  # a window manager and a system tray host for the window behaviour tests
  openbox trayer
  # the text source's default face "Arial": Liberation Sans, metric-compatible (SIL OFL)
  fonts-liberation
  openssl iproute2 util-linux procps jq python3
  # the stacks of a program that a test saw hang
  gdb
  # the source format check
  clang-format
  # the libFuzzer tree of ./test.sh and scripts/fuzz.sh: clang with its
  # libFuzzer and sanitizer runtimes, llvm-symbolizer for readable reports
  clang libclang-rt-14-dev llvm
)

# fdk-aac lives in Debian's non-free component. It is added right after
# "main" (before any comment) on the Debian source lines that lack it, in the
# deb822 form (Debian 12's containers and cloud images) and in the one-line
# form (Debian 12's installer). "non-free-firmware" is another component.
MAIN_COMPONENT='([:[:space:]])main([[:space:]]|$)'
NONFREE_COMPONENT='[:[:space:]]non-free([[:space:]]|$)'

# Edits the file only when the edit changes something: what decides is the
# edit itself.
add_nonfree() {
  local file=$1 lines=$2
  local script="/$lines/{/$NONFREE_COMPONENT/!s/$MAIN_COMPONENT/\\1main non-free\\2/}"
  if ! sed -E "$script" "$file" | cmp -s - "$file"; then
    $SUDO sed -i -E "$script" "$file"
  fi
}

enable_nonfree() {
  local apt=${1:-/etc/apt}
  if [ -f "$apt/sources.list.d/debian.sources" ]; then
    add_nonfree "$apt/sources.list.d/debian.sources" '^Components:'
  fi
  if [ -f "$apt/sources.list" ]; then
    add_nonfree "$apt/sources.list" '^deb[[:space:]]'
  fi
}

main() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; return 1; }
    SUDO="sudo"
  fi

  echo "setup: installing ${missing[*]}"
  enable_nonfree
  # Through env, not sudo -E: sudoers often refuse to keep the caller's environment.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

SUDO=""
# Sourced (by the tests of the source-list edit), it only defines the functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi
