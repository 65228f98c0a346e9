#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan), apart from the
# CMake build trees:
#   tools/fuzz/build.sh [name...]     the named targets, or every target
#   tools/fuzz/build.sh --list        prints the name of every target
#   tools/fuzz/run.sh name [runs]     then runs one of them
#
# A target is a harness tools/fuzz/<Name>Fuzz.cpp with its list
# tools/fuzz/<name>.sources (the name in lower case): the repository-relative
# sources the harness needs, one a line (blank lines and lines starting with
# '#' are skipped). "Every target" is every list that has a harness.
#
# The build is a Ninja file written into the output folder, so an object that
# several targets list is compiled once, a change of any header a source
# includes (clang's depfiles) or of the flags rebuilds what depends on it, and
# the compilations run in parallel.
#
# Environment: QM_FUZZ_OUT the output folder (default build-fuzz/ in the
# repository); QM_FUZZ_JOBS parallel jobs (default: the processors);
# CXX_FUZZ the compiler (default clang++-14, else clang++).
# Exits 2 for a usage or setup error (no clang, no ninja, a list that names a
# missing file), 1 when a compilation or a link fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${QM_FUZZ_OUT:-$root/build-fuzz}"
jobs="${QM_FUZZ_JOBS:-$(nproc)}"

fail() {
  echo "fuzz build: $*" >&2
  exit 2
}

# The lower-case name of every harness, and the harness of a name.
declare -A harness=()
for h in "$here"/*Fuzz.cpp; do
  [ -e "$h" ] || continue
  stem="$(basename "$h" Fuzz.cpp)"
  harness["${stem,,}"]="$h"
done

# Every list with a harness (a harness without its list is only noted).
all_targets() {
  local list name
  for list in "$here"/*.sources; do
    [ -e "$list" ] || continue
    name="$(basename "$list" .sources)"
    [ -n "${harness[$name]:-}" ] || fail "$name.sources has no harness tools/fuzz/<Name>Fuzz.cpp"
    echo "$name"
  done
}

if [ "${1:-}" = --list ]; then
  all_targets
  exit 0
fi

cxx="${CXX_FUZZ:-}"
if [ -z "$cxx" ]; then
  for c in clang++-14 clang++; do
    if command -v "$c" >/dev/null; then cxx="$c"; break; fi
  done
fi
[ -n "$cxx" ] && command -v "$cxx" >/dev/null ||
  fail "no clang++ (CXX_FUZZ, clang++-14 or clang++); setup.sh installs clang and libclang-rt-14-dev"
command -v ninja >/dev/null || fail "no ninja; setup.sh installs ninja-build"
cxx="$(command -v "$cxx")"
runtime="$("$cxx" --print-runtime-dir 2>/dev/null || true)"
compgen -G "$runtime/libclang_rt.fuzzer*.a" >/dev/null ||
  fail "$cxx has no libFuzzer runtime in '$runtime'; setup.sh installs libclang-rt-14-dev"

targets=()
if [ $# -gt 0 ]; then
  targets=("$@")
else
  names="$(all_targets)" || exit 2
  for name in $names; do targets+=("$name"); done
  for name in "${!harness[@]}"; do
    [ -f "$here/$name.sources" ] || echo "fuzz build: $(basename "${harness[$name]}") has no $name.sources; not built" >&2
  done
fi
[ ${#targets[@]} -gt 0 ] || fail "no targets (tools/fuzz/<name>.sources with tools/fuzz/<Name>Fuzz.cpp)"

# The sources of one list, checked to exist.
read_list() {
  local list="$1" line
  while IFS= read -r line || [ -n "$line" ]; do
    line="${line%%#*}"
    line="$(echo "$line" | tr -d '[:space:]')"
    [ -n "$line" ] || continue
    [ -f "$root/$line" ] || fail "$(basename "$list") names $line, which is not in the repository"
    echo "$line"
  done < "$list"
}

flags="-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
flags+=" -I$root -Wall -Wextra"
libs="-lpthread -ldl -lrt"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
ninja_file="$out/build.ninja.new"
{
  echo "# Written by tools/fuzz/build.sh; remade by every run."
  echo "cxx = $cxx"
  echo "flags = $flags"
  echo "rule cc"
  echo "  command = \$cxx \$flags -fsanitize=fuzzer-no-link -MMD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = compile \$in"
  echo "rule link"
  echo "  command = \$cxx \$flags -fsanitize=fuzzer -MMD -MF \$out.d \$harness \$objs -o \$out $libs"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = link \$out"
} > "$ninja_file"

declare -A compiled=()
binaries=()
for name in "${targets[@]}"; do
  list="$here/$name.sources"
  [ -f "$list" ] || fail "no target '$name': tools/fuzz/$name.sources is missing"
  [ -n "${harness[$name]:-}" ] || fail "no target '$name': no tools/fuzz/<Name>Fuzz.cpp for $name.sources"
  objs=()
  sources="$(read_list "$list")" || exit 2
  [ -n "$sources" ] || fail "$name.sources lists no source"
  while IFS= read -r s; do
    o="obj/$s.o"
    if [ -z "${compiled[$s]:-}" ]; then
      echo "build $o: cc $root/$s" >> "$ninja_file"
      compiled[$s]=1
    fi
    objs+=("$o")
  done <<< "$sources"
  bin="qm_${name}_fuzz"
  {
    echo "build $bin: link ${harness[$name]} ${objs[*]}"
    echo "  harness = ${harness[$name]}"
    echo "  objs = ${objs[*]}"
  } >> "$ninja_file"
  binaries+=("$bin")
done
mv "$ninja_file" "$out/build.ninja"

status=0
ninja -C "$out" -j "$jobs" "${binaries[@]}" || status=1
if [ "$status" -ne 0 ]; then
  echo "fuzz build: the build failed (see above)" >&2
  exit 1
fi
for bin in "${binaries[@]}"; do echo "built $out/$bin"; done
