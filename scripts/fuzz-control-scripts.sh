#!/bin/sh
# Builds the control-script libFuzzer target with clang++-14 (AddressSanitizer,
# UndefinedBehaviorSanitizer) into $1 (default build/fuzz-controls) and fuzzes it from the
# seed corpus for $FUZZ_SECONDS (default 60). A crash, hang or sanitizer report fails the run.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build/fuzz-controls}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
mkdir -p "$OUT/corpus"

# shellcheck disable=SC2046
clang++-14 -std=c++17 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$ROOT" $(pkg-config --cflags lua5.4) \
    "$ROOT/usbcam/controller.cpp" "$ROOT/usbcam/script_sandbox.cpp" \
    "$ROOT/usbcam/script_budget.cpp" "$ROOT/usbcam/script_string_bounds.cpp" \
    "$ROOT/usbcam/script_pattern_cost.cpp" "$ROOT/usbcam/script_table_bounds.cpp" \
    "$ROOT/usbcam/script_functions.cpp" "$ROOT/usbcam/driver_messages.cpp" \
    "$ROOT/tests/fuzz/usbcam/control_script_fuzz.cpp" \
    $(pkg-config --libs lua5.4) -o "$OUT/control_script_fuzz"

# New inputs go to the build directory; the committed seeds are only read. SendVR's
# refusals are printed on standard error, so the log goes to a file.
"$OUT/control_script_fuzz" -max_total_time="$FUZZ_SECONDS" -max_len=4096 -timeout=20 \
    -rss_limit_mb=1024 -print_final_stats=1 -dict="$ROOT/tests/fuzz/control_script.dict" \
    -artifact_prefix="$OUT/" "$OUT/corpus" "$ROOT/tests/fuzz/corpus/control_scripts" \
    > "$OUT/control_script.log" 2>&1 || { tail -n 40 "$OUT/control_script.log"; exit 1; }
tail -n 12 "$OUT/control_script.log"
