#!/usr/bin/env bash
# Renders the main window's content offscreen to docs/screenshots/: the empty library (welcome view,
# not attached and attached), a library of a dozen recordings with flags and remarks, a selected
# card, the remark and delete dialogs, the search field in use and a dark theme, in English and in
# Chinese.
# Usage: scripts/render-screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target orvane-library-preview
out=docs/screenshots
mkdir -p "$out"
# A fixed zone, so the dates read the same on every machine.
for language in en zh; do
  TZ=Europe/Paris QT_QPA_PLATFORM=offscreen "$build/tools/library-preview/orvane-library-preview" "$out" "$language"
done
