#!/usr/bin/env bash
# The catalog decoder's fuzz target (see tools/fuzz/build_and_run.sh), seeded
# with the shipped catalog too.
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-10}
source "$src/tools/fuzz/core_sources.sh"
name=model_resource_catalog_fuzz
sources=(
  "${core_file_sources[@]}"
  core/file_url.cpp core/json.cpp core/relative_path.cpp
  model_resources/model_resource_catalog.cpp model_resources/model_resource_descriptor.cpp
  model_resources/fuzz/model_resource_catalog_fuzz.cpp
)
header_dirs=(core model_resources)
libs=(-lcurl -lfmt -lpthread)
run_args=(-max_len=65536 -dict="$src/model_resources/fuzz/catalog.dict")
mkdir -p "$out/corpus"
cp -n "$src"/model_resources/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
cp -n "$src"/platform/bundle/resources/model-resource-catalog.json "$out/corpus/shipped.json" 2>/dev/null || true
source "$src/tools/fuzz/build_and_run.sh"
