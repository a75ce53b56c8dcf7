#!/usr/bin/env bash
# Sets up a Debian 12 machine (packages, dependencies), builds Korvello and runs
# the whole test suite through CTest. Exits with the suite's status.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)
jobs=$(nproc)

bash setup/setup.sh

build() { # build <dir> [cmake args...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build/main && ctest --output-on-failure -j "$jobs" --timeout 600)

# core/ also runs under the address/undefined and the thread sanitizer.
build build/asan -DCMAKE_BUILD_TYPE=Debug -DKORVELLO_CORE_ONLY=ON -DKORVELLO_SANITIZE=address
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 600)
build build/tsan -DCMAKE_BUILD_TYPE=Debug -DKORVELLO_CORE_ONLY=ON -DKORVELLO_SANITIZE=thread
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" --timeout 600)
