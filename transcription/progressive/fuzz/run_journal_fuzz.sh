#!/usr/bin/env bash
# The progress journal decoder's fuzz target (see tools/fuzz/build_and_run.sh).
# Usage: run_journal_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-20}
source "$src/tools/fuzz/core_sources.sh"
name=progressive_transcription_journal_fuzz
sources=(
  "${core_text_sources[@]}" "${core_file_sources[@]}"
  core/base64.cpp
  core/json.cpp core/log.cpp core/sha256.cpp core/uuid.cpp
  domain/languages/full_audio_transcription_engine_id.cpp
  transcription/core/batch_transcript_segment.cpp
  domain/transcription/full_audio_progressive_recognition_error.cpp
  domain/transcription/full_audio_transcript_block.cpp
  transcription/core/full_audio_transcription_engine_id.cpp
  transcription/core/native_payload_validator.cpp
  transcription/core/recognition_attempt_phase.cpp
  transcription/core/recognition_audio_preparation.cpp
  domain/transcription/recognition_audio_range.cpp
  domain/transcription/recognition_fragment_failure.cpp
  transcription/core/recognition_fragment_result.cpp
  transcription/core/recognition_known_empty_reason.cpp
  core/tagged_union_json.cpp
  transcription/core/whisper_cpp_sondrel_native_payload.cpp
  transcription/progressive/progressive_transcription_checkpoint.cpp
  transcription/progressive/progressive_transcription_checkpoint_cycles.cpp
  transcription/progressive/progressive_transcription_journal_frames.cpp
  transcription/progressive/fuzz/progressive_transcription_journal_fuzz.cpp
)
header_dirs=(core domain/languages transcription/core transcription/progressive)
libs=(-lcrypto "${core_text_libs[@]}" -lfmt -lpthread)
run_args=(-max_len=16384)
mkdir -p "$out/corpus"
cp -n "$src"/transcription/progressive/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
source "$src/tools/fuzz/build_and_run.sh"
