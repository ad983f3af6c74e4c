#!/usr/bin/env bash
# Installs what is missing, then builds the tree twice and runs every test of each build:
#   1. the plain build (RelWithDebInfo) with its benchmarks;
#   2. clang-tidy over every source and library header (scripts/clang-tidy.sh);
#   3. the sanitized build (AddressSanitizer with UndefinedBehaviorSanitizer, Debug at -O1),
#      without benchmarks, so that everything it builds is a library, a test program or a fuzz
#      target's corpus replay, and ctest runs all of them.
# Nothing here lists tests: a test declared anywhere in the tree is in both passes.
# Exits non-zero on the first failure.
#
#   BUILD_DIR  plain build folder (default build; the sanitized one is "$BUILD_DIR-sanitize")
#   JOBS       parallel compile and test jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# ccache (the build uses it when installed): paths below the tree are hashed relative to it and the
# working folder is left out of the hash, so a fresh clone in another folder reuses the compiled
# objects of an earlier run. Room for both builds.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

BUILD_DIR=${BUILD_DIR:-build}
SAN_DIR="$BUILD_DIR-sanitize"
JOBS=${JOBS:-$(nproc)}

step() { printf '\n=== %s\n' "$*"; }

step "plain build"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELLO_SANITIZE=OFF
cmake --build "$BUILD_DIR" --parallel "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS"

step "clang-tidy over every library (plain build's compile commands)"
BUILD_DIR="$BUILD_DIR" JOBS="$JOBS" bash scripts/clang-tidy.sh

step "sanitized build (address, undefined)"
cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNELLO_SANITIZE=address -DVARNELLO_BUILD_BENCHMARKS=OFF
cmake --build "$SAN_DIR" --parallel "$JOBS"
# Leaks fail the run as well; undefined behaviour already aborts (-fno-sanitize-recover).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$SAN_DIR" --output-on-failure --parallel "$JOBS"

# A sanitized build that declared no test would pass silently: make sure it ran the same tests.
plain_count=$(ctest --test-dir "$BUILD_DIR" -N | sed -n 's/^Total Tests: //p')
san_count=$(ctest --test-dir "$SAN_DIR" -N | sed -n 's/^Total Tests: //p')
if [ "$plain_count" != "$san_count" ] || [ "$san_count" = 0 ]; then
  echo "the sanitized build runs $san_count tests, the plain build $plain_count" >&2
  exit 1
fi
step "all $plain_count tests passed in both builds"
