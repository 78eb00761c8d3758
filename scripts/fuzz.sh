#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each from its seed corpus for its share
# of a bounded time (seconds, 60 by default, split between the targets): the
# save guards, and what a server sends (service answers and release manifests).
# Any crash, leak or undefined behaviour fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build-fuzz
mkdir -p "$out"

# build <target> <libraries> <sources...>: rebuilt when a source is newer.
build() {
  local target="$1" libraries="$2"
  shift 2
  local newest
  newest=$(ls -t "$@" | head -1)
  if [ ! -x "$out/$target" ] || [ "$newest" -nt "$out/$target" ]; then
    # shellcheck disable=SC2086
    clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
      -Isrc "$@" -o "$out/$target" $libraries
  fi
}

# run <target> <corpus> <seeds> <seconds>: the corpus grows in build-fuzz/.
run() {
  mkdir -p "$out/$2"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$out/$1" -max_total_time="$4" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 "$out/$2" "$3"
}

build save_guards_fuzz "" fuzz/save_guards_fuzz.cpp src/economics/*.cpp src/cost_access/cost_keys.cpp \
  src/lib/json/json_equal.cpp src/lib/store/fiscal_guard.cpp src/lib/base/page_text.cpp
build outside_answers_fuzz "-lcrypto" fuzz/outside_answers_fuzz.cpp src/lib/json/json_depth.cpp \
  src/lib/service/service_answer.cpp src/updates/release_manifest.cpp src/updates/version.cpp src/lib/base/base64.cpp

# The save guards, which hold the company's history, take the larger share.
guards=$(( seconds * 2 / 3 ))
run save_guards_fuzz corpus fuzz/seeds "$guards"
run outside_answers_fuzz corpus-answers fuzz/answer-seeds "$(( seconds - guards ))"
