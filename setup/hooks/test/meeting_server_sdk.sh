#!/usr/bin/env bash
# Installs the Model Context Protocol client that the meeting server's client
# test uses (meeting_server/tests/sdk), from its committed lock file. Runs
# `npm ci` only when node_modules is missing or older than the lock file.
# Node.js 18, Debian 12's, is enough for the pinned client.
set -euo pipefail
setup_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=setup/lib.sh
source "$setup_dir/lib.sh"
dir="$(dirname "$setup_dir")/meeting_server/tests/sdk"

require node nodejs npm npm

stamp="$dir/node_modules/.package-lock.json"
if [ -f "$stamp" ] && [ "$stamp" -nt "$dir/package-lock.json" ]; then
  exit 0
fi
echo "meeting_server_sdk: installing the client test's packages"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
