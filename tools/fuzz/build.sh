#!/usr/bin/env bash
# Builds the program-stream scanner's libFuzzer target with clang (ASan and
# UBSan) into build-fuzz/, apart from the CMake build trees:
#   tools/fuzz/build.sh && tools/fuzz/run.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build-fuzz"
mkdir -p "$out/obj"
cxx="${CXX_FUZZ:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$root" -Wall -Wextra)
sources=(
  platform/win/Afx.cpp platform/win/Kernel.cpp platform/win/Files.cpp platform/win/Gdi.cpp
  platform/win/Library.cpp platform/win/Registry.cpp platform/win/Security.cpp platform/win/Sinks.cpp
  platform/win/Text.cpp
)
for s in "$root"/sdk/media/MpegPs*.cpp; do sources+=("${s#"$root"/}"); done
objs=()
for s in "${sources[@]}"; do
  o="$out/obj/$(echo "$s" | tr '/' '_').o"
  if [ ! -f "$o" ] || [ "$root/$s" -nt "$o" ] || [ "$root/sdk/media/MpegPsFile.h" -nt "$o" ]; then
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$root/$s" -o "$o" &
  fi
  objs+=("$o")
done
wait
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/tools/fuzz/MpegPsFuzz.cpp" "${objs[@]}" -o "$out/qm_mpegps_fuzz" \
  -lpthread -ldl -lrt
echo "built $out/qm_mpegps_fuzz"
