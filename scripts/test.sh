#!/bin/sh
# Sets up, builds and runs every test. Options: --asan or --tsan build with sanitizers
# into their own build directory.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CONFIG=""
case "${1:-}" in
    --asan) export BUILD_DIR="$ROOT/build-asan"; CONFIG="-DQUORVEX_SANITIZE=address" ;;
    --tsan) export BUILD_DIR="$ROOT/build-tsan"; CONFIG="-DQUORVEX_SANITIZE=thread" ;;
esac
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
export BUILD_DIR
"$ROOT/scripts/setup.sh" $CONFIG
# Verbose so that every runner's closing summary is printed; entries side by side on every
# core, but those that hold cameras to their rate over minutes run alone.
ctest --test-dir "$BUILD_DIR" --output-on-failure -V -j"$(nproc)"
