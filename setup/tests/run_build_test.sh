#!/usr/bin/env bash
# The build of ./run.sh (tests off) configures and generates, and holds no
# test target: nothing of GoogleTest, no test double, no test program.
# Usage: run_build_test.sh <source root> <scratch build dir>
set -uo pipefail
src=$1 dir=$2
rm -rf "$dir"
log=$(mktemp)
trap 'rm -rf "$dir" "$log"' EXIT
if ! bash "$src/setup/configure_run_build.sh" "$dir" >"$log" 2>&1; then
  grep -A6 'CMake Error' "$log" | head -60
  tail -5 "$log"
  echo "FAIL: the run build does not configure"
  exit 1
fi
failures=0
for program in korvello korvello-mcp; do
  grep -q "^build bin/$program:" "$dir/build.ninja" || { echo "FAIL: the run build makes no $program"; failures=1; }
done
leaked=$(grep -oE '(korvello_[a-z0-9_]+_(testing|tests)|libgtest[a-z_]*|libgmock[a-z_]*)\b' "$dir/build.ninja" | sort -u)
if [ -n "$leaked" ]; then
  echo "FAIL: the run build holds test targets or frameworks:"
  echo "$leaked"
  failures=1
fi
[ "$failures" -eq 0 ] && echo "run build: configures without tests"
exit "$failures"
