#!/usr/bin/env bash
# Installs the Codex command-line client that the plug-in tests run as their
# peer (services/codex), from the lock file in tools/codex_cli that pins its
# version and SHA-512 values. The tests run the platform package's native
# executable; nothing is installed outside tools/codex_cli/node_modules.
# Runs `npm ci` only when node_modules is missing or older than the lock file.
set -euo pipefail
setup_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=setup/lib.sh
source "$setup_dir/lib.sh"
dir="$(dirname "$setup_dir")/tools/codex_cli"

require node nodejs npm npm

stamp="$dir/node_modules/.package-lock.json"
if [ -f "$stamp" ] && [ "$stamp" -nt "$dir/package-lock.json" ]; then
  exit 0
fi
echo "codex_cli: installing the Codex command-line client of the plug-in tests"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
