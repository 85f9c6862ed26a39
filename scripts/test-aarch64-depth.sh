#!/bin/sh
# Cross-builds the exhaustive depth test alone for aarch64 and runs it under qemu-user: the quick
# check of the vector paths in the native ctest run (scripts/test-aarch64.sh runs every suite).
# Needs g++-aarch64-linux-gnu, qemu-user-static and the arm64 packages of libhwy-dev and
# libgtest-dev (scripts/setup-aarch64.sh installs them). Argument: build dir.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build/aarch64}
mkdir -p "$OUT"
# The same sources and floating-point flags as the native build.
aarch64-linux-gnu-g++ -std=c++17 -O2 -Wall -Wextra -ffp-contract=off -I"$ROOT" \
    "$ROOT/camera/depth/depth_compute.cpp" "$ROOT/camera/depth/depth_compute_simd.cpp" \
    "$ROOT/tests/camera/test_depth_exhaustive.cpp" \
    -lgtest_main -lgtest -lhwy -pthread -o "$OUT/depth_exhaustive"
exec qemu-aarch64-static -L /usr/aarch64-linux-gnu "$OUT/depth_exhaustive"
