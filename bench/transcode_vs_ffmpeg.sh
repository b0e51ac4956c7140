#!/usr/bin/env bash
# transcode_vs_ffmpeg.sh [BUILD_DIR] [RUNS]: the same ~20 MB clip through the
# client's transcode_video (JSON request in, JSON answer out) and through
# ffmpeg run directly with the same 23 arguments, alternating, in one run.
# Prints the wall times, their ratios and the client's peak memory (the
# encoder's own is the same in both and not counted), and apart from them what
# parsing the call's JSON text costs before the command gets its value.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
driver=$build/transcode_driver
[[ -x $driver ]] || { echo "build $driver first (scripts/build.sh build)" >&2; exit 1; }

work=$(mktemp -d /tmp/quelm-transcode-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s /usr/bin/ffmpeg "$work/bin/ffmpeg"

# 20 s of 720p test pattern with a tone, at a bit rate that makes ~20 MB.
clip=$work/clip.mp4
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=duration=20:size=1280x720:rate=30 \
  -f lavfi -i sine=duration=20 -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 16M \
  -c:a aac -shortest -y "$clip"
echo "input: $(stat -c %s "$clip") bytes"

height=720
"$driver" prepare "$clip" "$work/request.json" "$height" libx264
direct() {
  local out=$work/direct.mp4
  rm -f "$out"
  local start end
  start=$(date +%s%N)
  ffmpeg -i "$clip" -y -vf "scale=-2:'min($height,ih)'" -c:v libx264 -b:v 1500k -maxrate 2000k -bufsize 3M \
    -c:a aac -b:a 128k -movflags +faststart -progress pipe:1 -nostats "$out" </dev/null >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
client() {
  "$driver" run "$work/request.json" "$work/bin" "$work/client.mp4" >>"$work/client.jsonl"
  tail -1 "$work/client.jsonl" | sed -E 's/.*"command_seconds":([0-9.]+).*/\1/' | awk '{printf "%d\n", $1 * 1000}'
}
field() { sed -E "s/.*\"$1\":([0-9.]+).*/\\1/" "$work/client.jsonl"; }

direct_ms=()
client_ms=()
for ((i = 0; i < runs; i++)); do
  direct_ms+=("$(direct)")
  client_ms+=("$(client)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ratios=()
for ((i = 0; i < runs; i++)); do
  ratios+=("$(awk -v c="${client_ms[i]}" -v d="${direct_ms[i]}" 'BEGIN {printf "%.3f", c / d}')")
done
echo "ffmpeg direct (ms): ${direct_ms[*]} -> median $(median "${direct_ms[@]}")"
echo "transcode_video, request value to answer text (ms): ${client_ms[*]} -> median $(median "${client_ms[@]}")"
echo "time ratio of each pair, client/direct: ${ratios[*]} -> median $(median "${ratios[@]}")"
mapfile -t parse_s < <(field parse_seconds)
echo "JSON parse of the call's text before it (s): ${parse_s[*]}"
echo "memory of the command (MiB): at its start $(( $(median $(field command_start_rss_kib)) / 1024 )), peak $(( $(median $(field command_peak_rss_kib)) / 1024 ))"
echo "peak memory of the JSON parse (MiB): $(( $(median $(field parse_peak_rss_kib)) / 1024 ))"

# The client's own work around the encoder, without the encoder's noise: a
# stand-in that writes an output of the real one's size and ends.
mkdir "$work/nullbin"
out_size=$(stat -c %s "$work/client.mp4")
printf '#!/bin/sh\nfor last; do :; done\nhead -c %s "$2" > "$last"\n' "$out_size" >"$work/nullbin/ffmpeg"
chmod +x "$work/nullbin/ffmpeg"
overhead=()
for ((i = 0; i < runs; i++)); do
  overhead+=("$("$driver" run "$work/request.json" "$work/nullbin" "$work/null.mp4" |
    sed -E 's/.*"command_seconds":([0-9.]+).*/\1/' | awk '{printf "%d", $1 * 1000}')")
done
o=$(median "${overhead[@]}")
d=$(median "${direct_ms[@]}")
echo "client work around the encoder (stand-in encoder, ms): ${overhead[*]} -> median $o"
awk -v o="$o" -v d="$d" 'BEGIN {printf "time ratio from it, (direct + overhead) / direct: %.3f\n", (d + o) / d}'
echo "client figures per run:"
cat "$work/client.jsonl"
echo "output heights: direct $(ffprobe -v error -select_streams v:0 -show_entries stream=height -of csv=p=0 "$work/direct.mp4"), client $(ffprobe -v error -select_streams v:0 -show_entries stream=height -of csv=p=0 "$work/client.mp4")"
