#!/usr/bin/env bash
# Encodes one one-hour mono call (a capture, as the per-side layout saves it and as the mono mix
# is) as MP3, Opus and FLAC in one run, and prints each encoding's time and file size, with Opus's
# and FLAC's time against the MP3's (goal: at most 1x). Usage: bench/formats.sh [WORKDIR] (default:
# a fresh folder under /tmp, removed at the end). Needs about 250 MB of free disk.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" --target orvane-bench >/dev/null
bench="$build/bench/orvane-bench"

work="${1:-$(mktemp -d /tmp/orvane-formats-XXXXXX)}"
mkdir -p "$work"
[ $# -ge 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"

# Wall and CPU time of one encoding ("WALL CPU" in seconds): its output removed and the disk flushed
# first, the input just read, so every format starts alike from memory. The CPU time is the steadier
# figure where other work shares the machine.
timed() {
  local out="$1"
  shift
  rm -f "$out"
  sync
  cat me.wav >/dev/null
  local TIMEFORMAT='%R %U'
  { time "$@" >/dev/null 2>&1; } 2>&1
}
# The best of two runs, by wall time: on a shared machine single timings scatter.
timed_best() {
  local best t
  best=$(timed "$@")
  t=$(timed "$@")
  if (($(echo "${t% *} < ${best% *}" | bc -l))); then best=$t; fi
  echo "$best"
}

echo "Generating a one-hour capture (46-byte header, 16 kHz mono, speech-like)..."
"$bench" generate me.wav 3600 0
echo "== One-hour mono call, $(stat -c %s me.wav) bytes of WAV (best of two runs each)"
printf '%-6s %9s %9s %12s %8s %9s %8s\n' format wall cpu bytes kbit/s "played s" "vs MP3"
declare -A wall
for format in mp3 opus flac; do
  read -r wall[$format] cpu < <(timed_best "me.$format" "$bench" "$format" me.wav "me.$format" 1)
  bytes=$(stat -c %s "me.$format")
  played=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "me.$format")
  printf '%-6s %8.2fs %8.2fs %12d %8.1f %9.1f %7.2fx\n' "$format" "${wall[$format]}" "$cpu" "$bytes" \
    "$(echo "$bytes * 8 / 3600 / 1000" | bc -l)" "$played" "$(echo "${wall[$format]} / ${wall[mp3]}" | bc -l)"
done
echo "  goal: Opus and FLAC each at most 1x the MP3's time"
