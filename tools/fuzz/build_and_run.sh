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
# Line tables only: a crash's stack still names its source lines, at a
# fraction of the compile time of full debug information.
flags=(-std=${std:-c++2b} -gline-tables-only -O"$level" -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -I"$src")
binary="$out/$name-O$level"
objdir="${KORVELLO_FUZZ_OBJECTS:-$out}/obj-${std:-c++2b}-O$level"
mkdir -p "$objdir" "$out/corpus"

header_paths=()
for d in "${header_dirs[@]}"; do header_paths+=("$src/$d"); done
# The sources of one folder compile as one unit, as the build compiles each
# of its targets (and keeps their files fit for it): the headers they share
# are parsed, and their inline code emitted, once. A unit is named by its
# files, so targets that list the same files of a folder share its object.
declare -A folder_files=()
folders=()
for s in "${sources[@]}"; do
  d=$(dirname "$s")
  [[ -v folder_files[$d] ]] || folders+=("$d")
  folder_files[$d]+="$s "
done
objects=()
stale=()
for d in "${folders[@]}"; do
  read -ra files <<<"${folder_files[$d]}"
  if [ "${#files[@]}" -eq 1 ]; then
    unit=$src/${files[0]}
    obj="$objdir/${files[0]//\//_}.o"
  else
    key=$(printf '%s\n' "${files[@]}" | md5sum | cut -c1-12)
    unit="$objdir/unit-${d//\//_}-$key.cpp"
    obj="${unit%.cpp}.o"
    if [ ! -f "$unit" ]; then
      printf '#include "%s"\n' "${files[@]/#/$src/}" >"$unit.$$" && mv -f "$unit.$$" "$unit"
    fi
  fi
  objects+=("$obj")
  newest=$obj
  for f in "${files[@]}"; do [ "$src/$f" -nt "$newest" ] && newest=$src/$f; done
  if [ ! -f "$obj" ] || [ "$newest" != "$obj" ] ||
     [ -n "$(find "${header_paths[@]}" -name '*.h' -newer "$obj" -print -quit)" ]; then
    stale+=("$unit")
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
  # Every object, the entry point too, needs -fsanitize=fuzzer-no-link. A
  # unit's object is named after it; a lone source's after its path.
  printf '%s\n' "${stale[@]}" | xargs -r -P "$(nproc)" -I{} sh -c \
    'u={}; case "$u" in "$0"/*) o="${u%.cpp}.o" ;; *) o="$0/$(echo "${u#"$2"/}" | tr / _).o" ;; esac
     "$1" '"${flags[*]}"' -fsanitize=fuzzer-no-link -include-pch "$3" -c "$u" -o "$o.$$" && mv -f "$o.$$" "$o"' \
    "$objdir" "$cxx" "$src" "$pch"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" -o "$binary" "${libs[@]}"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "${run_args[@]}" \
  -print_final_stats=1 "$out/corpus"
