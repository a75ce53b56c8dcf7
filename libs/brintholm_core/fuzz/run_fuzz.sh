#!/usr/bin/env bash
# The model-folder JSON loader's fuzz target (see tools/fuzz/build_and_run.sh).
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-10}
source "$src/tools/fuzz/core_sources.sh"
name=model_json_fuzz
sources=(
  "${core_text_sources[@]}"
  core/json.cpp core/text/utf16_text.cpp
  libs/brintholm_core/binary_distinct_string.cpp libs/brintholm_core/config.cpp
  libs/brintholm_core/fuzz/model_json_fuzz.cpp
)
header_dirs=(core libs/brintholm_core)
libs=("${core_text_libs[@]}" -lfmt -lpthread)
run_args=(-max_len=65536 -dict="$src/libs/brintholm_core/fuzz/json.dict")
mkdir -p "$out/corpus"
cp -n "$src"/libs/brintholm_core/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
source "$src/tools/fuzz/build_and_run.sh"
