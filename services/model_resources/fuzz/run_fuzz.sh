#!/usr/bin/env bash
# Builds the catalog decoder's fuzz target with clang (libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) in its own directory and
# runs it for a short time. Passes when the fuzzer finds no crash, leak, hang
# or escaping exception.
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-10}
mkdir -p "$out/corpus"
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "run_fuzz: clang++ is required" >&2
  exit 1
fi

sources=(
  core/file_error.cpp core/file_url.cpp core/json.cpp core/unique_fd.cpp core/file_io.cpp core/file_system.cpp core/file_lock.cpp core/scratch_files.cpp
  services/model_resources/model_resource_catalog.cpp services/model_resources/model_resource_descriptor.cpp
  services/model_resources/fuzz/model_resource_catalog_fuzz.cpp
)
flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$src")
binary="$out/model_resource_catalog_fuzz"

stale=0
[ -x "$binary" ] || stale=1
objects=()
for s in "${sources[@]}"; do
  obj="$out/obj/${s//\//_}.o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src/$s" -nt "$obj" ] ||
     [ -n "$(find "$src/core" "$src/services/model_resources" -name '*.h' -newer "$obj" -print -quit)" ]; then
    echo "$s"
    stale=1
  fi
done > "$out/stale.txt"
if [ "$stale" -eq 1 ]; then
  mkdir -p "$out/obj"
  xargs -P "$(nproc)" -I{} sh -c 'o="$0/obj/$(echo {} | tr / _).o"; "$1" '"${flags[*]}"' -fsanitize=fuzzer-no-link -c "$2/{}" -o "$o"' \
    "$out" "$cxx" "$src" < "$out/stale.txt"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" -o "$binary" -lcurl -lfmt -lpthread
fi

cp -n "$src"/services/model_resources/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
cp -n "$src"/platform/bundle/resources/model-resource-catalog.json "$out/corpus/shipped.json" 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
  -dict="$src/services/model_resources/fuzz/catalog.dict" -print_final_stats=1 "$out/corpus"
