#!/usr/bin/env bash
# Installs the Model Context Protocol client that the meeting server's client
# test uses (meeting_server/tests/sdk), from its committed lock file. Runs
# `npm ci` only when node_modules is missing or older than the lock file.
set -euo pipefail
dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/meeting_server/tests/sdk"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "meeting_server_sdk: node and npm are required for the meeting server's client test" >&2
  exit 1
fi

stamp="$dir/node_modules/.package-lock.json"
if [ -f "$stamp" ] && [ "$stamp" -nt "$dir/package-lock.json" ]; then
  exit 0
fi
echo "meeting_server_sdk: installing the client test's packages"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
