#!/usr/bin/env bash
# Makes the flash-and-beep AVI files that windows_sync_test plays through the system's AVI
# splitter: ffmpeg draws a white frame and a 30 ms beep at the same moments into raw I420 video
# (64x48) and PCM audio, each stream starting at its own time, and the Linux build's qarn-avimux
# writes the AVI. The mingw32 tree has no Linux programs, so the remuxer comes from the Linux tree
# (./dev test builds linux-debug first); without it the entry is skipped (77).
#   make_sync_inputs.sh QARN_AVIMUX OUTDIR
set -euo pipefail
avimux=${1:?usage: make_sync_inputs.sh QARN_AVIMUX OUTDIR}
out=${2:?usage: make_sync_inputs.sh QARN_AVIMUX OUTDIR}
rm -rf "$out"
if [[ ! -x $avimux ]]; then
  echo "SKIP: $avimux is not built; build the linux-debug preset first (./dev test does)"
  exit 77
fi
mkdir -p "$out/made"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# marks NAME RATE FRAME PER_MARK SECONDS VIDEO_AT AUDIO_AT SAMPLE_RATE
#   a flash on every PER_MARK-th frame counted from input time 0, once both streams have begun;
#   VIDEO_AT is a whole number of frames (FRAME seconds each).
marks() {
  local name=$1 rate=$2 frame=$3 per=$4 seconds=$5 video_at=$6 audio_at=$7 sample_rate=$8
  local skip first period audio_seconds
  skip=$(awk -v a="$video_at" -v f="$frame" 'BEGIN { printf "%d", a / f + 0.5 }')
  first=$(awk -v v="$video_at" -v a="$audio_at" -v f="$frame" \
    'BEGIN { m = v > a ? v : a; x = m / f - 0.001; n = int(x); if (n < x) n++; printf "%d", n }')
  period=$(awk -v f="$frame" -v p="$per" 'BEGIN { printf "%.6f", f * p }')
  audio_seconds=$(awk -v s="$seconds" -v v="$video_at" -v a="$audio_at" 'BEGIN { printf "%.6f", s + v - a }')
  local first_time
  first_time=$(awk -v n="$first" -v f="$frame" 'BEGIN { printf "%.6f", n * f - 0.001 }')
  local video="color=c=black:s=64x48:r=$rate:d=$seconds,drawbox=c=white:t=fill:enable='eq(mod(n+$skip,$per),0)*gte(n+$skip,$first)'"
  local audio="aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t+$audio_at+0.00001,$period),0.03)*gte(t+$audio_at,$first_time)':s=$sample_rate:d=$audio_seconds"
  ff -itsoffset "$video_at" -f lavfi -i "$video" -itsoffset "$audio_at" -f lavfi -i "$audio" \
     -map 0:v -map 1:a -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le "$out/made/$name.mkv"
  "$avimux" --quiet -y "$out/made/$name.mkv" -o "$out/$name.avi"
}

# A hole of 0.44 s in the video after 3 s (qarn-avimux fills it with empty frames), a flash every
# 2 s of input time.
gap() {
  ff -f lavfi -i "color=c=black:s=64x48:r=25:d=10,settb=1/1000,setpts='if(lt(N,75),N*0.04,N*0.04+0.4)/TB',drawbox=c=white:t=fill:enable='lt(mod(t+0.005,2),0.01)'" \
     -f lavfi -i "aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t+0.00001,2),0.03)':s=48000:d=10.4" \
     -map 0:v -map 1:a -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -enc_time_base:v 1/1000 -fps_mode passthrough \
     "$out/made/video_gap.mkv"
  "$avimux" --quiet -y "$out/made/video_gap.mkv" -o "$out/video_gap.avi"
}

marks late_audio 25 0.04 50 10 0 1 48000
marks late_video 25 0.04 50 10 0.52 0 48000
marks ntsc 30000/1001 0.033366667 30 20 0 0 44100
marks film 24000/1001 0.041708333 24 20 0 0 44100
gap
rm -rf "$out/made"
touch "$out/.ready"
