#!/usr/bin/env bash
# Sets up a Debian 12 machine for building and running Korvello (the run
# profile of setup/setup.sh: no test tools), builds the application and the
# meeting-library server KorvelloMCP into build/main/bin and starts the
# application, saying on which display, where its library and its log are and
# how to stop it (setup/launch_window.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)

bash setup/setup.sh run

bash setup/configure_run_build.sh build/main >/dev/null
cmake --build build/main -j "$(nproc)" --target korvello korvello-mcp
echo "run.sh: built build/main/bin/korvello and build/main/bin/korvello-mcp"

exec bash setup/launch_window.sh "$root/build/main/korvello.log" build/main/bin/korvello
