# Builds one libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in its own directory, recompiling only what
# changed, and runs it for a short time on its corpus. Passes when the fuzzer
# finds no crash, leak, hang or escaping exception.
#
# KORVELLO_FUZZ_SECONDS, when set, replaces the area's run time: the test
# command runs each target briefly (its purpose there is that the target
# builds and runs); a long run sets it high. A run under a minute builds at
# -O0, in about half the compile time; a longer one at -O1, which fuzzes
# faster. Each level keeps its own objects; with KORVELLO_FUZZ_OBJECTS the
# targets share them there (the core sources that most of them compile),
# each written under a name of its own and renamed into place, since
# targets built at the same time may compile the same source.
#
# Sourced by an area's fuzz script, which sets:
#   src, out, seconds   source root, build directory, run time
#   name                the fuzz program's name
#   sources             sources relative to $src, the fuzz entry point last
#   header_dirs         folders (relative to $src) whose headers the sources use
#   libs                link flags
#   run_args            extra fuzzer options (-max_len, -dict)
#   std                 the language standard (c++2b when unset)
# and fills "$out/corpus" with its seeds first.
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "$name: clang++ is required" >&2
  exit 1
fi
seconds=${KORVELLO_FUZZ_SECONDS:-$seconds}
level=1
[ "$seconds" -lt 60 ] && level=0
flags=(-std=${std:-c++2b} -g -O"$level" -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -I"$src")
binary="$out/$name-O$level"
objdir="${KORVELLO_FUZZ_OBJECTS:-$out}/obj-${std:-c++2b}-O$level"
mkdir -p "$objdir" "$out/corpus"

header_paths=()
for d in "${header_dirs[@]}"; do header_paths+=("$src/$d"); done
objects=()
stale=()
for s in "${sources[@]}"; do
  obj="$objdir/${s//\//_}.o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src/$s" -nt "$obj" ] ||
     [ -n "$(find "${header_paths[@]}" -name '*.h' -newer "$obj" -print -quit)" ]; then
    stale+=("$s")
  fi
done
if [ "${#stale[@]}" -gt 0 ] || [ ! -x "$binary" ]; then
  # The standard, JSON and format headers that nearly every source parses,
  # precompiled once per object folder (the targets that share it wait for
  # the first to make it): a quarter of a heavy source's compile time.
  pch="$objdir/common.pch"
  if [ "${#stale[@]}" -gt 0 ] && { [ ! -f "$pch" ] || [ "$(readlink -f "$cxx")" -nt "$pch" ]; }; then
    (
      flock 9
      if [ ! -f "$pch" ] || [ "$(readlink -f "$cxx")" -nt "$pch" ]; then
        printf '#include <%s>\n' algorithm functional map memory optional string string_view variant vector \
          fmt/format.h nlohmann/json.hpp >"$objdir/common.hpp"
        "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -x c++-header "$objdir/common.hpp" -o "$pch.$$" &&
          mv -f "$pch.$$" "$pch"
      fi
    ) 9>"$objdir/common.lock"
  fi
  # Every object, the entry point too, needs -fsanitize=fuzzer-no-link.
  printf '%s\n' "${stale[@]}" | xargs -r -P "$(nproc)" -I{} sh -c \
    'o="$0/$(echo {} | tr / _).o"; "$1" '"${flags[*]}"' -fsanitize=fuzzer-no-link -include-pch "$3" -c "$2/{}" -o "$o.$$" && mv -f "$o.$$" "$o"' \
    "$objdir" "$cxx" "$src" "$pch"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" -o "$binary" "${libs[@]}"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "${run_args[@]}" \
  -print_final_stats=1 "$out/corpus"
