#!/usr/bin/env bash
# The fuzz target of the package archive reader (see tools/fuzz/build_and_run.sh).
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-10}
name=zip_archive_reader_fuzz
sources=(
  core/error.cpp
  services/codex/codex_plugin_failure.cpp
  services/codex/zip_archive_reader.cpp
  services/codex/fuzz/zip_archive_reader_fuzz.cpp
)
header_dirs=(core services/codex)
libs=(-lz)
run_args=(-max_len=4096)
mkdir -p "$out/corpus"
# Seeds: canonical archives written by our writer, so the fuzzer starts
# from inputs that pass every check.
cxx=$(command -v clang++-14 || command -v clang++ || command -v g++)
if [ ! -f "$out/corpus/stored.zip" ]; then
  "$cxx" -std=c++2b -O1 -I"$src" "$src/services/codex/zip_archive_writer.cpp" "$src/services/codex/fuzz/make_seeds.cpp" \
    -o "$out/make_seeds" -lz
  "$out/make_seeds" "$out/corpus"
fi
source "$src/tools/fuzz/build_and_run.sh"
