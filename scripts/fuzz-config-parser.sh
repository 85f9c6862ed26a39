#!/bin/sh
# Builds the configuration parser's libFuzzer target with clang++-14 under AddressSanitizer and
# UndefinedBehaviorSanitizer into $1 (default build/fuzz), then fuzzes it from the seed corpus
# for $FUZZ_SECONDS seconds (default 60). A crash or sanitizer report fails the run.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build/fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
mkdir -p "$OUT/config_parser_corpus"

clang++-14 -std=c++17 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$ROOT" \
    "$ROOT"/config_parser/*.cpp "$ROOT/tests/fuzz/config_parser_fuzz.cpp" \
    -o "$OUT/config_parser_fuzz"

# New inputs go to the build directory; the committed seeds are only read.
"$OUT/config_parser_fuzz" -max_total_time="$FUZZ_SECONDS" -max_len=16384 -timeout=10 \
    -print_final_stats=1 -dict="$ROOT/tests/fuzz/config_parser.dict" -artifact_prefix="$OUT/" \
    "$OUT/config_parser_corpus" "$ROOT/tests/fuzz/corpus/config_parser" "$ROOT/tests/config_parser/data"
