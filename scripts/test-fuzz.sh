#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer), replays
# every committed seed and regression input, then fuzzes each target for a bounded time. Skipped when
# clang is not installed.
#   ORVANE_FUZZ_SECONDS=<n>   time per target (default 30)
#   ORVANE_FUZZ_TARGETS="a b" only these targets (names as in tests/fuzz/corpus/)
#   ORVANE_FUZZ_JOBS=<n>      targets fuzzed at the same time (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null 2>&1; then
  echo "== Fuzzing skipped: clang++ is not installed"
  exit 0
fi

seconds=${ORVANE_FUZZ_SECONDS:-30}
parallel=${ORVANE_FUZZ_JOBS:-1}
dir=build-fuzz
root=$PWD

echo "== Fuzz build (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_WERROR=ON -DORVANE_FUZZ=ON -DORVANE_SANITIZE=ON -DORVANE_BUILD_DESKTOP=OFF \
  -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target orvane_fuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
(cd "$dir" && ctest --output-on-failure -L fuzz)

targets=${ORVANE_FUZZ_TARGETS:-$(ls tests/fuzz/corpus)}

# New inputs go to a work corpus inside the build folder; the committed seeds are only read. A crash
# leaves its input under build-fuzz/artifacts/ (copy it into tests/fuzz/corpus/<target>/ once fixed).
fuzz_one() {
  local name=$1
  local work="$root/$dir/corpus/$name" artifacts="$root/$dir/artifacts"
  mkdir -p "$work" "$artifacts"
  echo "-- fuzz_$name for ${seconds}s"
  local rc=0
  "$root/$dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" "$root/tests/fuzz/corpus/$name" \
    >"$root/$dir/fuzz_$name.log" 2>&1 || rc=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|cov: .*ft:' "$root/$dir/fuzz_$name.log" |
    tail -3 | sed "s/^/   $name: /" || true
  if [ $rc -ne 0 ]; then
    echo "fuzz_$name FAILED (exit $rc); log: $dir/fuzz_$name.log" >&2
    tail -60 "$root/$dir/fuzz_$name.log" >&2
  fi
  return $rc
}

echo "== Fuzzing each target for ${seconds}s"
failed=0
pids=()
names=()
for name in $targets; do
  if [ ! -x "$dir/tests/fuzz/fuzz_$name" ]; then
    echo "fuzz_$name was not built" >&2
    failed=1
    continue
  fi
  fuzz_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
exit $failed
