#!/usr/bin/env bash
# Renders the SVG sources of the named images to the committed PNG files and rewrites the resource
# list resources/images.qrc, and renders the program's icon (resources/icons/*.svg) into the hicolor
# theme sizes of resources/icons/hicolor. Run after changing or adding an SVG.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++17 -O1 -fPIC scripts/render-icons.cpp -o "$work/render-icons" $(pkg-config --cflags --libs Qt6Svg Qt6Gui)
rm -f resources/images/*.png
QT_QPA_PLATFORM=offscreen "$work/render-icons" resources/svg resources/images
rm -rf resources/icons/hicolor
for icon in resources/icons/*.svg; do
  QT_QPA_PLATFORM=offscreen "$work/render-icons" --theme "$icon" resources/icons/hicolor
done

{
  echo '<!DOCTYPE RCC>'
  echo '<RCC version="1.0">'
  echo '  <qresource prefix="/images">'
  for png in resources/images/*.png; do
    name=$(basename "$png")
    echo "    <file alias=\"$name\">images/$name</file>"
  done
  echo '  </qresource>'
  echo '</RCC>'
} > resources/images.qrc
echo "rendered $(ls resources/images/*.png | wc -l) images"
