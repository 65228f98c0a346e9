#!/usr/bin/env bash
# The SDK's main job on the simulated card: a media file plays to card 0
# (qm_simcard play, the card's owner), the caption demonstration program
# CgDemoQm4400ruz draws into the card's overlay on top, and the picture the
# card displays is saved once a second.
#
#   ./run-demo.sh [media file]           the player in the background, then
#                                        CgDemoQm4400ruz (on the display, or
#                                        under xvfb-run when there is none,
#                                        walked to its caption with xdotool);
#                                        the player stops when the demo ends
#   ./run-demo.sh --no-gui [media file]  the player alone, for 10 s
#
# Without a media file, a 10-second test clip (colour bars with a running
# frame counter and a 1 kHz tone, PAL 720 x 576, MPEG-2 program stream) is
# made with ffmpeg into the output folder. The pictures go to
# <output>/pictures, the player's lines (with the demo) to <output>/player.txt.
# QM_BUILD_DIR names the build (default: build, or build-<QM_SANITIZE> like
# ./run-tests.sh), QM_OUTPUT_DIR the output folder (default: output).
# QM_SIMCARD_NAMESPACE and QM_WIN_NAMESPACE are passed on to both programs.
set -euo pipefail

gui=1
media=""
for argument in "$@"; do
  case "$argument" in
    --no-gui) gui=0 ;;
    -*) echo "usage: $0 [--no-gui] [media file]" >&2; exit 2 ;;
    *)
      [ -z "$media" ] || { echo "usage: $0 [--no-gui] [media file]" >&2; exit 2; }
      media=$(realpath -m -- "$argument") ;;
  esac
done
root=$(cd "$(dirname "$0")" && pwd)
sanitize="${QM_SANITIZE:-}"
output=$(realpath -m -- "${QM_OUTPUT_DIR:-$root/output}")
build=$(realpath -m -- "${QM_BUILD_DIR:-$root/build${sanitize:+-$sanitize}}")
cd "$root"
tool="$build/bin/qm_simcard"
demo="$build/bin/CgDemoQm4400ruz"
say() { echo "run-demo: $*"; }

if [ ! -x "$tool" ]; then
  say "$tool is missing: build the SDK with ./setup.sh first" >&2
  exit 1
fi
mkdir -p "$output/pictures"
pictures="$output/pictures"
rm -f "$pictures"/card0-*.png

if [ -z "$media" ]; then
  media="$output/test-clip.mpg"
  say "making the 10-second test clip $media"
  ffmpeg -hide_banner -nostdin -loglevel error -y -threads 2 \
    -f lavfi -i "smptebars=size=720x576:rate=25:duration=10,drawtext=text='%{eif\:n\:d\:3}':fontsize=96:fontcolor=white:box=1:boxcolor=black:boxborderw=12:x=(w-tw)/2:y=40" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=10" \
    -aspect 4:3 -c:v mpeg2video -q:v 2 -g 12 -c:a mp2 -b:a 192k -ac 2 -ar 48000 -f vob "$media.part"
  mv -f "$media.part" "$media"
fi

if [ "$gui" = 0 ]; then
  status=0
  "$tool" play 0 "$media" --seconds 10 --pictures "$pictures" || status=$?
  say "the card's pictures are in $pictures ($(find "$pictures" -name 'card0-*.png' | wc -l) files)"
  exit "$status"
fi

if [ ! -x "$demo" ]; then
  say "$demo is missing (it needs wxWidgets): run ./setup.sh, or use --no-gui" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  for program in xvfb-run xdotool; do
    command -v "$program" > /dev/null ||
      { say "$program is missing (it runs the demo without a display): run ./setup.sh, or use --no-gui" >&2; exit 1; }
  done
fi

