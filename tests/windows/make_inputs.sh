#!/usr/bin/env bash
# Makes the inputs of the Windows graph tests with ffmpeg: AVI files that the system's AVI splitter
# can read (raw video with PCM or MP3) and, for compressed video, the packets of an AVI as one raw
# data file plus a list of "size,flags" lines, which the test's own source filter plays.
#   make_inputs.sh OUTDIR
set -euo pipefail
out=${1:?usage: make_inputs.sh OUTDIR}
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
video="testsrc=size=160x120:rate=25:duration=2"
tone1="sine=frequency=440:sample_rate=44100:duration=2"
tone2="sine=frequency=660:sample_rate=22050:duration=2"

ff -f lavfi -i "$video" -f lavfi -i "$tone1" -map 0 -map 1 \
   -c:v rawvideo -pix_fmt yuv420p -vtag I420 -c:a pcm_s16le -ac 2 "$out/i420_pcm.avi"
ff -f lavfi -i "$video" -f lavfi -i "$tone1" -f lavfi -i "$tone2" -map 0 -map 1 -map 2 \
   -c:v rawvideo -pix_fmt yuv420p -vtag I420 -c:a:0 pcm_s16le -ac:a:0 2 -c:a:1 pcm_s16le -ac:a:1 1 \
   "$out/i420_pcm2.avi"
# The encoder's delay would give the audio negative times, which ffmpeg pays for with an empty
# video chunk at the start unless told not to shift them.
ff -f lavfi -i "$video" -f lavfi -i "$tone1" -map 0 -map 1 \
   -c:v rawvideo -pix_fmt bgr24 -c:a libmp3lame -b:a 128k -ac 2 -avoid_negative_ts disabled "$out/rgb24_mp3.avi"

# Compressed video: a group of pictures of 10 frames so that several key frames occur.
ff -f lavfi -i "$video" -c:v mpeg4 -g 10 -bf 0 -q:v 5 -vtag FMP4 "$out/mpeg4.avi"
ff -f lavfi -i "$video" -c:v libx264 -preset veryfast -g 10 -pix_fmt yuv420p -vtag H264 "$out/h264.avi"
# Noise keeps the frames large (about 200 kB a group of pictures) for splitting at key frames.
ff -f lavfi -i "$video" -vf "noise=alls=30:allf=t" -c:v mpeg4 -g 10 -bf 0 -q:v 2 -vtag FMP4 "$out/mpeg4_noise.avi"
for name in mpeg4 h264 mpeg4_noise; do
  ff -i "$out/$name.avi" -map 0:v -c copy -f data "$out/$name.bin"
  ffprobe -v error -select_streams v:0 -show_entries packet=size,flags -of csv=p=0 "$out/$name.avi" \
    > "$out/$name.packets"
done
touch "$out/.ready"
