#!/usr/bin/env bash
# Sets up a Debian 12 machine with the test profile of setup/setup.sh (what
# building and running need, plus the test tool chain), builds Korvello with
# its tests and runs the whole test suite through CTest. Exits with the
# suite's status. Tests labelled fresh-root (a new Debian 12 root made with
# debootstrap, several minutes) are left out; run them with
#   (cd build/main && ctest -L fresh-root)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)
jobs=$(nproc)

bash setup/setup.sh test

build() { # build <dir> [cmake args...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELLO_BUILD_TESTS=ON
(cd build/main && ctest --output-on-failure -j "$jobs" --timeout 600 -LE fresh-root)

# The tests where threads meet (KORVELLO_SANITIZER_TESTS in
# CMakeLists.txt) run again under the address/undefined and the thread
# sanitizer.
sanitized() { # sanitized <dir> <sanitizer>
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVELLO_SANITIZE="$2" -DKORVELLO_BUILD_TESTS=ON >/dev/null
  cmake --build "$1" -j "$jobs" --target korvello_sanitizer_tests
}
sanitized build/asan address
(cd build/asan && LSAN_OPTIONS="suppressions=$root/setup/lsan.supp" ctest --output-on-failure -j "$jobs" --timeout 600)
sanitized build/tsan thread
# Reads of the model runtime's outputs (written by its uninstrumented threads)
# are suppressed races; without the address list each one is compared with all
# earlier ones, which makes reading a large output take minutes.
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 suppress_equal_addresses=0 suppressions=$root/setup/tsan.supp" ctest --output-on-failure -j "$jobs" --timeout 600)
