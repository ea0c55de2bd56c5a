#!/usr/bin/env bash
# Time from the end of a call to its finished file with the live save and with the save from the
# captures, for every layout and format, a one-hour call played at 60x; then the recorder's peak memory
# and CPU time during a three-hour call. Takes about 20 minutes and 1 GB of free disk.
# Usage: bench/live.sh [BUILD_DIR] (default: builds build-bench-live/); further arguments go to
# bench/live_save.py (--minutes, --speed, --long-minutes).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="${1:-$root/build-bench-live}"
[ $# -ge 1 ] && shift
if [ "$build" = "$root/build-bench-live" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target orvane-recorder skype-sim >/dev/null
fi
exec dbus-run-session -- python3 "$root/bench/live_save.py" --recorder "$build/src/app/orvane-recorder" \
  --sim "$build/tools/skype-sim/skype-sim" "$@" 2> >(grep -v '^dbus-daemon' >&2)
