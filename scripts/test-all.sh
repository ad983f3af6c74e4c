#!/usr/bin/env bash
# Installs what is missing, then builds the tree twice and runs every test of each build:
#   1. the plain build (RelWithDebInfo) with its benchmarks, its tests, and clang-tidy over every
#      library;
#   2. the sanitized build (AddressSanitizer with UndefinedBehaviorSanitizer, Debug at -Og),
#      without benchmarks, so that everything it builds is a library, a test program or a fuzz
#      target's corpus replay, and ctest runs all of them.
# The tests partly wait (on sockets, peers and timers: on two cores the plain ones keep a third of
# the CPU busy, the sanitized ones two thirds), so each test step runs beside a step that only
# computes and takes what CPU the tests leave: the plain tests beside the sanitized build, the
# sanitized tests beside clang-tidy. The step beside runs at the lowest CPU priority (nice 19), so
# the tests run nearly as quickly as alone; its output is held back and printed once it ends, after
# the tests' own.
# Nothing here lists tests: a test declared anywhere in the tree is in both passes.
# First, cheaply, a build without tests must configure (one without benchmarks is the sanitized
# pass's own switch set, built in full). Both passes build with line tables only (-g1), which is
# what the sanitizers' stack traces read. Each step prints its wall and CPU time, so that every
# run shows what it costs; scripts/build-times.sh shows where a build's time went.
# Exits non-zero on the first failed step (a step beside tests is awaited first).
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
# timed <label> <command...>: runs the command and prints its wall and CPU (user, sys) seconds. The
# command runs in a subshell, so that a timed step inside it cannot leave its own label behind.
timed() {
  local label=$1
  shift
  local TIMEFORMAT="=== $label: %0R s wall, %0U s user + %0S s sys CPU"
  time ("$@")
}

# beside <label> <log> <command...>: starts a step that only computes in the background, at the
# lowest CPU priority, with its output (and its timing line) in <log>; beside_wait awaits it.
beside() {
  local label=$1 log=$2
  shift 2
  timed "$label" nice -n 19 "$@" >"$log" 2>&1 &
  beside_pid=$!
  beside_log=$log
}
# beside_wait: prints the output of the step started by beside once it ends; returns its status.
beside_wait() {
  local status=0
  wait "$beside_pid" || status=$?
  cat "$beside_log"
  return "$status"
}

# tests_beside <tests label> <tests build> <beside label> <log> <command...>: runs the tests of a
# build while the command runs beside them; fails if either failed, once both have ended.
tests_beside() {
  local tests_label=$1 build=$2
  shift 2
  beside "$@"
  local status=0
  timed "$tests_label" ctest --test-dir "$build" --output-on-failure --parallel "$JOBS" || status=$?
  beside_wait
  return "$status"
}

sanitizer_options() {
  # Leaks fail the run as well; undefined behaviour already aborts (-fno-sanitize-recover).
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
}

run_all() {
  step "configure: plain, sanitized, and without tests"
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELLO_SANITIZE=OFF \
    -DVARNELLO_DEBUG_INFO=lines
  cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNELLO_SANITIZE=address \
    -DVARNELLO_BUILD_BENCHMARKS=OFF -DVARNELLO_DEBUG_INFO=lines
  # Only configured: a link to a target this switch set does not create fails here already
  # (links name targets only), and everything it would build, the plain pass builds.
  cmake -S . -B "$BUILD_DIR-notests" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELLO_BUILD_TESTS=OFF

  step "plain build"
  timed "plain build" cmake --build "$BUILD_DIR" --parallel "$JOBS"
  step "plain tests, the sanitized build (address, undefined) beside them"
  tests_beside "plain tests" "$BUILD_DIR" \
    "sanitized build" "$SAN_DIR/test-all-build.log" cmake --build "$SAN_DIR" --parallel "$JOBS"
  step "sanitized tests, clang-tidy beside them"
  sanitizer_options
  # clang-tidy reads the plain build's compile commands and generated headers.
  tests_beside "sanitized tests" "$SAN_DIR" \
    "clang-tidy" "$BUILD_DIR/test-all-clang-tidy.log" env BUILD_DIR="$BUILD_DIR" JOBS="$JOBS" bash scripts/clang-tidy.sh

  # A sanitized build that declared no test would pass silently: make sure it ran the same tests.
  plain_count=$(ctest --test-dir "$BUILD_DIR" -N | sed -n 's/^Total Tests: //p')
  san_count=$(ctest --test-dir "$SAN_DIR" -N | sed -n 's/^Total Tests: //p')
  if [ "$plain_count" != "$san_count" ] || [ "$san_count" = 0 ]; then
    echo "the sanitized build runs $san_count tests, the plain build $plain_count" >&2
    exit 1
  fi
  step "all $plain_count tests passed in both builds"
}

timed "whole run" run_all
