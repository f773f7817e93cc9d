#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the tree, builds every test with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them all through CTest. The tests that
# exercise two threads are first built and run under ThreadSanitizer too, and the libFuzzer build
# (clang) is configured and compiled, not run, so that it keeps building (only the planner's test
# runs there too).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/install-deps.sh"
"$here/tools/check-format.sh"
build="${BUILD_DIR:-$here/build}"
jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths below the checkout count as relative, so a fresh clone elsewhere still hits the cache: on two
# cores the three builds from a cold cache alone take longer than the whole run should.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

cmake -S "$here" -B "$build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVENMARK_SANITIZE=thread \
      -DTOLVENMARK_TESTS=ON >/dev/null
cmake --build "$build/tsan" -j "$jobs" --target tsan_tests
(cd "$build/tsan" && ctest --output-on-failure -j "$jobs" -L tsan)

cmake -S "$here" -B "$build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVENMARK_SANITIZE=address \
      -DTOLVENMARK_TESTS=ON >/dev/null
cmake --build "$build/asan" -j "$jobs"
cd "$build/asan"
ctest --output-on-failure -j "$jobs"

# Only compiled: the fuzzers themselves run by hand (HACKING.md). Unoptimized keeps this step short;
# the flags that break a clang build (libFuzzer coverage, the sanitizers) are those of HACKING.md.
CC=clang CXX=clang++ cmake -S "$here" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DTOLVENMARK_SANITIZE=address -DTOLVENMARK_TESTS=ON -DTOLVENMARK_FUZZ=ON >/dev/null
# The planner also runs once under clang: its vector loops are versioned per processor, and clang
# names those versions differently from GCC, which once left them unreachable from other files.
cmake --build "$build/fuzz" -j "$jobs" --target fuzzers test_planner
(cd "$build/fuzz" && ctest --output-on-failure -R '^test_planner$')
