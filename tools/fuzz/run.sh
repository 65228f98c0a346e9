#!/usr/bin/env bash
# Runs one fuzz target that tools/fuzz/build.sh built, from its seed corpus:
#   tools/fuzz/run.sh name [runs] [libFuzzer option...]
# runs: the inputs to try (default 1,000,000; -1 without a limit, e.g. with
# -max_total_time=N). The seeds of a target are the files committed under
# tools/fuzz/seeds/<name>/ and those tools/fuzz/seeds/<name>.sh writes (run
# afresh each time into the output folder). What the run finds that is new
# is kept in <out>/corpus/<name>/ for the next run; a crash, leak or hang
# input is written to <out>/artifacts/<name>/ and fails the run.
# Environment: QM_FUZZ_OUT the output folder (default build-fuzz/ in the
# repository), as for build.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${QM_FUZZ_OUT:-$root/build-fuzz}"
if [ $# -lt 1 ] || [[ "$1" == -* ]]; then
  echo "usage: $0 name [runs] [libFuzzer option...]" >&2
  exit 2
fi
name="$1"
runs="${2:-1000000}"
shift $(($# >= 2 ? 2 : 1))
[ -d "$out" ] && out="$(cd "$out" && pwd)"
bin="$out/qm_${name}_fuzz"
[ -x "$bin" ] || { echo "fuzz run: no $bin; build it with tools/fuzz/build.sh $name" >&2; exit 2; }

corpus="$out/corpus/$name"
seeds="$out/seeds/$name"
artifacts="$out/artifacts/$name"
rm -rf "$seeds"
mkdir -p "$corpus" "$seeds" "$artifacts"
dirs=("$corpus" "$seeds")
if [ -x "$here/seeds/$name.sh" ]; then
  "$here/seeds/$name.sh" "$seeds"
fi
[ -d "$here/seeds/$name" ] && dirs+=("$here/seeds/$name")

cd "$out"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  "$bin" -runs="$runs" -timeout=25 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "${dirs[@]}"
