#!/usr/bin/env bash
# Builds the libFuzzer tree (clang, AddressSanitizer and UBSan, every library
# instrumented for coverage) in build/fuzz and runs fuzz targets for a set
# time, each with its seed corpus from fuzz/corpus/<target>, in a private
# network namespace (unshare -rn), in a folder of its own:
#   build/fuzz/runs/<target>/corpus   inputs the run found (the seeds stay untouched)
#   build/fuzz/runs/<target>/fuzz-0.log  libFuzzer's output
#   build/fuzz/runs/<target>/crash-*  an input that failed, when one did
#
#   scripts/fuzz.sh                       every target, 10 minutes each, 4 at a time
#   scripts/fuzz.sh -t 60 fuzz_hl_session one target for a minute
#   scripts/fuzz.sh -p 2 -t 3600          every target for an hour, 2 at a time
#   scripts/fuzz.sh --list                the targets
#
# A failing input goes into fuzz/corpus/<target>/ once the fault is mended,
# with a hostile-input test; ./test.sh replays every corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
parallel=4
list=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t | --seconds) seconds="$2"; shift 2 ;;
    -p | --parallel) parallel="$2"; shift 2 ;;
    --list) list=1; shift ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

all=()
for folder in fuzz/corpus/*/; do
  all+=("$(basename "$folder")")
done
if [ "$list" = 1 ]; then
  printf '%s\n' "${all[@]}"
  exit 0
fi
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ ! -f build/fuzz/build.ninja ]; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORVALIS_FUZZ=ON -DORVALIS_SANITIZE=ON -DORVALIS_TESTS=OFF
fi
ninja -C build/fuzz -j "${FUZZ_BUILD_JOBS:-3}" "${targets[@]}"

run() {
  local target="$1"
  local work="build/fuzz/runs/$target"
  mkdir -p "$work/corpus"
  (
    cd "$work"
    # Files a target writes (settings, caches) stay in its folder.
    export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/home/.config" XDG_CACHE_HOME="$PWD/home/.cache" TMPDIR="$PWD"
    mkdir -p "$HOME"
    # -jobs=1: the run survives a finding's report and writes fuzz-0.log.
    unshare -rn "../../bin/$target" -max_total_time="$seconds" -jobs=1 -workers=1 \
      -print_final_stats=1 corpus "../../../../fuzz/corpus/$target" >/dev/null 2>&1 || true
  )
  local last
  last=$(grep -E '^#[0-9]+' "$work/fuzz-0.log" | tail -n 1 || true)
  local crashes
  crashes=$(find "$work" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' \
    -o -maxdepth 1 -name 'oom-*' | wc -l)
  echo "$target: ${last:-no output} | findings: $crashes"
}

running=0
for target in "${targets[@]}"; do
  run "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
