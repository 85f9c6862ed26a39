#!/bin/sh
# Builds the two stream decoder fuzz targets with clang-14 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into $1 (default build-fuzz/) and runs each for $FUZZ_SECONDS
# (default 60). The decoders are fuzzed through the frame assembler alone: no libusb, no
# device. A crash or sanitizer report fails the run and prints the end of its log.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
mkdir -p "$OUT"
SOURCES="$ROOT/usbcam/frame_assembler.cpp $ROOT/usbcam/marker_decoder.cpp \
    $ROOT/usbcam/payload_decoder.cpp $ROOT/usbcam/host_clock.cpp $ROOT/usbcam/driver_messages.cpp"
FLAGS="-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Wall -Wextra -I$ROOT"
for format in marker:0 payload_header:1; do
    name=${format%%:*}
    # shellcheck disable=SC2086
    clang++-14 $FLAGS -DQUORVEX_FUZZ_PAYLOAD_HEADER=${format##*:} $SOURCES \
        "$ROOT/tests/fuzz/usbcam/stream_decoder_fuzz.cpp" -o "$OUT/${name}_decoder_fuzz"
done
for name in marker payload_header; do
    mkdir -p "$OUT/corpus_$name"
    # The decoders print every frame of the wrong length, so the log goes to a file.
    "$OUT/${name}_decoder_fuzz" -max_total_time="$FUZZ_SECONDS" -max_len=70000 \
        -print_final_stats=1 -artifact_prefix="$OUT/${name}-" "$OUT/corpus_$name" \
        > "$OUT/${name}.log" 2>&1 || { tail -n 60 "$OUT/${name}.log"; exit 1; }
    tail -n 12 "$OUT/${name}.log"
done
