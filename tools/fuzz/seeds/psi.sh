#!/usr/bin/env bash
# Writes the seed corpus of the PSI target into OUT:
#   psi.sh OUT
# Each seed is the target's entry byte and options byte and what the entry
# reads (see tools/fuzz/PsiFuzz.cpp). The tables are written here byte by
# byte with their CRC_32: PAT (one and two sections), CAT, PMT, NIT, SDT,
# EIT present/following and schedule, and the ATSC virtual channel and
# master guide tables; the packets are the head of a transport stream that
# ffmpeg makes (skipped, with a note, without ffmpeg) and packets made here
# of the tables.
set -euo pipefail
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# CRC-32/MPEG-2 of the hex bytes given, as 8 hex digits.
crc() {
  local c=$((0xFFFFFFFF)) b i
  for b in "$@"; do
    c=$((c ^ (0x$b << 24)))
    for i in 1 2 3 4 5 6 7 8; do
      if ((c & 0x80000000)); then c=$((((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF)); else c=$(((c << 1) & 0xFFFFFFFF)); fi
    done
  done
  printf '%08X' "$c"
}

# A section from its hex bytes without the CRC_32 (section_length is taken
# as written), with the CRC appended: printed as hex bytes.
section() {
  local c
  c="$(crc "$@")"
  echo "$* ${c:0:2} ${c:2:2} ${c:4:2} ${c:6:2}"
}

# Hex bytes as bytes.
hex() {
  local b
  for b in "$@"; do printf "\\x$b"; done
}

# The ASCII bytes of a word as hex.
ascii() { printf '%s' "$1" | od -v -An -tx1 | tr -s ' \n' ' '; }

pat=$(section 00 B0 11 00 01 C1 00 00 00 00 E0 10 00 01 E1 00)
pat0=$(section 00 B0 0D 00 02 C3 00 01 00 01 E1 00)
pat1=$(section 00 B0 0D 00 02 C3 01 01 00 02 E1 01)
cat=$(section 01 B0 0F FF FF C1 00 00 09 04 0B 00 E1 23)
pmt=$(section 02 B0 2B 00 01 C1 00 00 E1 00 F0 06 09 04 0B 00 E1 24 \
  02 E1 00 F0 00 03 E1 01 F0 06 0A 04 65 6E 67 00 06 E1 02 F0 03 6A 01 00)
# network name "QmN"; one transport stream with a cable delivery system
# descriptor (346 MHz, 64-QAM, 6.875 Msymbol/s) and a service list of two.
nit=$(section 40 F0 2D 00 01 C1 00 00 F0 05 40 03 $(ascii QmN) F0 1B 00 01 00 01 F0 15 \
  44 0B 03 46 00 00 FF F2 03 00 68 75 0F 41 06 00 01 01 00 02 01)
sdt=$(section 42 F0 21 00 01 C1 00 00 00 01 FF 00 01 FC 80 10 48 0E 01 04 $(ascii QmPr) 07 $(ascii Service))
event="00 10 C0 79 12 00 00 01 30 00 80 0E 4D 0C $(ascii eng) 04 $(ascii News) 03 $(ascii Top)"
eitpf=$(section 4E F0 29 00 01 C1 00 00 00 01 00 01 00 4E $event)
eitsch=$(section 50 F0 29 00 01 C1 00 00 00 01 00 01 00 50 $event)
# One terrestrial channel "Qm" 2.1, program 1, a service location
# descriptor with MPEG-2 video on 0x100 and AC-3 audio on 0x101.
vct=$(section C8 F0 3F 00 01 C1 00 00 00 01 00 51 00 6D 00 00 00 00 00 00 00 00 00 00 \
  F0 08 04 01 04 00 00 00 00 00 01 00 01 0D C2 00 01 FC 11 \
  A1 0F E1 00 02 02 E1 00 00 00 00 81 E1 01 65 6E 67 FC 00)
mgt=$(section C7 F0 19 00 00 C1 00 00 00 00 01 00 00 FF FB E0 00 00 00 41 F0 00 F0 00)

seed() {  # seed NAME hex...
  local name="$1"
  shift
  hex "$@" > "$out/$name"
}

# Bare sections, one table each and the whole set, with the records taking
# the sections' program number and service id (options 3) or not (0).
for t in pat cat pmt nit sdt eitpf eitsch vct mgt; do
  seed "sections_$t" 00 03 ${!t}
done
seed sections_pat_two 00 03 $pat0 $pat1
seed sections_all 00 03 $pat $pmt $cat $nit $sdt $eitpf $eitsch
seed sections_all_other_record 00 00 $pat $pmt $cat $nit $sdt $eitpf $eitsch

# The tables carried in packets on their PIDs: PAT 0, PMT 0x100, CAT 1,
# NIT 16, SDT 17, EIT 18 (the schedule in a packet of its own); without and
# with an adaptation field of 3 bytes, filters for any table and a small
# reader.
carried="00 $pat 05 $pmt 01 $cat 02 $nit 03 $sdt 04 $eitpf 84 $eitsch"
seed carried_tables 02 01 $carried
seed carried_adaptation 02 3D $carried
seed carried_pat_two 02 01 00 $pat0 80 $pat1

# A packet of the PSIP base PID (0x1FFB) that starts the hex section.
psip_packet() {
  local s=($*) i
  local p=(47 5F FB 10 00 "${s[@]}")
  for ((i = ${#p[@]}; i < 188; i++)); do p+=(FF); done
  echo "${p[*]}"
}
# The rewrite entry's PID records: PAT 0 (type 2), PMT 0x1000 (3), video
# 0x100 (5), audio 0x101 (7), each of program 1, then the packets.
records="04 00 00 02 01 10 00 03 01 01 00 05 01 01 01 07 01"
seed rewrite_psip 04 00 $records $(psip_packet $vct) $(psip_packet $mgt)
seed readers_psip 03 00 $(psip_packet $vct)

if command -v ffmpeg >/dev/null; then
  ts="$work/stream.ts"
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=10 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 -c:v mpeg2video -c:a mp2 \
    -metadata service_name=QmService -metadata service_provider=QmProvider -f mpegts "$ts"
  head -c $((188 * 60)) "$ts" > "$work/head.ts"
  for entry in packets:01 readers:03 rewrite:04 services:05 analyser:06; do
    name="${entry%%:*}"
    sel="${entry##*:}"
    {
      printf "\\x$sel\\x01"
      if [ "$name" = rewrite ]; then hex $records; fi
      cat "$work/head.ts"
    } > "$out/ffmpeg_$name"
  done
  # The whole stream for the service parser, with a PSIP table in front.
  { printf '\x05\x04'; hex $(psip_packet $vct); cat "$ts"; } > "$out/ffmpeg_services_whole"
  # The sections of the stream's first packets (ffmpeg starts each table in
  # a packet of its own, right behind a pointer field of 0).
  for ((i = 0; i < 8; i++)); do
    head=($(od -v -An -tx1 -j $((i * 188)) -N 188 "$ts"))
    [ ${#head[@]} -eq 188 ] && [ "${head[0]}" = 47 ] && [ "${head[4]}" = 00 ] || continue
    len=$(((0x${head[6]} & 0x0F) * 256 + 0x${head[7]} + 3))
    [ $((5 + len)) -le 188 ] || continue
    seed "ffmpeg_section_$i" 00 03 "${head[@]:5:$len}"
  done
else
  echo "psi seeds: no ffmpeg; the seeds cut from an ffmpeg stream are left out" >&2
fi
echo "psi seeds: $(find "$out" -maxdepth 1 -type f | wc -l) in $out"
