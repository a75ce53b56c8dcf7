#!/usr/bin/env bash
# Sets up a Debian 12 machine with the test profile of setup/setup.sh (what
# building and running need, plus the test tool chain), builds Korvello with
# its tests (the build type Check, see CMakeLists.txt) and runs the whole test
# suite through CTest, then the tests where threads meet under the thread
# sanitizer and those of them whose code owns memory across threads under
# the address and undefined-behaviour sanitizers. Exits with the status of
# the first phase that fails; each phase reports its wall and processor time.
# The tests get a temporary folder of their own, removed at the end.
# Tests labelled fresh-root (a new Debian 12 root made with debootstrap, about
# ten minutes) are left out; run them with
#   (cd build/main && ctest -L fresh-root)
# So is the window's memory check (label memory-soak, five minutes of
# recording and more): (cd build/main && ctest -L memory-soak)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)
jobs=$(nproc)
times_file=$(mktemp)
tests_tmp=
trap 'rm -f "$times_file"; [ -z "$tests_tmp" ] || rm -rf "$tests_tmp"' EXIT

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

# A test ends every process it starts, also when it passes: every process of
# a ctest run carries the run's mark in its environment (unless a test gives
# a child an environment of its own), and one that outlives the run fails it
# and is ended.
survivors() { # survivors <mark>
  grep -lsxzF "KORVELLO_TEST_RUN=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}
suite_run() { # suite_run <ctest args...>
  local mark="$$-$RANDOM$RANDOM" status=0 left=
  offline env KORVELLO_TEST_RUN="$mark" ctest "$@" || status=$?
  # A process that was ending as its test ended gets a moment.
  for _ in $(seq 50); do
    left=$(survivors "$mark")
    [ -z "$left" ] && break
    sleep 0.2
  done
  if [ -n "$left" ]; then
    echo "test.sh: processes that the tests started outlived them:" >&2
    # shellcheck disable=SC2086
    ps -o pid=,args= -p "$(echo $left | tr ' ' ',')" >&2 || true
    # shellcheck disable=SC2086
    kill $left 2>/dev/null || true
    [ "$status" -ne 0 ] || status=1
  fi
  return "$status"
}

phase set-up bash setup/setup.sh test build

# The suite's models, voices and peers are made beside the main build, which
# needs none of them: their downloads and single-threaded steps leave
# processors that the compiler takes. Started twice removed, so that its
# processor time is not counted again in the main build's when it ends first;
# it leaves its status in a file.
mkdir -p build
data_log=$root/build/test-data.log
data_status=$root/build/.test-data-status
rm -f "$data_status"
set -m
(
  (
    set +m
    times_file=$root/build/.test-data-times
    status=0
    phase "test data set-up (beside the main build)" bash setup/setup.sh test data || status=$?
    echo "$status" >"$data_status.new" && mv "$data_status.new" "$data_status"
  ) >"$data_log" 2>&1 &
) &
data=$!
wait "$data"
set +m
trap '{ kill -- -"$data"; } 2>/dev/null || true; rm -f "$times_file"; [ -z "$tests_tmp" ] || rm -rf "$tests_tmp"' EXIT

# The tests' temporary files go to a folder of this run, removed at its end,
# so that nothing a test leaves behind stays on the machine. Its name is
# short: sound servers put their sockets below it.
tests_tmp=$(mktemp -d /tmp/kt-XXXXXX)
export TMPDIR=$tests_tmp

phase "main build" build build/main -DCMAKE_BUILD_TYPE=Check -DKORVELLO_BUILD_TESTS=ON

waited=$SECONDS
while [ ! -e "$data_status" ] && kill -0 -- -"$data" 2>/dev/null; do sleep 1; done
echo "test.sh: waited $((SECONDS - waited)) s for the test data set-up" >&2
if [ "$(cat "$data_status" 2>/dev/null)" != 0 ]; then
  tail -n 100 "$data_log" >&2
  echo "test.sh: the test data set-up failed (its whole output: $data_log)" >&2
  exit 1
fi
grep '^test.sh: test data' "$data_log" >&2 || true

# The sanitizer builds compile only the test files their lists name
# (KORVELLO_SANITIZER_TESTS and KORVELLO_ADDRESS_SANITIZER_TESTS in
# CMakeLists.txt) and what those link, and read the test data (stand-in
# models, the pronunciation lexicon) that the suite's build made.
sanitized() { # sanitized <dir> <sanitizer>
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVELLO_SANITIZE="$2" -DKORVELLO_BUILD_TESTS=ON \
    -DKORVELLO_DEBUG_LINES=OFF -DKORVELLO_TEST_DATA_FROM="$root/build/main" >/dev/null
  cmake --build "$1" -j "$jobs" --target korvello_sanitizer_tests
}
# They run beside the suite at idle priority: the suite leaves processors
# idle much of its time (its tests wait on sound servers, windows, peers and
# timers), and a process of the idle class gets only what no test wants. The
# thread sanitizer's build goes on beside the address sanitizer's run.
builds_log=$root/build/sanitizer-builds.log
asan_built=$root/build/.asan-built
rm -f "$asan_built"
# In a process group of its own (job control on for this one launch), so
# that an early end of this script stops the whole build.
set -m
(
  set +m
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null
  ionice -c 3 -p "$BASHPID" 2>/dev/null || true
  phase "address sanitizer build (beside the suite)" sanitized build/asan address
  touch "$asan_built"
  phase "thread sanitizer build (beside the suite and the address sanitizer run)" sanitized build/tsan thread
) >"$builds_log" 2>&1 &
builds=$!
set +m
# (Under set -e a failing kill in the trap would end the script with 1, so
# it may fail: the builds have usually ended by then.)
trap '{ kill -- -"$builds" || kill "$builds"; } 2>/dev/null || true; rm -f "$times_file"; rm -rf "$tests_tmp"' EXIT

# builds_up_to <marker or empty>: waits for the background builds to reach a
# point (or to end, when empty); a failed build shows its log and fails here.
builds_up_to() {
  local marker=$1
  while { [ -z "$marker" ] || [ ! -e "$marker" ]; } && kill -0 "$builds" 2>/dev/null; do sleep 1; done
  if [ -n "$marker" ] && [ -e "$marker" ]; then return 0; fi
  local status=0
  wait "$builds" || status=$?
  grep '^test.sh: thread' "$builds_log" >&2 || true
  if [ "$status" -ne 0 ]; then
    tail -n 200 "$builds_log" >&2
    echo "test.sh: a sanitizer build failed (its whole output: $builds_log)" >&2
  fi
  return "$status"
}

# The fuzz targets run briefly here: that they build and run is what the
# suite checks. Long runs: KORVELLO_FUZZ_SECONDS=300 ctest --test-dir build/main -L fuzz
KORVELLO_FUZZ_SECONDS=2 KORVELLO_FUZZ_OBJECTS="$root/build/main/fuzz-objects" phase suite suite_run --test-dir build/main --output-on-failure -j "$jobs" --timeout 600 \
  -LE 'fresh-root|memory-soak'

waited=$SECONDS
builds_up_to "$asan_built"
echo "test.sh: waited $((SECONDS - waited)) s for the address sanitizer build" >&2
grep '^test.sh: address' "$builds_log" >&2 || true
LSAN_OPTIONS="suppressions=$root/setup/lsan.supp" phase "address sanitizer run" \
  suite_run --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
waited=$SECONDS
builds_up_to ""
echo "test.sh: waited $((SECONDS - waited)) s for the thread sanitizer build" >&2
# Reads of the model runtime's outputs (written by its uninstrumented threads)
# are suppressed races; without the address list each one is compared with all
# earlier ones, which makes reading a large output take minutes.
TSAN_OPTIONS="halt_on_error=1 suppress_equal_addresses=0 suppressions=$root/setup/tsan.supp" \
  phase "thread sanitizer run" suite_run --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600
