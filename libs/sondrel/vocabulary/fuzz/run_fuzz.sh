#!/usr/bin/env bash
# The ARPA language-model reader's fuzz target (see tools/fuzz/build_and_run.sh).
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-10}
source "$src/tools/fuzz/core_sources.sh"
name=arpa_reader_fuzz
sources=(
  "${core_text_sources[@]}"
  core/error.cpp core/file_error.cpp core/log.cpp core/log_redaction.cpp
  libs/sondrel/runtime/app_logger.cpp libs/sondrel/vocabulary/context_biasing_constants.cpp
  libs/sondrel/vocabulary/arpa_language_model.cpp
  libs/sondrel/vocabulary/fuzz/arpa_reader_fuzz.cpp
)
header_dirs=(core libs/sondrel/runtime libs/sondrel/vocabulary)
libs=("${core_text_libs[@]}" -lfmt -lpthread)
run_args=(-max_len=4096 -dict="$src/libs/sondrel/vocabulary/fuzz/arpa.dict")
mkdir -p "$out/corpus"
cp -n "$src"/libs/sondrel/vocabulary/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
source "$src/tools/fuzz/build_and_run.sh"
