#!/usr/bin/env bash
# Builds every fuzz target into OUT and runs each over its seeds for
# QM_FUZZ_SECONDS seconds (default 3):
#   fuzz_targets.sh OUT
# Exits 77 (skipped) when there is no clang++ at all; any other fault of the
# build or a run (a crash, leak or hang input, which is kept under
# OUT/artifacts/<name>/) fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
export QM_FUZZ_OUT="$1"
seconds="${QM_FUZZ_SECONDS:-3}"

have_clang=0
for c in ${CXX_FUZZ:-} clang++-14 clang++; do
  command -v "$c" >/dev/null && have_clang=1
done
if [ "$have_clang" -eq 0 ]; then
  echo "fuzz targets: no clang++, so no target is built or run (setup.sh installs clang and libclang-rt-14-dev)"
  exit 77
fi

names="$("$root/tools/fuzz/build.sh" --list)"
[ -n "$names" ] || { echo "fuzz targets: tools/fuzz has no target" >&2; exit 1; }
"$root/tools/fuzz/build.sh"

# Each run starts from the seeds alone, so that its time stays the same.
rm -rf "$QM_FUZZ_OUT/corpus" "$QM_FUZZ_OUT/artifacts"
# The targets that hand their input on as a file write it here; a run that
# ends normally leaves nothing behind.
export QM_FUZZ_DIR="$QM_FUZZ_OUT/inputs"
rm -rf "$QM_FUZZ_DIR"
mkdir -p "$QM_FUZZ_DIR"
failed=()
for name in $names; do
  echo "=== $name: its seeds and ${seconds} s of fuzzing"
  if ! "$root/tools/fuzz/run.sh" "$name" -1 -max_total_time="$seconds"; then
    failed+=("$name")
    echo "fuzz targets: $name failed; its inputs are in $QM_FUZZ_OUT/artifacts/$name/" >&2
    ls -l "$QM_FUZZ_OUT/artifacts/$name/" >&2 || true
  fi
done
left="$(ls -A "$QM_FUZZ_DIR")"
if [ -n "$left" ]; then
  echo "fuzz targets: input files left behind in $QM_FUZZ_DIR:" $left >&2
  failed+=("(files left)")
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz targets: $(echo $names) built and ran without a fault"
