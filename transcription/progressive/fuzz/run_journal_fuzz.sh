#!/usr/bin/env bash
# Builds the journal-decoder fuzz target with clang (libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) in its own directory and runs it briefly on
# the seed corpus. Passes when the fuzzer finds no crash, leak or hang.
# Usage: run_journal_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-20}
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "run_journal_fuzz: clang++ is required" >&2
  exit 1
fi

sources=(
  core/base64.cpp
  core/file_error.cpp core/json.cpp core/log.cpp core/unique_fd.cpp core/file_io.cpp core/file_system.cpp core/file_lock.cpp core/scratch_files.cpp core/sha256.cpp core/uuid.cpp
  domain/languages/full_audio_transcription_engine_id.cpp
  transcription/core/batch_transcript_segment.cpp
  transcription/core/full_audio_progressive_recognition_error.cpp
  transcription/core/full_audio_transcript_block.cpp
  transcription/core/full_audio_transcription_engine_id.cpp
  transcription/core/native_payload_validator.cpp
  transcription/core/recognition_attempt_phase.cpp
  transcription/core/recognition_audio_preparation.cpp
  transcription/core/recognition_audio_range.cpp
  transcription/core/recognition_fragment_failure.cpp
  transcription/core/recognition_fragment_result.cpp
  transcription/core/recognition_known_empty_reason.cpp
  transcription/core/tagged_union_json.cpp
  transcription/core/whisper_cpp_sondrel_native_payload.cpp
  transcription/progressive/progressive_transcription_checkpoint.cpp
  transcription/progressive/progressive_transcription_checkpoint_cycles.cpp
  transcription/progressive/progressive_transcription_journal_frames.cpp
  transcription/progressive/fuzz/progressive_transcription_journal_fuzz.cpp
)
flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$src")
binary="$out/progressive_transcription_journal_fuzz"
mkdir -p "$out/obj" "$out/corpus"

objects=()
stale=()
for s in "${sources[@]}"; do
  [ -f "$src/$s" ] || continue
  obj="$out/obj/${s//\//_}.o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src/$s" -nt "$obj" ] ||
     [ -n "$(find "$src/core" "$src/domain/languages" "$src/transcription/core" "$src/transcription/progressive" -maxdepth 1 -name '*.h' -newer "$obj" -print -quit)" ]; then
    stale+=("$s")
  fi
done
if [ "${#stale[@]}" -gt 0 ] || [ ! -x "$binary" ]; then
  printf '%s\n' "${stale[@]}" | xargs -r -P "$(nproc)" -I{} sh -c \
    'o="$0/obj/$(echo {} | tr / _).o"; "$1" '"${flags[*]}"' -fsanitize=fuzzer-no-link -c "$2/{}" -o "$o"' \
    "$out" "$cxx" "$src"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" -o "$binary" -lcrypto -lfmt -lpthread
fi

cp -n "$src"/transcription/progressive/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=16384 \
  -print_final_stats=1 "$out/corpus"
