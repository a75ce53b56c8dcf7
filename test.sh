#!/usr/bin/env bash
# Sets up a Debian 12 machine with the test profile of setup/setup.sh (what
# building and running need, plus the test tool chain), builds Korvello with
# its tests (the build type Check, see CMakeLists.txt) and runs the whole test
# suite through CTest, then the tests where threads meet under the thread
# sanitizer and those of them whose code owns memory across threads under
# the address and undefined-behaviour sanitizers. Exits with the status of
# the first phase that fails; each phase reports its wall and processor time.
# Tests labelled fresh-root (a new Debian 12 root made with debootstrap,
# several minutes) are left out; run them with
#   (cd build/main && ctest -L fresh-root)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)
jobs=$(nproc)
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT

# phase <name> <command> [args...]: runs one phase and reports its time; the
# processor time is that of the processes it waited for.
phase() {
  local name=$1 start=$SECONDS before after status=0
  shift
  times >"$times_file"
  before=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")
  "$@" || status=$?
  times >"$times_file"
  after=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")
  echo "test.sh: $name: $((SECONDS - start)) s, $(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.0f", a - b }') s of processor time" >&2
  return "$status"
}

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

phase set-up bash setup/setup.sh test

phase "main build" build build/main -DCMAKE_BUILD_TYPE=Check -DKORVELLO_BUILD_TESTS=ON
# The fuzz targets run briefly here: that they build and run is what the
# suite checks. Long runs: KORVELLO_FUZZ_SECONDS=300 ctest --test-dir build/main -L fuzz
KORVELLO_FUZZ_SECONDS=2 KORVELLO_FUZZ_OBJECTS="$root/build/main/fuzz-objects" phase suite offline ctest --test-dir build/main --output-on-failure -j "$jobs" --timeout 600 \
  -LE fresh-root

# The sanitizer builds compile only the test files their lists name
# (KORVELLO_SANITIZER_TESTS and KORVELLO_ADDRESS_SANITIZER_TESTS in
# CMakeLists.txt) and what those link, and read the test data (stand-in
# models, the pronunciation lexicon) that the suite's build made.
sanitized() { # sanitized <dir> <sanitizer>
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVELLO_SANITIZE="$2" -DKORVELLO_BUILD_TESTS=ON \
    -DKORVELLO_DEBUG_LINES=OFF -DKORVELLO_TEST_DATA_FROM="$root/build/main" >/dev/null
  cmake --build "$1" -j "$jobs" --target korvello_sanitizer_tests
}
phase "address sanitizer build" sanitized build/asan address
LSAN_OPTIONS="suppressions=$root/setup/lsan.supp" phase "address sanitizer run" \
  offline ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
phase "thread sanitizer build" sanitized build/tsan thread
# Reads of the model runtime's outputs (written by its uninstrumented threads)
# are suppressed races; without the address list each one is compared with all
# earlier ones, which makes reading a large output take minutes.
TSAN_OPTIONS="halt_on_error=1 suppress_equal_addresses=0 suppressions=$root/setup/tsan.supp" \
  phase "thread sanitizer run" offline ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600
