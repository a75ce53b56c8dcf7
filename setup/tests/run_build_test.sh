#!/usr/bin/env bash
# The build of ./run.sh (tests off) configures and generates, and holds no
# test target: nothing of GoogleTest, no test double, no test program. A
# configuration that finds ONNX Runtime missing fetches it into the folder it
# was given, and one whose fetch fails stops with the fetch's own words (a
# stand-in fetch here: the suite reaches no registry).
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

# ONNX Runtime missing: the stand-in fetch copies the fetched one into the
# folder the configuration hands it, or fails as a fetch without a registry.
fetch="$dir/fetch.sh"
printf '%s\n' '#!/usr/bin/env bash' 'set -eu' 'echo "fetched into $2" >>"$(dirname "$0")/fetches"' \
  '[ "$1" = copy ] || { echo "no registry reachable" >&2; exit 3; }' 'mkdir -p "$2"' 'cp -r "$ORT_SOURCE"/. "$2"/' \
  >"$fetch"
for mode in copy fail; do
  rm -rf "$dir/missing" "$dir/ort" "$dir/fetches"
  status=0
  ORT_SOURCE="$src/.deps/onnxruntime" bash "$src/setup/configure_run_build.sh" "$dir/missing" \
    -DKORVELLO_ONNXRUNTIME_DIR="$dir/ort" -DKORVELLO_ONNXRUNTIME_FETCH="bash;$fetch;$mode" >"$log" 2>&1 || status=$?
  if [ "$(cat "$dir/fetches" 2>/dev/null)" != "fetched into $dir/ort" ]; then
    echo "FAIL ($mode): the configuration did not fetch ONNX Runtime once into the folder it was given"
    failures=1
  fi
  if [ "$mode" = copy ] && { [ "$status" -ne 0 ] || [ ! -f "$dir/ort/lib/libonnxruntime.so.1" ]; }; then
    grep -A6 'CMake Error' "$log" | head -30
    echo "FAIL: the configuration does not go on with the ONNX Runtime it fetched"
    failures=1
  fi
  if [ "$mode" = fail ] && { [ "$status" -eq 0 ] || ! grep -q 'could not be fetched' "$log" ||
                             ! grep -q 'no registry reachable' "$log"; }; then
    tail -20 "$log"
    echo "FAIL: a failed fetch of ONNX Runtime does not stop the configuration with its reason"
    failures=1
  fi
done
[ "$failures" -eq 0 ] && echo "run build: configures without tests, and fetches ONNX Runtime where it is missing"
exit "$failures"
