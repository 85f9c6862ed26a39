#!/bin/sh
# The everyday loop: builds and runs every suite that takes seconds, leaving out the fuzz runs,
# the pip install check, the real-kernel smoke, the ten-minute soak and the aarch64 runs
# (scripts/test.sh and CI run those too). Extra arguments go to ctest, e.g. -R usb_sensor.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD_DIR" -j"$(nproc)"
ctest --test-dir "$BUILD_DIR" -LE 'fuzz|install|kernel|aarch64|soak' -j"$(nproc)" --output-on-failure "$@"
