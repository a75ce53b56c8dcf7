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

# The concurrent areas (core/, records, transcription core, start-up, audio
# capture and its sound-server layer) run again under the address/undefined and
# the thread sanitizer.
sanitized() { # sanitized <dir> <sanitizer>
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVELLO_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j "$jobs" --target korvello_sanitizer_tests
}
sanitized build/asan address
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 600)
sanitized build/tsan thread
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/setup/tsan.supp" ctest --output-on-failure -j "$jobs" --timeout 600)
