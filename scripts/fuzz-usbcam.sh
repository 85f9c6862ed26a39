#!/bin/sh
# Builds the two stream decoder fuzz targets with clang-14 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into $1 (default build-fuzz/) and runs each for $FUZZ_SECONDS (default 60).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
mkdir -p "$OUT"
SOURCES="$ROOT/usbcam/*.cpp $ROOT/emulator/board/*.cpp $ROOT/emulator/usb/*.cpp"
FLAGS="-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -I$ROOT \
    $(pkg-config --cflags umockdev-1.0 libusb-1.0 lua5.4)"
LIBS="$(pkg-config --libs umockdev-1.0 libusb-1.0 lua5.4) -lpthread"
for format in marker:0 payload_header:1; do
    name=${format%%:*}
    # shellcheck disable=SC2086
    clang++-14 $FLAGS -DQUORVEX_FUZZ_PAYLOAD_HEADER=${format##*:} $SOURCES \
        "$ROOT/tests/fuzz/usbcam/stream_decoder_fuzz.cpp" $LIBS -o "$OUT/${name}_decoder_fuzz"
done
for name in marker payload_header; do
    mkdir -p "$OUT/corpus_$name"
    # The decoders print every frame of the wrong length.
    ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=libumockdev-preload.so.0 \
        "$OUT/${name}_decoder_fuzz" -max_total_time="$SECONDS_EACH" -max_len=70000 \
        "$OUT/corpus_$name" > "$OUT/${name}.log" 2>&1
    tail -n 3 "$OUT/${name}.log"
done
