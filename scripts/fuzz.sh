#!/usr/bin/env bash
# Builds the save guards' libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it from the seed corpus for a bounded
# time (seconds, 60 by default). Any crash, leak or undefined behaviour fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build-fuzz
mkdir -p "$out/corpus"
sources=(fuzz/save_guards_fuzz.cpp src/economics/*.cpp src/cost_access/cost_keys.cpp src/lib/json/json_equal.cpp
         src/lib/store/fiscal_guard.cpp src/lib/base/page_text.cpp)
newest=$(ls -t "${sources[@]}" | head -1)
if [ ! -x "$out/save_guards_fuzz" ] || [ "$newest" -nt "$out/save_guards_fuzz" ]; then
  clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Isrc "${sources[@]}" -o "$out/save_guards_fuzz"
fi
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  "$out/save_guards_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 "$out/corpus" fuzz/seeds
