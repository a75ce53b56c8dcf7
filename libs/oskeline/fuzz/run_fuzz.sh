#!/usr/bin/env bash
# The grammar reader's fuzz target (see tools/fuzz/build_and_run.sh), seeded
# with the decoded embedded members. The reader includes the transducer
# library's headers, which compile only as C++17.
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds> <member-dir>
set -euo pipefail
src=$1
out=$2
seconds=${3:-10}
members=${4:-}
name=grammar_reader_fuzz
std=c++17
sources=(libs/oskeline/facility/grammar.cpp libs/oskeline/fuzz/grammar_reader_fuzz.cpp)
header_dirs=(libs/oskeline/facility)
libs=(-lfst -ldl -lpthread)
run_args=(-max_len=4096)
mkdir -p "$out/corpus"
cp -n "$src"/libs/oskeline/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
if [ -n "$members" ]; then
  for m in "$members"/*_postprocess.fst "$members"/*_verbalize.fst; do
    [ -f "$m" ] && gzip -dc < "$m" | head -c 4096 > "$out/corpus/$(basename "$m").bin" || true
  done
fi
source "$src/tools/fuzz/build_and_run.sh"
