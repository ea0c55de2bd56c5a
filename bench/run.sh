#!/usr/bin/env bash
# Times the recorder's audio work on a one-hour call against peer tools doing the same work, in one
# run, and measures the peak memory of saving a three-hour call. Usage: bench/run.sh [WORKDIR]
# (default: a fresh folder under /tmp, removed at the end). Needs about 2.5 GB of free disk.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" --target orvane-bench >/dev/null
bench="$build/bench/orvane-bench"

work="${1:-$(mktemp -d /tmp/orvane-bench-XXXXXX)}"
mkdir -p "$work"
[ $# -ge 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
# Runs a command, prints nothing, echoes its wall time in seconds. The output file named first is
# removed and the disk flushed beforehand, so that no run waits for the write-back of an earlier
# one, whichever tool it is; and the files in $warm are read just before, because this kind of
# machine may page out file data that sat idle for a few seconds, and every tool is timed on inputs
# in memory.
warm=()
timed() {
  local out="$1" start end
  shift
  rm -f "$out"
  sync
  if [ ${#warm[@]} -gt 0 ]; then cat "${warm[@]}" >/dev/null; fi
  start=$(now)
  "$@" >/dev/null 2>&1
  end=$(now)
  echo "$end - $start" | bc -l
}
# The best of $runs runs: five for the short operations, whose single timings scatter most, two for
# the encodings.
runs=5
timed_best() {
  local best t
  best=$(timed "$@")
  for ((i = 1; i < runs; i++)); do
    t=$(timed "$@")
    if (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  echo "$best"
}
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
row() { printf '%-48s %8.3f s\n' "$1" "$2"; }
# Our WAV operation OP on the two captures into OUT (kept), against sox doing the same with
# SOX_ARGS and cp of OUT's bytes.   compare_wav OP OUT NAME SOX_GOAL SOX_ARGS...
compare_wav() {
  local op=$1 out=$2 name=$3 sox_goal=$4 t_ours t_sox t_cp
  shift 4
  warm=(me.wav part.wav)
  t_ours=$(timed_best "$out" "$bench" "$op" me.wav part.wav "$out")
  warm=(me44.wav part44.wav)
  t_sox=$(timed_best "sox_$out" sox "$@" "sox_$out")
  warm=("$out")
  t_cp=$(timed_best "cp_$out" cp "$out" "cp_$out")
  rm -f "sox_$out" "cp_$out"
  row "orvane $name" "$t_ours"
  row "sox $*" "$t_sox"
  row "cp of the output's $(stat -c %s "$out") bytes" "$t_cp"
  echo "  orvane / cp: $(ratio "$t_ours" "$t_cp")x (goal <= 2)   sox / orvane: $(ratio "$t_sox" "$t_ours")x (goal >= $sox_goal)"
}

echo "Generating two one-hour captures (46-byte header, 16 kHz mono, speech-like)..."
"$bench" generate me.wav 3600 0
"$bench" generate part.wav 3600 1
# The same samples without the 46-byte header, for the raw-input encoder, and 44-byte WAVs for sox.
tail -c +47 me.wav >me.raw
sox -t raw -r 16000 -e signed -b 16 -c 1 me.raw me44.wav
tail -c +47 part.wav >part.raw
sox -t raw -r 16000 -e signed -b 16 -c 1 part.raw part44.wav

echo
echo "== Mono mix of a one-hour call (best of five runs each)"
compare_wav mix mix.wav mix2Wav 8 -m -v 1 me44.wav -v 1 part44.wav

echo
echo "== Two-channel file of a one-hour call (best of five runs each)"
compare_wav stereo stereo.wav mix2Wav_2Channel 3 -M me44.wav part44.wav

echo
runs=2
echo "== MP3, one channel (16 kHz in, 8 kHz mono VBR out, quality 0; best of two runs each)"
warm=(me.wav)
t_mp3=$(timed_best me.mp3 "$bench" mp3 me.wav me.mp3 1)
warm=(me.raw)
t_lame=$(timed_best lame_me.mp3 lame -r -s 16 --bitwidth 16 --signed --little-endian -m m --resample 8 -V 4 -q 0 \
  --noreplaygain me.raw lame_me.mp3)
row "orvane audio_PCMtoMP3 (kind 1)" "$t_mp3"
row "lame -m m --resample 8 -V 4 -q 0 --noreplaygain" "$t_lame"
echo "  orvane / lame: $(ratio "$t_mp3" "$t_lame")x (goal <= 1.05)"

echo
echo "== Waveform of the one-hour call as MP3, Opus and FLAC (what the player draws; best of two runs)"
"$bench" opus me.wav me.opus 1
"$bench" flac me.wav me.flac 1
for format in mp3 opus flac; do
  warm=("me.$format")
  t_wave=$(timed_best waveform.none "$bench" waveform "me.$format")
  row "orvane waveform ($format, one hour)" "$t_wave"
done
echo "  goal < 2 s for the MP3"
rm -f me.opus me.flac

echo
echo "== MP3, two channels (16 kHz stereo VBR, quality 0; best of two runs each)"
warm=(stereo.wav)
t_mp3s=$(timed_best stereo.mp3 "$bench" mp3 stereo.wav stereo.mp3 2)
# Without the header and the trailer. (No pipe into head: tail would die of SIGPIPE under pipefail.)
tail -c +47 stereo.wav >stereo.raw
truncate -s -813 stereo.raw
warm=(stereo.raw)
t_lames=$(timed_best lame_stereo.mp3 lame -r -s 16 --bitwidth 16 --signed --little-endian -m s -V 4 -q 0 \
  --noreplaygain stereo.raw lame_stereo.mp3)
row "orvane audio_PCMtoMP3 (kind 2)" "$t_mp3s"
row "lame -m s -V 4 -q 0 --noreplaygain" "$t_lames"
echo "  orvane / lame: $(ratio "$t_mp3s" "$t_lames")x (goal <= 1.05)"
rm -f stereo.raw

echo
echo "== Separate sides as MP3 (the whole save, two encodings at once; one run)"
mkdir -p tmp out
cp me.wav tmp/bench_me.wav
cp part.wav tmp/bench_part.wav
warm=(tmp/bench_me.wav tmp/bench_part.wav)
t_pair=$(timed out/bench.mp3 "$bench" save tmp/bench_me.wav tmp/bench_part.wav out separate mp3)
row "orvane save, separate, mp3" "$t_pair"
echo "  pair / one encoding: $(ratio "$t_pair" "$t_mp3")x (close to 1 on two free cores)"
rm -rf tmp out *.mp3 *.raw me44.wav part44.wav mix.wav stereo.wav

echo
echo "== Peak resident memory of saving a three-hour call (mono mix, then MP3)"
"$bench" generate tmp3_me.wav 10800 0
"$bench" generate tmp3_part.wav 10800 1
mkdir -p out3
"$bench" save tmp3_me.wav tmp3_part.wav out3 mono mp3 | grep -v '^saved' | sed 's/^/  /'
echo "  (goal < 64 MiB = 65536 KiB)"
rm -rf out3 tmp3_me.wav tmp3_part.wav
