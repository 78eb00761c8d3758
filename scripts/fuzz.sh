#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz (CMake, option ONDRIX_FUZZ), and
# runs each from its seeds for its share of a bounded time (seconds, 60 by
# default, split evenly). Any crash, leak, undefined behaviour or broken
# property fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build/fuzz
flags="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake -S . -B "$out" -DONDRIX_FUZZ=ON -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$out" --target fuzz_targets -j"$(nproc)"
mapfile -t targets < "$out/fuzz-targets.txt"
share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1
for target in "${targets[@]}"; do
  echo "== $target ($share s)"
  mkdir -p "$out/corpus/$target"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$out/$target" -max_total_time="$share" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$out/$target-" "$out/corpus/$target" "fuzz/seeds/$target"
done
