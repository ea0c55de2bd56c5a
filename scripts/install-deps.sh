#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins
  qt6-multimedia-dev libqt6multimedia6 pulseaudio python3-dbus python3-gi
  libgl-dev
  libmp3lame-dev lame libopus-dev libogg-dev libflac-dev
  libopusfile-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-x11 dbus-bin xdg-utils
  clang libclang-rt-dev clang-format
  sox libsox-fmt-mp3 ffmpeg bc
  xvfb xauth x11-utils imagemagick fonts-dejavu-core fonts-noto-cjk
  python3 locales
  dpkg-dev file appstream desktop-file-utils lintian man-db bash-completion
  libpulse-dev pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

# The settings tests run under a comma-decimal locale too.
ensure_locale() {
  if command -v localedef >/dev/null && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "Could not generate the de_DE.UTF-8 locale." >&2
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
ensure_locale
