#!/usr/bin/env bash
# Configures the build that ./run.sh makes: the two programs and their
# libraries, without the test frameworks, test doubles or benchmarks.
# The suite configures it too, in a scratch folder, so that a test-only
# target that slips into this build fails there and not on a user's machine.
# Usage: setup/configure_run_build.sh <build dir> [cmake args...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1
shift
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELLO_BUILD_TESTS=OFF "$@"
