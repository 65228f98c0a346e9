#!/usr/bin/env bash
# Writes the seed corpus of the program-stream target into OUT:
#   mpegps.sh OUT
# Each of the program-stream fixtures gives one seed per entry of the target:
# the entry byte, an options byte of 0 and the first 60,000 bytes of the
# file. The fixtures are those the test build made (build/media, or the
# folder QM_FUZZ_SEEDS names); without them a small set is made here with
# ffmpeg (skipped, with a note, without ffmpeg).
set -euo pipefail
out="$1"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
mkdir -p "$out"
files=(ps1.mpg ps2.mpg vcd.mpg film.mpg ntsc.mpg dvd.vob flat.mpg)
media="${QM_FUZZ_SEEDS:-$root/build/media}"
found=0
for f in "${files[@]}"; do [ -f "$media/$f" ] && found=1; done
if [ "$found" -eq 0 ]; then
  if ! command -v ffmpeg >/dev/null; then
    echo "mpegps seeds: no fixtures in $media and no ffmpeg; an empty corpus" >&2
    exit 0
  fi
  media="$(mktemp -d)"
  trap 'rm -rf "$media"' EXIT
  ff="ffmpeg -hide_banner -nostdin -loglevel error -y -threads 1 -fflags +bitexact"
  v="-f lavfi -i testsrc2=s=176x144:r=25:d=1"
  a="-f lavfi -i sine=f=1000:r=48000:d=1"
  $ff $v $a -c:v mpeg1video -c:a mp2 -f mpeg "$media/ps1.mpg"
  $ff $v $a -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob "$media/ps2.mpg"
  $ff -f lavfi -i testsrc2=s=176x120:r=30000/1001:d=1 $a -c:v mpeg2video -c:a mp2 -f vob "$media/ntsc.mpg"
  $ff $v $a -c:v mpeg2video -c:a ac3 -f dvd "$media/dvd.vob"
fi
n=0
for f in "${files[@]}"; do
  src="$media/$f"
  [ -f "$src" ] || continue
  for sel in 00 01 02 03 04; do
    { printf "\\x$sel\\x00"; head -c 60000 "$src"; } > "$out/seed_${sel}_$f"
    n=$((n + 1))
  done
done
echo "mpegps seeds: $n from $media"
