#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree in build/test and runs
# every test through CTest, then every fuzz target for a few seconds under
# libFuzzer (clang, build/fuzz), then the tests labelled tsan in a
# ThreadSanitizer tree (build/tsan). Each test process gets its own HOME,
# TMPDIR, Xvfb display and private network namespace
# (tests/support/run-isolated.sh).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh

jobs=$(nproc)
# Cache hits across clones of the tree (CI builds in a fresh clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build/test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DORVALIS_SANITIZE=ON \
  -DORVALIS_WERROR=ON \
  -DORVALIS_TESTS=ON
ninja -C build/test -j "$jobs"

status=0
(cd build/test && ctest --output-on-failure --no-tests=error -j "$jobs" "$@") || status=$?
if [ "$status" -ne 0 ]; then
  # The output of a failed test can be long; what failed, in brief, last.
  echo "test.sh: what failed"
  grep -E -A1 '^(FAIL!|QFATAL|QWARN.*(menu script|gave up))|^[0-9]+: (FAIL!|QFATAL)|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' \
    build/test/Testing/Temporary/LastTest.log | head -n 80 || true
  cat build/test/Testing/Temporary/LastTestsFailed.log 2>/dev/null || true
  exit "$status"
fi

# The fuzz targets as libFuzzer programs: scripts/fuzz.sh --check builds them
# with clang in build/fuzz and runs each for a few seconds from its seeds, in
# a private network namespace. A crash, a leak, a hang or a target that does
# not build fails the run. It runs when the CTest arguments select fuzz
# replays, for the targets selected (all of them without arguments;
# ./test.sh -R fuzz_replay_fuzz_hl_session runs that target alone).
mapfile -t fuzz_targets < <(cd build/test && ctest -N -L fuzz "$@" | sed -n 's/^ *Test *#[0-9]*: fuzz_replay_//p')
if [ ${#fuzz_targets[@]} -gt 0 ]; then
  fuzz_log=build/fuzz-check.log
  mkdir -p build
  status=0
  ./scripts/fuzz.sh --check "${fuzz_targets[@]}" 2>&1 | tee "$fuzz_log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "test.sh: what failed"
    grep -E '^FAILED: |: error: ' "$fuzz_log" | head -n 20 || true
    grep -E '^fuzz\.sh: ' "$fuzz_log" || true
    exit "$status"
  fi
fi

# ThreadSanitizer: a second, small tree that builds only the tests labelled
# tsan (the thread-heavy ones that start no Qt threads; Debian's Qt is not
# built with it) and runs them, with the same CTest arguments (./test.sh -R foo
# runs the tsan tests matching foo, and none when none does).
cmake -S . -B build/tsan -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DORVALIS_TSAN=ON \
  -DORVALIS_WERROR=ON \
  -DORVALIS_TESTS=ON
tsan_args=(-L tsan --output-on-failure -j "$jobs" "$@")
if [ $# -gt 0 ]; then
  selected=$(cd build/tsan && ctest -N "${tsan_args[@]}" | sed -n 's/^Total Tests: //p')
  if [ "${selected:-0}" -eq 0 ]; then
    echo "test.sh: no ThreadSanitizer test matches the arguments"
    exit 0
  fi
fi
ninja -C build/tsan -j "$jobs" tsan_tests
cd build/tsan
# GCC 12's ThreadSanitizer aborts ("unexpected memory mapping") where the
# kernel randomises mmap with more than 28 bits (vm.mmap_rnd_bits): the tests
# run with address-space randomisation off, which every child inherits.
setarch "$(uname -m)" -R ctest --no-tests=error "${tsan_args[@]}"
