#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test, then runs the tests of the
# template library, the core and the estimators once more under AddressSanitizer and
# UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" --parallel "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS"

SANITIZED_TESTS=(logging_manager_test settings_manager_test ytl_flow_test sync_test ytl_data_test pellin_types_test core_test localization_test tracking_test segmentation_test)
SAN_DIR="$BUILD_DIR-sanitize"
cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNELLO_SANITIZE=ON -DVARNELLO_BUILD_BENCHMARKS=OFF
known_targets=$(ninja -C "$SAN_DIR" -t targets all)
present=()
for target in "${SANITIZED_TESTS[@]}"; do
  if grep -q "^$target:" <<<"$known_targets"; then present+=("$target"); fi
done
if [ ${#present[@]} -gt 0 ]; then
  cmake --build "$SAN_DIR" --parallel "$JOBS" --target "${present[@]}"
  pattern="^($(IFS='|'; echo "${present[*]}"))\$"
  ctest --test-dir "$SAN_DIR" --output-on-failure --parallel "$JOBS" -R "$pattern"
fi
