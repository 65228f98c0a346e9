#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds the whole SDK into ./build.
#   ./setup.sh                  release build with debug information
#   QM_SANITIZE=address ./setup.sh   (or thread) a sanitizer build into ./build-address
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libyuv-dev libpng-dev libdvbpsi-dev
  libwxgtk3.2-dev libx11-dev xvfb xauth imagemagick xdotool fonts-wqy-zenhei
  clang libclang-rt-14-dev lld
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

sanitize="${QM_SANITIZE:-}"
build_dir="build${sanitize:+-$sanitize}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE="$sanitize"
cmake --build "$build_dir" -j "$(nproc)"
