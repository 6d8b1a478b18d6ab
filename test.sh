#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree in build/test and runs
# every test through CTest, then the tests labelled tsan in a ThreadSanitizer
# tree (build/tsan). Each test process gets its own HOME, TMPDIR, Xvfb
# display and private network namespace (tests/support/run-isolated.sh).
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

(cd build/test && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")

# ThreadSanitizer: a second, small tree that builds only the tests labelled
# tsan (the thread-heavy ones that start no Qt threads; Debian's Qt is not
# built with it) and runs them.
cmake -S . -B build/tsan -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DORVALIS_TSAN=ON \
  -DORVALIS_WERROR=ON \
  -DORVALIS_TESTS=ON
ninja -C build/tsan -j "$jobs" tsan_tests
cd build/tsan
ctest -L tsan --output-on-failure --no-tests=error -j "$jobs"
