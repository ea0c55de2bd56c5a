#!/usr/bin/env bash
# Takes pictures of the desktop program under Xvfb, on a private session bus with the client
# simulator: the main window with recordings and while recording, the recording preferences page and
# the about page, in English and in Chinese, into docs/screenshots/.
# Usage: scripts/desktop-screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target orvane-desktop-shots
out=docs/screenshots
mkdir -p "$out"
for language in en zh; do
  if [ "$language" = zh ]; then locale=zh_CN; else locale=en_US; fi
  LANGUAGE=$locale LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Europe/Paris QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- "$build/tools/desktop-shots/orvane-desktop-shots" "$out" "$language"
done
