#!/usr/bin/env bash
# Runs one test process in isolation:
#   run-isolated.sh [--gui|--headless] [--compositor] [--desktop] [--screens2] [--private-ipc] -- command [args...]
# It gets its own HOME, XDG folders, TMPDIR and working directory (so tests
# run in parallel without handing over to each other), a private network
# namespace with only loopback up (nothing it sends can leave the machine),
# a mount namespace of its own (a test may mount over its own folders, e.g.
# a read-only bind mount, which stops even the namespace's root from writing),
# and with --gui its own Xvfb display with Mesa's software renderer (with
# --compositor also a compositing manager, so that translucent windows look
# as they do on a desktop; with --desktop a window manager, openbox, and a
# system tray host, trayer; with --screens2 two monitors side by side,
# 1920x1080 at 0,0 (the primary one) and 1280x720 at 1920,0; with
# --private-ipc its own System V IPC keys, for tests that look at the
# program's single-instance segment: keys come from ftok() and the key space
# is machine-wide, so another test's program may hold the same key).
set -euo pipefail

mode=headless
compositor=""
screens2=""
desktop=""
namespaces=rnm
while [ $# -gt 0 ]; do
  case "$1" in
    --gui) mode=gui; shift ;;
    --headless) mode=headless; shift ;;
    --compositor) compositor=1; shift ;;
    --screens2) mode=gui; screens2=1; shift ;;
    --desktop) desktop=1; shift ;;
    --private-ipc) namespaces=rnmi; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--gui|--headless] -- command [args...]" >&2; exit 2; }

root=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-test.XXXXXX")
xvfb_pid=""
compositor_pid=""
desktop_pids=""
cleanup() {
  [ -n "$compositor_pid" ] && kill "$compositor_pid" 2>/dev/null || true
  for pid in $desktop_pids; do kill "$pid" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  if [ -z "${ORVALIS_KEEP_TEST_DIR:-}" ]; then rm -rf "$root"; else echo "test folder kept: $root" >&2; fi
}
trap cleanup EXIT

mkdir -p "$root/home/.config" "$root/home/.local/share" "$root/home/.cache" "$root/tmp" "$root/work" "$root/run"
chmod 700 "$root/run"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/home/.config"
export XDG_DATA_HOME="$root/home/.local/share"
export XDG_CACHE_HOME="$root/home/.cache"
export XDG_RUNTIME_DIR="$root/run"
export TMPDIR="$root/tmp"
export ORVALIS_TEST_ROOT="$root"
# No session bus: without this, every Qt program start forks a
# dbus-launch --autolaunch helper that outlives it.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/no-session-bus"
cd "$root/work"

if [ "$mode" = gui ]; then
  # Xvfb picks a free display number and writes it to the given descriptor.
  dispfile="$root/display"
  # Two monitors: Xvfb puts every -screen of a +xinerama set at 0,0, so one
  # screen as wide as both is split into two RandR monitors, which Qt takes
  # as two QScreens (and RandR's Xinerama view as two heads).
  screen=1920x1080x24
  [ -z "$screens2" ] || screen=3200x1080x24
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dispfile" >"$root/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # Xvfb writes its number once it takes connections. The limit only
  # catches a server that never comes (a start takes a moment on a busy
  # machine); one that ended is reported at once.
  for _ in $(seq 1 2400); do
    [ -s "$dispfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$dispfile" ] || { echo "Xvfb did not start:" >&2; cat "$root/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$dispfile")"
  if [ -n "$screens2" ]; then
    "${ORVALIS_BIN_DIR:?the two-monitor display needs ORVALIS_BIN_DIR}/xvfb-monitors" \
      XVFB-1:1920x1080+0+0 XVFB-2:1280x720+1920+0 ||
      { echo "the display could not be split into two monitors" >&2; exit 1; }
  fi
  export QT_QPA_PLATFORM=xcb
  export LIBGL_ALWAYS_SOFTWARE=1
  if [ -n "$compositor" ]; then
    xcompmgr >"$root/xcompmgr.log" 2>&1 &
    compositor_pid=$!
    # It composites once it owns the compositing selection, through a
    # window of its own named after it.
    for _ in $(seq 1 2400); do
      xdotool search --name '^xcompmgr$' >/dev/null 2>&1 && break
      kill -0 "$compositor_pid" 2>/dev/null || break
      sleep 0.05
    done
  fi
  if [ -n "$desktop" ]; then
    openbox --sm-disable >"$root/openbox.log" 2>&1 &
    desktop_pids="$!"
    # A test may hold the window manager still for a moment (SIGSTOP) to
    # put events in a given order.
    export ORVALIS_WINDOW_MANAGER_PID="$!"
    # The window manager owns the screen's WM selection once it runs.
    for _ in $(seq 1 2400); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.05
    done
    trayer --edge bottom --align right --widthtype pixel --width 160 --heighttype pixel --height 32 \
      --SetDockType true --transparent false >"$root/trayer.log" 2>&1 &
    desktop_pids="$desktop_pids $!"
    # The tray is there once a client owns the tray selection of screen 0.
    for _ in $(seq 1 2400); do
      xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && \
        xdotool search --class trayer >/dev/null 2>&1 && break
      sleep 0.05
    done
  fi
else
  unset DISPLAY
  export QT_QPA_PLATFORM=offscreen
fi

# The same texts and language choice on every machine: the program picks its
# first language from the system's.
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES LC_NUMERIC LC_TIME LC_COLLATE LC_MONETARY

# A private network namespace: loopback only, and a private mount namespace
# (what a test mounts is seen by it alone and goes with it). Needs
# unprivileged user namespaces (or root). It runs as a child, not in place of
# this shell, so that the clean-up above still stops Xvfb and removes the
# folder; a termination (CTest's time-out) is passed on to it.
unshare -"$namespaces" --kill-child -- bash -c 'ip link set lo up && exec "$@"' isolated "$@" &
child=$!
terminated=""
trap 'terminated=1; kill -TERM "$child" 2>/dev/null || true' TERM INT HUP
set +e
wait "$child"
status=$?
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done
[ -z "$terminated" ] || status=143
# A display that went away under the test explains what the test saw.
if [ -n "$xvfb_pid" ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
  echo "run-isolated: the test's X server ended during the test:" >&2
  cat "$root/xvfb.log" >&2
  wait "$xvfb_pid" 2>/dev/null
  echo "run-isolated: its exit status: $?" >&2
  xvfb_pid=""
fi
exit "$status"
