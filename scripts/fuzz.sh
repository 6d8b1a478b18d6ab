#!/usr/bin/env bash
# Builds the libFuzzer tree (clang, AddressSanitizer and UBSan, every library
# instrumented for coverage) in build/fuzz and runs fuzz targets for a set
# time, each with its seed corpus from fuzz/corpus/<target>, in a private
# network namespace (unshare -rn), in a folder of its own:
#   build/fuzz/runs/<target>/corpus    inputs the runs found (the seeds stay untouched)
#   build/fuzz/runs/<target>/fuzz.log  libFuzzer's output of the last run
#   build/fuzz/runs/<target>/crash-*   an input that failed, when one did
#                                      (leak-*, timeout-*, oom-* likewise)
#
#   scripts/fuzz.sh                       every target, 10 minutes each, 4 at a time
#   scripts/fuzz.sh -t 60 fuzz_hl_session one target for a minute
#   scripts/fuzz.sh -p 2 -t 3600          every target for an hour, 2 at a time
#   scripts/fuzz.sh --check               every target for 5 s, one per core at a time
#   scripts/fuzz.sh --list                the targets
#
# --check is the short run ./test.sh makes: each run starts afresh in
# build/fuzz/check/<target>/ (-t and -p still apply), with a fixed random
# seed, so that a slower machine tries the first part of the same inputs
# rather than others.
#
# An input that runs longer than 30 s counts as a hang (timeout-*). A line
# "fuzz.sh: FAILED <target>: ..." names each finding's file, a target that
# did not build and a run that ended otherwise than by its time; then the
# exit status is 1 (2 for a wrong argument). FUZZ_BUILD_JOBS sets the
# build's jobs (3, or one per core with --check).
#
# A failing input goes into fuzz/corpus/<target>/ once the fault is mended,
# with a hostile-input test; ./test.sh replays every corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cores=$(nproc)
seconds=""
parallel=""
check=0
list=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t | --seconds) seconds="$2"; shift 2 ;;
    -p | --parallel) parallel="$2"; shift 2 ;;
    --check) check=1; shift ;;
    --list) list=1; shift ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ "$check" = 1 ]; then
  seconds=${seconds:-5} parallel=${parallel:-$cores} build_jobs=${FUZZ_BUILD_JOBS:-$cores} runs=build/fuzz/check
  random_seed=1
else
  seconds=${seconds:-600} parallel=${parallel:-4} build_jobs=${FUZZ_BUILD_JOBS:-3} runs=build/fuzz/runs
  random_seed=0  # libFuzzer picks one
fi
input_timeout=30

all=()
for folder in fuzz/corpus/*/; do
  all+=("$(basename "$folder")")
done
if [ "$list" = 1 ]; then
  printf '%s\n' "${all[@]}"
  exit 0
fi
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for target in "${targets[@]}"; do
  [ -d "fuzz/corpus/$target" ] || { echo "fuzz.sh: no fuzz target $target (scripts/fuzz.sh --list)" >&2; exit 2; }
done

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ ! -f build/fuzz/build.ninja ]; then
  if ! cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORVALIS_FUZZ=ON -DORVALIS_SANITIZE=ON -DORVALIS_TESTS=OFF; then
    echo "fuzz.sh: FAILED: build/fuzz cannot be configured with clang (scripts/setup.sh installs it)"
    exit 1
  fi
fi
failures=()
mkdir -p "$runs"
rm -f "$runs"/*.result
# -k 0: a target that does not build leaves the others to build and run.
if ! ninja -C build/fuzz -k 0 -j "$build_jobs" "${targets[@]}"; then
  built=()
  for target in "${targets[@]}"; do
    if ninja -C build/fuzz -n "$target" | grep -q '^ninja: no work to do'; then
      built+=("$target")
    else
      failures+=("fuzz.sh: FAILED $target: did not build (the compiler's errors are above)")
    fi
  done
  targets=("${built[@]}")
fi

# Writes <runs>/<target>.result: "ok <libFuzzer's last status line>" or
# "FAILED <what> [the finding's file]".
run() {
  local target="$1"
  local work="$runs/$target"
  local seeds="$root/fuzz/corpus/$target"
  local result="$root/$runs/$target.result"
  [ "$check" = 1 ] && rm -rf "$work"
  mkdir -p "$work/corpus"
  touch "$work/.started"
  local before
  before=$(find "$seeds" -type f -printf '%P %s %T@\n' | sort | md5sum)
  local status=0
  (
    cd "$work"
    # Files a target writes (settings, caches) stay in its folder.
    export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/home/.config" XDG_CACHE_HOME="$PWD/home/.cache" TMPDIR="$PWD"
    export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1"
    mkdir -p "$HOME"
    # New inputs go into the first folder, never into the seeds. The outer
    # time-out ends a run that libFuzzer itself cannot end.
    exec timeout --kill-after=10 $((seconds + 4 * input_timeout)) \
      unshare -rn "$root/build/fuzz/bin/$target" -max_total_time="$seconds" -timeout="$input_timeout" \
      -seed="$random_seed" -artifact_prefix="$PWD/" -print_final_stats=1 corpus "$seeds" >fuzz.log 2>&1
  ) || status=$?
  local findings
  findings=$(find "$work" -maxdepth 1 -newer "$work/.started" \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  local after
  after=$(find "$seeds" -type f -printf '%P %s %T@\n' | sort | md5sum)
  local last
  last=$(grep -E '^#[0-9]+' "$work/fuzz.log" | tail -n 1 || true)
  local what
  what=$(grep -m 1 -E '^SUMMARY: |^==[0-9]+== ?ERROR: libFuzzer' "$work/fuzz.log" || true)
  if [ -n "$findings" ]; then
    local file
    for file in $findings; do
      echo "FAILED $(basename "$file" | cut -d- -f1): $file${what:+ ($what)}"
    done >"$result"
  elif [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo "FAILED did not end: stopped after $((seconds + 4 * input_timeout)) s (see $work/fuzz.log)" >"$result"
  elif [ "$status" != 0 ]; then
    echo "FAILED ended with status $status${what:+ ($what)}: see $work/fuzz.log" >"$result"
  elif [ "$before" != "$after" ]; then
    echo "FAILED the run changed the seeds in fuzz/corpus/$target" >"$result"
  else
    echo "ok ${last:-no output}" >"$result"
  fi
}

running=0
for target in "${targets[@]}"; do
  run "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

for target in "${targets[@]}"; do
  result="$runs/$target.result"
  if [ ! -f "$result" ]; then
    failures+=("fuzz.sh: FAILED $target: no result (see $runs/$target/fuzz.log)")
    continue
  fi
  while read -r state line; do
    if [ "$state" = ok ]; then
      echo "$target: $line"
    else
      failures+=("fuzz.sh: FAILED $target: $line")
    fi
  done <"$result"
done
if [ ${#failures[@]} -gt 0 ]; then
  printf '%s\n' "${failures[@]}"
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets, ${seconds} s each: nothing found"
