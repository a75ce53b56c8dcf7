#!/usr/bin/env bash
# The event-stream parser's fuzz target (see tools/fuzz/build_and_run.sh).
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-10}
name=summary_sse_parser_fuzz
sources=(
  core/error.cpp core/json.cpp core/uuid.cpp
  services/summaries/summary_server_error.cpp services/summaries/summary_sse_parser.cpp
  services/summaries/fuzz/summary_sse_parser_fuzz.cpp
)
header_dirs=(core services/summaries)
libs=(-lfmt -lcrypto -lpthread)
run_args=(-max_len=140000 -dict="$src/services/summaries/fuzz/sse.dict")
mkdir -p "$out/corpus"
cp -n "$src"/services/summaries/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
source "$src/tools/fuzz/build_and_run.sh"
