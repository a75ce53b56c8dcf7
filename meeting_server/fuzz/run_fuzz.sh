#!/usr/bin/env bash
# Builds the message-loop fuzz target with clang (libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) in its own directory and runs it for a short
# time. Passes when the fuzzer finds no crash, leak or hang.
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-20}
mkdir -p "$out/corpus"
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "run_fuzz: clang++ is required" >&2
  exit 1
fi

sources=(
  core/base64.cpp core/date.cpp core/file_error.cpp core/json.cpp core/unique_fd.cpp core/file_io.cpp core/file_system.cpp core/file_lock.cpp core/scratch_files.cpp core/sha256.cpp
  core/uuid.cpp core/text/text.cpp core/concurrency/executor.cpp platform/process/running_processes.cpp
  records/meeting_access_format/meeting_access_catalog.cpp
  meeting_server/mcp_failure.cpp meeting_server/mcp_server.cpp meeting_server/meeting_access_reader.cpp
  meeting_server/meeting_catalog.cpp meeting_server/meeting_tools.cpp meeting_server/meeting_workflow.cpp
  meeting_server/paging_cursor.cpp meeting_server/scan_workers.cpp meeting_server/search_text.cpp
  meeting_server/workflow_directory.cpp meeting_server/proposal_store.cpp meeting_server/export_store.cpp
  meeting_server/testing/fixture_library.cpp meeting_server/testing/fuzz_library.cpp
  meeting_server/fuzz/mcp_server_fuzz.cpp
)
flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$src")
binary="$out/mcp_server_fuzz"

stale=0
[ -x "$binary" ] || stale=1
objects=()
for s in "${sources[@]}"; do
  obj="$out/obj/${s//\//_}.o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src/$s" -nt "$obj" ] || [ -n "$(find "$src/core" "$src/platform/process" "$src/meeting_server" "$src/records/meeting_access_format" -name '*.h' -newer "$obj" -print -quit)" ]; then
    echo "$s"
    stale=1
  fi
done > "$out/stale.txt"
if [ "$stale" -eq 1 ]; then
  mkdir -p "$out/obj"
  # Compile in parallel; the fuzz entry point needs -fsanitize=fuzzer-no-link like the rest.
  xargs -P "$(nproc)" -I{} sh -c 'o="$0/obj/$(echo {} | tr / _).o"; "$1" '"${flags[*]}"' -fsanitize=fuzzer-no-link -c "$2/{}" -o "$o"' \
    "$out" "$cxx" "$src" < "$out/stale.txt"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" -o "$binary" \
    -lcrypto -licui18n -licuuc -licudata -lfmt -lpthread
fi

cp -n "$src"/meeting_server/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
  -print_final_stats=1 "$out/corpus"
