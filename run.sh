#!/usr/bin/env bash
# Sets up a Debian 12 machine exactly as ./test.sh does, builds Korvello and
# starts the application. Its data lives in ~/.local/share/Korvello.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)

bash setup/setup.sh

cmake -S "$root" -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/main -j "$(nproc)" --target korvello

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop session (a server or a container): run under a virtual display.
  echo "run.sh: no display found; starting Korvello under Xvfb" >&2
  exec xvfb-run -a build/main/app/main/korvello
fi
exec build/main/app/main/korvello
