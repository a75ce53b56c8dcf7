#!/usr/bin/env bash
# The fuzz target of the catalog and writer-state decoders (see
# tools/fuzz/build_and_run.sh).
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-10}
name=meeting_access_catalog_fuzz
sources=(
  core/date.cpp core/json.cpp core/uuid.cpp
  records/meeting_access_format/meeting_access_catalog.cpp
  records/meeting_access_format/fuzz/meeting_access_catalog_fuzz.cpp
)
header_dirs=(core records/meeting_access_format)
libs=(-lcrypto -lfmt -lpthread)
run_args=(-max_len=16384 -dict="$src/records/meeting_access_format/fuzz/catalog.dict")
mkdir -p "$out/corpus"
cp -n "$src"/records/meeting_access_format/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
source "$src/tools/fuzz/build_and_run.sh"
