#!/usr/bin/env bash
# Builds the core and its unit tests under ThreadSanitizer and runs them; any data race, lock-order
# inversion or other report fails the run. The unit tests include every test that drives threads (event
# centre, call registry, concurrent saves, library load with intake and deletion, the call capture
# writer fed from one thread and ticked from another).
#   ORVANE_TSAN_TESTS=<regex>  run only the tests whose names match (default: every unit test)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
dir=build-tsan

echo "== ThreadSanitizer build of the core tests"
cmake -S . -B "$dir" -G Ninja -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DORVANE_TSAN=ON \
  -DORVANE_BUILD_DESKTOP=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

# halt_on_error turns the first report into a failing exit; second_deadlock_stack names both sides of
# a lock-order inversion.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}"
filter=()
if [ -n "${ORVANE_TSAN_TESTS:-}" ]; then
  filter=(-R "$ORVANE_TSAN_TESTS")
fi
(cd "$dir" && ctest --output-on-failure -j "$jobs" -L unit "${filter[@]}")
