#!/usr/bin/env bash
# Makes the media files the DirectShow layer's tests read, from FFmpeg's
# synthetic sources (no sample file from anywhere else), into OUT:
#   make_fixtures.sh OUT QM_FIXTUREGEN
# The set is remade only when this script, qm_fixturegen's source or the
# ffmpeg version changes (their hash is kept in OUT/.stamp). Every run ends by
# checking every file with ffprobe -show_streams, so a change of the
# command-line tools' behaviour fails here and not deep inside a graph test.
set -euf -o pipefail  # -f: no globbing of the '*' in the filter expressions below

if [ $# -ne 2 ]; then
  echo "usage: $0 OUT QM_FIXTUREGEN" >&2
  exit 2
fi
OUT=$1
GEN=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
# The cache key: this script, the tool's source and the ffmpeg it runs.
HASH=$( (cat "$HERE/make_fixtures.sh" "$HERE/fixturegen.cpp"; ffmpeg -hide_banner -version | head -1) |
  sha256sum | cut -d' ' -f1)

FF="ffmpeg -hide_banner -nostdin -loglevel error -y"
BX="-threads 1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact"
PAL="-f lavfi -i testsrc2=s=720x576:r=25:d=2";  CIF="-f lavfi -i testsrc2=s=352x288:r=25:d=2"
T48="-f lavfi -i sine=f=1000:r=48000:d=2";  T44="-f lavfi -i sine=f=1000:r=44100:d=2"
# seek fixtures: luma = 16 + 2*frame, audio amplitude = 0.1*(1 + whole second)
RV="-f lavfi -i color=c=black:s=352x288:r=25:d=4,format=yuv420p,geq=lum=16+2*N:cb=128:cr=128"
RA="-f lavfi -i aevalsrc=0.1*(1+floor(t))*sin(2*PI*1000*t):s=48000:d=4"

# Each job makes one file (its last argument names it) in the background, at
# most one job per core at a time; a failing job fails the script with its
# command and message.
JOBS=$(nproc)
pids=()
job() {
  local out=${!#}
  (
    if ! "$@" >"log/$out.txt" 2>&1; then
      echo "make_fixtures: making $out failed: $*" >&2
      cat "log/$out.txt" >&2
      exit 1
    fi
  ) &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
}
# Waits for every job; fails when any failed.
wait_jobs() {
  local failed=0 p
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  pids=()
  [ "$failed" -eq 0 ] || { echo "make_fixtures: some fixtures could not be made" >&2; exit 1; }
}

# Makes the whole set in OUT/.work.
make_set() {
  # MPEG program streams
  job $FF $PAL $T48 -c:v mpeg2video -b:v 4M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 $BX -f vob ps2.mpg  # MPEG-2 pack headers
  job $FF $CIF $T44 -c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -ac 2 $BX -f mpeg ps1.mpg  # MPEG-1 system stream
  job $FF $CIF $T44 -target pal-vcd $BX vcd.mpg  # then qm_fixturegen cdxa vcd.mpg vcd.dat
  job $FF $PAL $T48 -c:v mpeg2video -pix_fmt yuv422p -b:v 15M -c:a mp2 -ac 2 $BX -f vob p422.mpg  # 4:2:2
  job $FF -f lavfi -i testsrc2=s=720x480:r=30000/1001:d=2 $T48 -c:v mpeg2video -b:v 4M -c:a mp2 -ac 2 $BX -f vob ntsc.mpg
  job $FF -f lavfi -i testsrc2=s=352x240:r=30000/1001:d=2 $T48 -c:v mpeg2video -c:a mp2 -ac 2 $BX -f vob sif2997.mpg
  job $FF -f lavfi -i testsrc2=s=720x576:r=24000/1001:d=2 $T48 -c:v mpeg2video -c:a mp2 -ac 2 $BX -f vob film.mpg
  job $FF $RV $RA -c:v mpeg2video -g 12 -c:a mp2 -ac 2 $BX -f vob seek.mpg
  # DVD VOBs: two audio streams (AC-3 0x80, MPEG 0x1C0); LPCM (0xA0)
  job $FF -f lavfi -i testsrc2=s=720x576:r=25:d=4 -f lavfi -i sine=f=1000:r=48000:d=4 -f lavfi -i sine=f=500:r=48000:d=4 \
      -map 0:v -map 1:a -map 2:a -c:v mpeg2video -b:v 5M -c:a:0 ac3 -b:a:0 192k -c:a:1 mp2 -ac 2 $BX -f dvd dvd.vob
  job $FF $PAL $T48 -c:v mpeg2video -b:v 5M -c:a pcm_s16be -ac 2 $BX -f dvd lpcm.vob
  # elementary streams with companion sound (the audio branch)
  job $FF $CIF -c:v mpeg2video $BX -f mpeg2video clip.m2v
  job $FF $T48 -c:a pcm_s16le $BX clip.wav
  job $FF $CIF -c:v mpeg1video $BX -f mpeg1video es.mpv
  job $FF $T44 -c:a mp2 $BX -f mp2 es.mpa
  # transport streams: video PID 256, audio PID 257, program 1 (FFmpeg's defaults)
  job $FF $PAL $T48 -c:v mpeg2video -b:v 4M -c:a mp2 -ac 2 $BX -f mpegts ts_mp2.ts
  job $FF $PAL $T48 -c:v mpeg2video -b:v 4M -c:a ac3 $BX -f mpegts ts_ac3.ts
  job $FF -f lavfi -i testsrc2=s=1920x1080:r=25:d=2 $T48 -c:v libx264 -preset ultrafast -crf 36 -c:a aac $BX -f mpegts hd.ts
  job $FF $CIF $T48 -c:v mpeg2video -c:a mp2 $BX -f mpegts -mpegts_m2ts_mode 1 clip.m2ts
  # AVI
  job $FF $PAL $T48 -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 $BX dv.avi
  job $FF $CIF $T44 -c:v mjpeg -pix_fmt yuvj420p -q:v 4 -c:a libmp3lame -b:a 128k $BX mjpeg_mp3.avi
  job $FF $CIF $T48 -c:v mpeg4 -vtag XVID -b:v 1M -c:a mp2 $BX xvid_mp2.avi
  # raw video at QCIF: the PCM layout is what matters, and CIF would take 10 MB
  job $FF -f lavfi -i testsrc2=s=176x144:r=25:d=2 $T48 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s24le $BX raw_pcm24.avi
  # MP4, MKV
  job $FF $CIF $T48 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k $BX -movflags +faststart h264_aac.mp4
  job $FF -f lavfi -i testsrc2=s=1280x720:r=30000/1001:d=2 $T48 -c:v libx264 -preset ultrafast -crf 36 -c:a aac $BX hd.mp4
  job $FF $RV $RA -c:v libx264 -preset ultrafast -g 25 -c:a aac $BX seek.mp4
  job $FF $CIF $T48 -c:v mpeg4 -c:a ac3 $BX mpeg4_ac3.mkv
  job $FF $CIF $T48 -c:v libx264 -preset ultrafast -c:a libvorbis $BX h264_vorbis.mkv
  # ASF / WMV / WMA
  job $FF $CIF $T44 -c:v wmv2 -b:v 1M -c:a wmav2 -b:a 128k $BX clip.wmv
  job $FF $CIF $T44 -c:v msmpeg4 -c:a wmav2 $BX -f asf mp43.asf
  job $FF $CIF $T44 -c:v msmpeg4v2 -c:a wmav2 $BX -f asf mp42.asf
  job $FF $CIF $T44 -c:v mpeg4 -vtag MP4S -c:a wmav2 $BX -f asf mp4s.asf
  job $FF $CIF -an -c:v wmv2 $BX noaudio.wmv
  job $FF $T44 -c:a wmav2 -b:a 128k $BX clip.wma
  # audio files
  job $FF $T44 -c:a libmp3lame -b:a 128k $BX clip.mp3
  job $FF $T48 -c:a mp2 $BX -f mp2 clip.mpa
  job $FF $T48 -c:a pcm_s16le -ac 2 $BX s16.wav
  job $FF $T44 -c:a pcm_s16le -ac 2 $BX s16_44k.wav
  job $FF -f lavfi -i sine=f=440:r=22050:d=2 -c:a pcm_u8 -ac 1 $BX u8mono.wav
  job $FF $T48 -c:a adpcm_ms $BX adpcm.wav
  job $FF -f lavfi -i sine=f=1000:r=384000:d=2 -c:a pcm_s16le -ac 1 $BX hirate.wav  # above 192 kHz: 48 kHz out
  job $FF $T48 -c:a ac3 -ac 6 -b:a 384k $BX ac3_51.mkv  # 5.1 AC-3: downmixed to stereo
  # FLV, MXF, RealMedia
  job $FF $CIF $T44 -c:v flv -c:a libmp3lame -ar 44100 $BX clip.flv
  job $FF $CIF $T48 -c:v libx264 -preset ultrafast -c:a aac $BX -f flv h264.flv
  job $FF $PAL $T48 -c:v mpeg2video -pix_fmt yuv422p -b:v 30M -c:a pcm_s16le -ac 1 $BX -f mxf clip.mxf
  # two sound tracks: one audio pin each
  job $FF $PAL $T48 -map 0:v -map 1:a -map 1:a -c:v mpeg2video -pix_fmt yuv422p -b:v 4M -c:a pcm_s16le -ac 1 $BX -f mxf tracks2.mxf
  job $FF $CIF $T44 -c:v rv10 -b:v 500k -c:a ac3 -b:a 96k $BX -f rm clip.rm
  job $FF $CIF -an -c:v rv10 -b:v 500k $BX -f rm noaudio.rm  # a RealMedia file without sound: open must fail
  # video decoding: exact 24 fps, an odd width, a size change midway (two
  # elementary streams in a row), time stamps jittering within half a frame
  # of the 25 fps grid, AVI with B-frames, FLV at 29.97 (1-ms stamps), a flat
  # frame for the picture controls
  job $FF -f lavfi -i testsrc2=s=352x288:r=24:d=2 $T48 -c:v mpeg2video -c:a mp2 -ac 2 $BX -f vob film24.mpg
  job $FF -f lavfi -i testsrc2=s=176x144:r=25:d=1 -an -vf format=yuv444p,crop=175:144:0:0 -c:v ffv1 $BX odd.mkv
  job $FF -f lavfi -i testsrc2=s=352x288:r=25:d=1 -c:v mpeg2video $BX -f mpeg2video sizechange_a.m2v
  job $FF -f lavfi -i testsrc2=s=176x144:r=25:d=1 -c:v mpeg2video $BX -f mpeg2video sizechange_b.m2v
  job $FF $CIF -an -vf "settb=1/90000,setpts=(N+0.3*sin(1.7*N)*lt(N\,48))/(25*TB)" -enc_time_base:v 1/90000 \
      -c:v libx264 -preset ultrafast -bf 0 -fps_mode passthrough -video_track_timescale 90000 $BX vfr.mp4
  job $FF $CIF -an -c:v mpeg4 -vtag XVID -bf 2 -b:v 1M $BX bframes.avi
  job $FF -f lavfi -i testsrc2=s=352x240:r=30000/1001:d=2 -an -c:v flv $BX flv2997.flv
  job $FF -f lavfi -i color=c=0x6A5A9A:s=352x288:r=25:d=1 -an -c:v mpeg2video $BX -f vob flat.mpg
  # program-stream scanner: small 1-s files (QCIF at 100 kbit/s) so that the set stays under its limit.
  # Interlaced top and bottom field first (video only; the interlace flags go after $BX, whose
  # -flags:v would replace them), AC-3 sound at 29.97 (DVD VOB) and 23.976, and time stamps that
  # cross the 33-bit wrap (2^33 ticks = 95,443.7 s) half a second in.
  QS="-f lavfi -i testsrc2=s=176x144:r=25:d=1";  QA="-f lavfi -i sine=f=1000:r=48000:d=1";  QV="-c:v mpeg2video -b:v 100k -g 12"
  job $FF $QS -an -vf setfield=tff $QV $BX -flags:v +bitexact+ildct+ilme -top 1 -f vob tff.mpg
  job $FF $QS -an -vf setfield=bff $QV $BX -flags:v +bitexact+ildct+ilme -top 0 -f vob bff.mpg
  job $FF -f lavfi -i testsrc2=s=176x120:r=30000/1001:d=1 $QA $QV -c:a ac3 -b:a 64k $BX -f dvd ac3_2997.vob
  job $FF -f lavfi -i testsrc2=s=176x144:r=24000/1001:d=1 $QA $QV -c:a ac3 -b:a 64k $BX -f vob ac3_film.mpg
  job $FF $QS $QA $QV -c:a mp2 -b:a 64k -ac 2 $BX -output_ts_offset 95443.2 -f vob wrap.mpg
  # soft telecine (made into pulldown.mpg below): progressive 23.976 fps, no B-frames
  job $FF -f lavfi -i testsrc2=s=352x240:r=24000/1001:d=2 -an -c:v mpeg2video -b:v 2M -bf 0 $BX -f mpeg2video film_es.m2v
  wait_jobs
  cat sizechange_a.m2v sizechange_b.m2v >sizechange.m2v
  rm -f sizechange_a.m2v sizechange_b.m2v

  # What the command-line tool cannot make.
  job "$GEN" cdxa vcd.mpg vcd.dat
  job "$GEN" dvdsub dvd.vob dvd_sub.vob  # sub-pictures 0x20 and 0x21, shown 0.5 s to 3.5 s
  job "$GEN" pulldown film_es.m2v pulldown.m2v  # soft telecine: 23.976 pictures declared at 29.97
  wait_jobs
  job $FF -fflags +genpts -i pulldown.m2v -c copy $BX -f vob pulldown.mpg
  wait_jobs
  rm -f film_es.m2v pulldown.m2v
}

mkdir -p "$OUT"
exec 9>"$OUT/.lock"
flock 9
START=$SECONDS
WORK="$OUT/.work"
if [ -f "$OUT/.stamp" ] && [ "$(cat "$OUT/.stamp")" = "$HASH" ]; then
  MADE=0
  cd "$OUT"
else
  MADE=1
  rm -f "$OUT/.stamp"
  rm -rf "$WORK"
  mkdir -p "$WORK/log"
  cd "$WORK"
  make_set
fi

# The checks run at every test run, on the new set or the cached one.

# ---- checks: stream kinds, codecs, sizes and counts ----
# One word per stream, in file order: video:CODEC:WxH, audio:CODEC:CHANNELS,
# subtitle:CODEC or data:CODEC.
streams() {
  ffprobe -v error -show_streams -of compact=p=0 "$1" | awk -F'|' '{
    delete f
    for (i = 1; i <= NF; i++) { n = index($i, "="); f[substr($i, 1, n - 1)] = substr($i, n + 1) }
    w = f["codec_type"] ":" f["codec_name"]
    if (f["codec_type"] == "video") w = w ":" f["width"] "x" f["height"]
    if (f["codec_type"] == "audio") w = w ":" f["channels"]
    printf "%s%s", (NR > 1 ? " " : ""), w
  } END { print "" }'
}
bad=0
check() {
  local file=$1; shift
  local want="$*" got
  got=$(streams "$file") || got="(ffprobe failed)"
  if [ "$got" != "$want" ]; then
    echo "make_fixtures: $file has streams \"$got\", expected \"$want\"" >&2
    bad=1
  fi
}
check ps2.mpg       video:mpeg2video:720x576 audio:mp2:2
check ps1.mpg       video:mpeg1video:352x288 audio:mp2:2
check vcd.mpg       video:mpeg1video:352x288 audio:mp2:2
check vcd.dat       video:mpeg1video:352x288 audio:mp2:2
check p422.mpg      video:mpeg2video:720x576 audio:mp2:2
check ntsc.mpg      video:mpeg2video:720x480 audio:mp2:2
check sif2997.mpg   video:mpeg2video:352x240 audio:mp2:2
check film.mpg      video:mpeg2video:720x576 audio:mp2:2
check seek.mpg      video:mpeg2video:352x288 audio:mp2:2
check dvd.vob       data:dvd_nav_packet video:mpeg2video:720x576 audio:ac3:2 audio:mp2:2
check dvd_sub.vob   data:dvd_nav_packet subtitle:dvd_subtitle subtitle:dvd_subtitle video:mpeg2video:720x576 audio:ac3:2 audio:mp2:2
check lpcm.vob      data:dvd_nav_packet video:mpeg2video:720x576 audio:pcm_dvd:2
check clip.m2v      video:mpeg2video:352x288
check clip.wav      audio:pcm_s16le:1
check es.mpv        video:mpeg1video:352x288
check es.mpa        audio:mp2:1
check ts_mp2.ts     video:mpeg2video:720x576 audio:mp2:2
check ts_ac3.ts     video:mpeg2video:720x576 audio:ac3:1
check hd.ts         video:h264:1920x1080 audio:aac:1
check clip.m2ts     video:mpeg2video:352x288 audio:mp2:1
check dv.avi        video:dvvideo:720x576 audio:pcm_s16le:2
check mjpeg_mp3.avi video:mjpeg:352x288 audio:mp3:1
check xvid_mp2.avi  video:mpeg4:352x288 audio:mp2:1
check raw_pcm24.avi video:rawvideo:176x144 audio:pcm_s24le:1
check h264_aac.mp4  video:h264:352x288 audio:aac:1
check hd.mp4        video:h264:1280x720 audio:aac:1
check seek.mp4      video:h264:352x288 audio:aac:1
check mpeg4_ac3.mkv video:mpeg4:352x288 audio:ac3:1
check h264_vorbis.mkv video:h264:352x288 audio:vorbis:1
check clip.wmv      video:wmv2:352x288 audio:wmav2:1
check mp43.asf      video:msmpeg4v3:352x288 audio:wmav2:1
check mp42.asf      video:msmpeg4v2:352x288 audio:wmav2:1
check mp4s.asf      video:mpeg4:352x288 audio:wmav2:1
check noaudio.wmv   video:wmv2:352x288
check clip.wma      audio:wmav2:1
check clip.mp3      audio:mp3:1
check clip.mpa      audio:mp2:1
check s16.wav       audio:pcm_s16le:2
check s16_44k.wav   audio:pcm_s16le:2
check u8mono.wav    audio:pcm_u8:1
check adpcm.wav     audio:adpcm_ms:1
check hirate.wav    audio:pcm_s16le:1
check ac3_51.mkv    audio:ac3:6
check clip.flv      audio:mp3:1 video:flv1:352x288
check h264.flv      video:h264:352x288 audio:aac:1
check clip.mxf      video:mpeg2video:720x576 audio:pcm_s16le:1
check tracks2.mxf   video:mpeg2video:720x576 audio:pcm_s16le:1 audio:pcm_s16le:1
check clip.rm       video:rv10:352x288 audio:ac3:1
check noaudio.rm    video:rv10:352x288
check film24.mpg    video:mpeg2video:352x288 audio:mp2:2
check odd.mkv       video:ffv1:175x144
check sizechange.m2v video:mpeg2video:352x288
check vfr.mp4       video:h264:352x288
check bframes.avi   video:mpeg4:352x288
check flv2997.flv   video:flv1:352x240
check flat.mpg      video:mpeg2video:352x288
check pulldown.mpg  video:mpeg2video:352x240
check tff.mpg       video:mpeg2video:176x144
check bff.mpg       video:mpeg2video:176x144
check ac3_2997.vob  data:dvd_nav_packet video:mpeg2video:176x120 audio:ac3:1
check ac3_film.mpg  video:mpeg2video:176x144 audio:ac3:1
check wrap.mpg      video:mpeg2video:176x144 audio:mp2:2
subids=$(ffprobe -v error -select_streams s -show_entries stream=id -of csv=p=0 dvd_sub.vob | tr '\n' ' ')
if [ "$subids" != "0x20 0x21 " ]; then
  echo "make_fixtures: dvd_sub.vob has sub-picture ids \"$subids\", expected \"0x20 0x21\"" >&2
  bad=1
fi
pattern=$(ffprobe -v error -select_streams v -read_intervals %+#4 -show_entries frame=repeat_pict -of default=nw=1:nk=1 pulldown.mpg |
  tr '\n' ' ')
if [ "$pattern" != "1 0 1 0 " ]; then
  echo "make_fixtures: pulldown.mpg repeats fields as \"$pattern\", expected \"1 0 1 0\"" >&2
  bad=1
fi
for f in tff.mpg:1 bff.mpg:0; do
  order=$(ffprobe -v error -select_streams v -read_intervals %+#2 -show_entries frame=interlaced_frame,top_field_first \
    -of csv=p=0 "${f%:*}" | tr -d ', \n')
  if [ "$order" != "1${f#*:}1${f#*:}" ]; then
    echo "make_fixtures: ${f%:*} has interlacing and field order \"$order\", expected interlaced, top first ${f#*:}" >&2
    bad=1
  fi
done
if [ "$bad" -ne 0 ]; then
  echo "make_fixtures: the fixtures do not have the expected streams (see above)" >&2
  exit 1
fi

# ---- limits of the set ----
BYTES=$(find . -maxdepth 1 -type f ! -name '.*' -printf '%s\n' | awk '{s += $1} END {print s + 0}')
if [ "$BYTES" -ge $((40 * 1024 * 1024)) ]; then
  echo "make_fixtures: the set takes $BYTES bytes, more than 40 MB" >&2
  exit 1
fi

if [ "$MADE" -eq 1 ]; then
  # Publish: the files, then the stamp that says they are complete.
  find . -maxdepth 1 -type f -exec mv -f {} "$OUT/" \;
  cd "$OUT"
  rm -rf "$WORK"
  echo "$HASH" >"$OUT/.stamp"
  echo "media fixtures made in $OUT: $BYTES bytes in $((SECONDS - START)) s"
else
  echo "media fixtures in $OUT up to date and checked: $BYTES bytes in $((SECONDS - START)) s"
fi
