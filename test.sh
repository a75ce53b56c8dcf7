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

# The suite runs in a network namespace of its own that has only loopback,
# so no test can reach past this machine (building and set-up above need the
# package registries and stay outside). Tests that make namespaces of their
# own still can inside it.
offline() { # offline <command> [args...]
  if [ "$(id -u)" -eq 0 ] && unshare --net -- true 2>/dev/null; then
    unshare --net -- bash -c 'ip link set lo up && exec "$@"' _ "$@"
  else
    echo "test.sh: no loopback-only network namespace here (it needs root and a kernel that allows one): the suite runs in this machine's network" >&2
    "$@"
  fi
}

build build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELLO_BUILD_TESTS=ON
offline ctest --test-dir build/main --output-on-failure -j "$jobs" --timeout 600 -LE fresh-root

# The tests where threads meet (KORVELLO_SANITIZER_TESTS in
# CMakeLists.txt) run again under the address/undefined and the thread
# sanitizer.
sanitized() { # sanitized <dir> <sanitizer>
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVELLO_SANITIZE="$2" -DKORVELLO_BUILD_TESTS=ON >/dev/null
  cmake --build "$1" -j "$jobs" --target korvello_sanitizer_tests
}
sanitized build/asan address
LSAN_OPTIONS="suppressions=$root/setup/lsan.supp" offline ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
sanitized build/tsan thread
# Reads of the model runtime's outputs (written by its uninstrumented threads)
# are suppressed races; without the address list each one is compared with all
# earlier ones, which makes reading a large output take minutes.
TSAN_OPTIONS="halt_on_error=1 suppress_equal_addresses=0 suppressions=$root/setup/tsan.supp" \
  offline ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600
