#!/usr/bin/env bash
# Installs what is missing, builds the server with the sample recording, and runs it in the
# foreground replaying the sample in a loop, with its root folder in the build tree (so nothing is
# written under /var/lib). Ctrl-C stops it (and removes its server-state file).
#
#   BUILD_DIR  build folder (default build)
#   JOBS       parallel compile jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target Pellin-Server varnello_sample_recording

SAMPLE="$PWD/$BUILD_DIR/sample"
export VARNELLO_PROGRAM_DATA="$PWD/$BUILD_DIR/program-data"
mkdir -p "$VARNELLO_PROGRAM_DATA"
exec "$BUILD_DIR/server/Pellin-Server" -s "$SAMPLE/settings.xml" --replay-path "$SAMPLE/recording" -l
