#!/usr/bin/env bash
# The message-loop fuzz target of the meeting server (see tools/fuzz/build_and_run.sh).
# Usage: run_fuzz.sh <source-root> <build-dir> <seconds>
set -euo pipefail
src=$1
out=$2
seconds=${3:-20}
source "$src/tools/fuzz/core_sources.sh"
name=mcp_server_fuzz
sources=(
  "${core_text_sources[@]}" "${core_file_sources[@]}"
  core/base64.cpp core/date.cpp core/json.cpp core/sha256.cpp
  core/uuid.cpp core/user_directories.cpp core/file_path.cpp core/concurrency/executor.cpp
  core/durable_file_system.cpp core/durable_write.cpp core/file_url.cpp
  platform/process/running_processes.cpp
  records/meeting_access_format/meeting_access_catalog.cpp
  meeting_server/mcp_failure.cpp meeting_server/mcp_server.cpp meeting_server/meeting_access_reader.cpp
  meeting_server/meeting_catalog.cpp meeting_server/meeting_tools.cpp meeting_server/meeting_workflow.cpp
  meeting_server/paging_cursor.cpp meeting_server/scan_workers.cpp meeting_server/search_text.cpp
  meeting_server/workflow_directory.cpp meeting_server/proposal_store.cpp meeting_server/export_store.cpp
  meeting_server/testing/fixture_library.cpp meeting_server/testing/fuzz_library.cpp
  meeting_server/fuzz/mcp_server_fuzz.cpp
)
header_dirs=(core platform/process meeting_server records/meeting_access_format)
libs=(-lcrypto "${core_text_libs[@]}" -lfmt -lpthread)
run_args=(-max_len=65536)
mkdir -p "$out/corpus"
cp -n "$src"/meeting_server/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
source "$src/tools/fuzz/build_and_run.sh"