log="$output/player.txt"
player=""
demo_pid=""
player_status=0
# Stops a process, or with a "-" before its pid the process group it leads
# (the demo runs in a group of its own, with xvfb-run and its X server when
# there is no display), with SIGTERM (the player closes the card on it); each
# wait is bounded, after which the processes are killed.
stop() {
  local target=$1 name=$2 i
  kill -0 -- "$target" 2>/dev/null || return 0
  kill -TERM -- "$target" 2>/dev/null || true
  for i in $(seq 1 200); do
    kill -0 -- "$target" 2>/dev/null || return 0
    sleep 0.1
  done
  say "$name did not end within 20 s: killed" >&2
  kill -KILL -- "$target" 2>/dev/null || true
}
finish() {
  if [ -n "$demo_pid" ]; then
    stop "-$demo_pid" CgDemoQm4400ruz
    demo_pid=""
  fi
  if [ -n "$player" ]; then
    stop "$player" "the player"
    wait "$player" 2>/dev/null || player_status=$?
    player=""
    tail -n 1 "$log"
    say "the card's pictures are in $pictures ($(find "$pictures" -name 'card0-*.png' | wc -l) files)"
  fi
}
# Without a display nobody can click, so on xvfb-run's virtual display this
# walks the demo through as a person does, with xdotool (XTest): card 0 in
# the select dialog, then Demo > Character Display and its caption button.
# It runs under xvfb-run (with its DISPLAY) as the demo's parent and waits
# for the demo, which stays up until the script is stopped. When a window
# does not come up it says so, stops the demo and ends with status 1.
drive_demo() {
  local demo=$1 pictures=$2 pid select="" frame="" dialog="" attempt geometry x y
  # xdotool reads the windows' UTF-8 names only in a UTF-8 locale.
  xdo() { LC_ALL=C.UTF-8 xdotool "$@" 2>/dev/null; }
  # The visible window of the demo whose name holds $1.
  find_window() {
    local id
    for id in $(xdo search --onlyvisible --class qmgui); do
      case "$(xdo getwindowname "$id")" in *"$1"*) echo "$id"; return 0 ;; esac
    done
    return 1
  }
  # The same, waited for up to $2 tenths of a second.
  wait_window() {
    local i
    for i in $(seq 1 "$2"); do
      find_window "$1" && return 0
      kill -0 "$pid" 2>/dev/null || return 1
      sleep 0.1
    done
    return 1
  }
  give_up() {
    say "$1 did not come up: stopping CgDemoQm4400ruz" >&2
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    exit 1
  }
  "$demo" &
  pid=$!
  select=$(wait_window "Card Select" 300) || give_up "the card select dialog"
  # A key press can be lost on a loaded display: pressed again while the
  # dialog is still there.
  for attempt in 1 2 3; do
    if [ "$attempt" = 1 ] || find_window "Card Select" > /dev/null; then
      xdo windowfocus --sync "$select" key Return
    fi
    frame=$(wait_window "CgDemoQm4400Ruz Card 0" 150) && break
  done
  [ -n "$frame" ] || give_up "the window of card 0"
  say "card 0 picked in the select dialog"
  # Demo > Character Display: the menu opened by its key, its first item.
  for attempt in 1 2 3; do
    xdo windowfocus --sync "$frame" key alt+d
    sleep 0.5
    xdo key Return
    dialog=$(wait_window "Character Display" 50) && break
  done
  [ -n "$dialog" ] || give_up "the Character Display dialog"
  say "Demo > Character Display opened"
  # The caption button, at its place in the dialog's template (x 37 to 87 of
  # 253 dialog units, y 18 to 32 of 54). Each press shows the same caption:
  # it is pressed a second time in case the first press was lost.
  geometry=$(xdo getwindowgeometry --shell "$dialog")
  x=$(sed -n 's/^X=//p' <<< "$geometry")
  y=$(sed -n 's/^Y=//p' <<< "$geometry")
  x=$((x + $(sed -n 's/^WIDTH=//p' <<< "$geometry") * 62 / 253))
  y=$((y + $(sed -n 's/^HEIGHT=//p' <<< "$geometry") * 25 / 54))
  xdo mousemove "$x" "$y" click 1
  sleep 1
  xdo mousemove "$x" "$y" click 1
  say "the caption button pressed: the caption is over the clip in the pictures in $pictures (Ctrl-C stops it)"
  wait "$pid"
}

trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

"$tool" play 0 "$media" --pictures "$pictures" > "$log" 2>&1 &
player=$!
say "the player plays $media to card 0 (pid $player, its lines in $log)"
for i in $(seq 1 600); do
  grep -q "^card 0: playing" "$log" && break
  if ! kill -0 "$player" 2>/dev/null; then
    cat "$log" >&2
    wait "$player" 2>/dev/null || player_status=$?
    player=""
    say "the player did not start" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q "^card 0: playing" "$log" || { say "the player did not start within 60 s" >&2; exit 1; }

demo_status=0
if [ -n "${DISPLAY:-}" ]; then
  say "CgDemoQm4400ruz on $DISPLAY: pick card 0, then Demo > Character Display; close it to stop"
  setsid "$demo" &
  demo_pid=$!
else
  say "no display: CgDemoQm4400ruz runs under xvfb-run, on a virtual display of its own, and this script picks card 0, then Demo > Character Display and its caption button (Ctrl-C stops it)"
  setsid xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    bash -c "$(declare -f say drive_demo); drive_demo \"\$@\"" drive_demo "$demo" "$pictures" &
  demo_pid=$!
fi
wait "$demo_pid" || demo_status=$?
stop "-$demo_pid" CgDemoQm4400ruz
demo_pid=""
say "CgDemoQm4400ruz ended (status $demo_status); stopping the player"
finish
# Without a display the demo ends only when it failed (or was stopped).
[ -n "${DISPLAY:-}" ] || [ "$demo_status" = 0 ] || exit 1
exit "$player_status"
