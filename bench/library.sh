#!/usr/bin/env bash
# The recordings library on a folder of 10,000 recordings (or COUNT): load time against a bare
# readdir + pread loop, and the time until the list shows the cards. Usage: bench/library.sh [COUNT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build-bench-library"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target orvane-library-bench >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/orvane-library-bench" "${1:-10000}"
