#!/usr/bin/env bash
# Runs the scanner's fuzz target for a number of inputs (default 1,000,000)
# from a seed corpus: the heads of the program-stream fixtures when a build
# made them (build/media, or the folder QM_FUZZ_SEEDS names), else an empty
# corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build-fuzz"
runs="${1:-1000000}"
corpus="$out/corpus"
mkdir -p "$corpus"
for f in ps1.mpg ps2.mpg vcd.mpg film.mpg ntsc.mpg dvd.vob flat.mpg; do
  src="${QM_FUZZ_SEEDS:-$root/build/media}/$f"
  [ -f "$src" ] || continue
  for sel in 00 40 80; do
    { printf "\x$sel"; head -c 60000 "$src"; } > "$corpus/seed_${sel}_$f"
  done
done
cd "$out"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  ./qm_mpegps_fuzz -runs="$runs" -max_len=65536 -print_final_stats=1 "$corpus"
