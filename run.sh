#!/usr/bin/env bash
# Installs what is missing, builds the optimised tree in build/release and
# starts the program against the development peers, both inside a private
# network namespace: nothing they send leaves this machine.
#
#   ./run.sh            program + development peers (simulated cloud and cameras)
#   ./run.sh --cameras N  the number of simulated cameras (default 4)
#   ./run.sh --cloud-port P  the simulated cloud's port (default 38080, also
#                            ORVALIS_RUN_CLOUD_PORT): fixed, so that development
#                            peers started again keep every address the program knows
#   ./run.sh --low-power L  the first L cameras run on a battery
#   ./run.sh --upgrades     firmware upgrades complete (the camera restarts with the new version)
#
# A first run writes build/release/bin/config/global.ini with the cameras'
# live views opening by themselves (delete the file to start afresh).
#
# Without an X display a virtual one (Xvfb) is started; its number is printed.
set -euo pipefail
cd "$(dirname "$0")"

cameras=4
peer_options=()
cloud_port="${ORVALIS_RUN_CLOUD_PORT:-38080}"
while [ $# -gt 0 ]; do
  case "$1" in
    --cameras) cameras="$2"; shift 2 ;;
    --cloud-port) cloud_port="$2"; shift 2 ;;
    --low-power) peer_options+=(--low-power "$2"); shift 2 ;;
    --upgrades) peer_options+=(--upgrades); shift ;;
    *) echo "usage: $0 [--cameras N] [--cloud-port P] [--low-power L] [--upgrades]" >&2; exit 2 ;;
  esac
done

./scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALIS_TESTS=OFF >/dev/null
targets=(orvalis orvalis_data)
# (The target list is read whole: grep -q closing the pipe early would fail it under pipefail.)
all_targets=$(ninja -C build/release -t targets all 2>/dev/null || true)
if grep -q '^devpeers:' <<<"$all_targets"; then
  targets+=(devpeers)
fi
ninja -C build/release "${targets[@]}"

# The development run shows live pictures right after the sign-in: a new
# configuration (none yet next to the program) opens every camera's live
# view by itself. A configuration that exists is the user's and stays as it is.
config_ini=build/release/bin/config/global.ini
if [ ! -e "$config_ini" ]; then
  mkdir -p "$(dirname "$config_ini")"
  printf '[PPCSDevice]\nAutoOpenLiveStream=true\n' >"$config_ini"
  echo "run.sh: new configuration $config_ini: live views open after the sign-in"
fi

if [ -z "${DISPLAY:-}" ]; then
  # A free display number, told by Xvfb itself.
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true; rm -f "$displayfile"' EXIT
  for _ in $(seq 1 100); do [ -s "$displayfile" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$displayfile")"
  echo "run.sh: no X display; started Xvfb on $DISPLAY"
fi

export ORVALIS_RUN_CAMERAS="$cameras" ORVALIS_RUN_CLOUD_PORT="$cloud_port"
# (Options of whole words only: the inner shell splits them at spaces.)
export ORVALIS_RUN_PEER_OPTIONS="${peer_options[*]}"
status=0
unshare -rn --kill-child -- bash -c '
  set -euo pipefail
  ip link set lo up
  # The engine finds cameras on the LAN by broadcast: here the LAN is loopback.
  ip route add 255.255.255.255/32 dev lo src 127.0.0.1 2>/dev/null || true
  bin=build/release/bin
  if [ -x "$bin/devpeers" ]; then
    # shellcheck disable=SC2086
    coproc PEERS { exec "$bin/devpeers" --cameras "$ORVALIS_RUN_CAMERAS" --cloud-port "$ORVALIS_RUN_CLOUD_PORT" $ORVALIS_RUN_PEER_OPTIONS; }
    trap "kill $PEERS_PID 2>/dev/null || true" EXIT
    read -r line <&"${PEERS[0]}"
    echo "run.sh: development peers: $line"
    while IFS="=" read -r key value; do
      export "$key=$value"
    done < <(jq -r ".env | to_entries[] | \"\(.key)=\(.value)\"" <<<"$line")
    echo "run.sh: demo account: $(jq -r .user <<<"$line") / $(jq -r .password <<<"$line")"
    # The peers live in this private namespace: their control paths are
    # reached from another shell by entering it.
    echo "run.sh: fault switches: nsenter --preserve-credentials -U -n -t $$ curl -d '\''{\"camera\":0,\"switch\":\"online\",\"on\":false}'\'' $(jq -r .control <<<"$line")camera"
  else
    echo "run.sh: development peers not built yet; starting the program alone"
  fi
  status=0
  "$bin/orvalis" || status=$?
  [ -n "${PEERS_PID:-}" ] && kill "$PEERS_PID" 2>/dev/null || true
  exit $status
' || status=$?
exit $status
