#!/usr/bin/env bash
# Builds the Debian package (cmake --build build --target package) and checks it as Debian's tools and
# a desktop see it: lintian without errors, the desktop entry and AppStream data valid, every file
# where the desktop looks for it, one version everywhere, manual pages and bash completion that know
# every option of orvane-records, and the installed orvane-records running outside the build tree.
# The package target builds the whole normal tree, which the test command builds next anyway.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ORVANE_PACKAGE_BUILD_DIR:-build}
id=org.orvane_recorder.Recorder
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "== Debian package (scripts/test-package.sh)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null
rm -f "$build"/orvane-recorder_*.deb
cmake --build "$build" -j "$(nproc)" --target package >/dev/null 2>&1 ||
  cmake --build "$build" -j "$(nproc)" --target package
debs=("$build"/orvane-recorder_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no package in $build" >&2; exit 1; }
deb=${debs[0]}
echo "package: $deb ($(stat -c %s "$deb") bytes)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

# The control fields, with the dependencies dpkg-shlibdeps found in the binaries.
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6dbus6 libmp3lame0 libc6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
for field in Maintainer Section Description Homepage; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field field"
done

# Exactly these files, nothing more (no simulator, no test programs).
expected=$(
  cat <<END
usr/bin/orvane-recorder
usr/bin/orvane-records
usr/share/applications/$id.desktop
usr/share/bash-completion/completions/orvane-records
usr/share/doc/orvane-recorder/changelog.gz
usr/share/doc/orvane-recorder/copyright
usr/share/icons/hicolor/128x128/apps/$id.png
usr/share/icons/hicolor/16x16/apps/$id.png
usr/share/icons/hicolor/22x22/apps/$id.png
usr/share/icons/hicolor/24x24/apps/$id.png
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/32x32/apps/$id.png
usr/share/icons/hicolor/48x48/apps/$id.png
usr/share/icons/hicolor/64x64/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/orvane-recorder.1.gz
usr/share/man/man1/orvane-records.1.gz
usr/share/metainfo/$id.metainfo.xml
END
)
actual=$(cd "$root" && find . -type f -printf '%P\n' | LC_ALL=C sort)
if [ "$actual" != "$(LC_ALL=C sort <<<"$expected")" ]; then
  fail "the package's files differ from the expected ones:"
  diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual") >&2 || true
fi

# Each icon is a PNG of its folder's size.
for png in "$root"/usr/share/icons/hicolor/*x*/apps/$id.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  described=$(file -b "$png")
  [[ $described == "PNG image data, ${size/x/ x },"* ]] || fail "$png: $described"
done

# The desktop entry and the AppStream data, as installed.
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate $metainfo"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
grep -qx "Exec=orvane-recorder" "$desktop" || fail "the desktop entry does not start orvane-recorder"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"
for binary in $(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo"); do
  [ -x "$root/usr/bin/$binary" ] || fail "the metainfo provides $binary, the package does not"
done

# One version: the package, its newest release in the metainfo, the Debian changelog.
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | sed -n 1p)
changelog=$(zcat "$root/usr/share/doc/orvane-recorder/changelog.gz" | sed -n '1s/^orvane-recorder (\([^)]*\)).*/\1/p')
[ "$release" = "$version" ] || fail "the metainfo's newest release is $release, the package $version"
[ "$changelog" = "$version" ] || fail "the changelog's newest version is $changelog, the package $version"

# Manual pages render without warnings and document every option of orvane-records, which the
# completion offers too.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  grep -q "^\.TH .*\"Orvane Recorder $version\"" <<<"$(zcat "$page")" || fail "$page does not name version $version"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
records=$root/usr/bin/orvane-records
help=$("$records" --help) || fail "the installed orvane-records --help failed"
[[ $help == "usage: orvane-records"* ]] || fail "orvane-records --help printed: $help"
manual=$(zcat "$root/usr/share/man/man1/orvane-records.1.gz" | sed 's/\\-/-/g')
completion=$root/usr/share/bash-completion/completions/orvane-records
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  grep -q -- "$option" <<<"$manual" || fail "orvane-records.1 lacks $option"
  grep -q -- "$option" "$completion" || fail "the completion lacks $option"
done
for command in list show remark flag save; do
  grep -q "^  $command " <<<"$help" || fail "orvane-records --help lacks the command $command"
  grep -q "^\.B orvane-records $command" <<<"$manual" || fail "orvane-records.1 lacks the command $command"
done
recorder_manual=$(zcat "$root/usr/share/man/man1/orvane-recorder.1.gz" | sed 's/\\-/-/g')
for name in --hidden --headless $(grep -rhoE '"ORVANE_[A-Z_]+"' src | tr -d '"' | sort -u); do
  grep -q -- "$name" <<<"$recorder_manual" || fail "orvane-recorder.1 lacks $name"
done

# The completion offers the commands, the options of a command and the values of an option.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_line() {
    # shellcheck disable=SC1090,SC1091
    bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _orvane_records orvane-records "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completion" "$@"
  }
  check_completion() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@")
    [ "$got" = "$want" ] || fail "completion of '$*': '$got', expected '$want'"
  }
  check_completion "--help -h flag help list remark save show " orvane-records ""
  check_completion "save show " orvane-records s
  check_completion "mono separate stereo " orvane-records save a.wav b.wav --layout ""
  check_completion "mp3 " orvane-records save --format m
  check_completion "--json " orvane-records list --j
  check_completion "--remove-captures " orvane-records save --rem
  check_completion "0 1 2 3 4 5 " orvane-records flag some.mp3 ""
else
  fail "bash-completion is not installed (scripts/install-deps.sh installs it)"
fi

# The installed programs need nothing from the build tree.
for program in "$root"/usr/bin/*; do
  dynamic=$(readelf -d "$program")
  if grep -qE 'RPATH|RUNPATH' <<<"$dynamic"; then
    fail "$program carries a library search path"
  fi
  libraries=$(ldd "$program")
  if grep -q 'not found' <<<"$libraries"; then
    fail "$program misses libraries: $(grep 'not found' <<<"$libraries")"
  fi
done

# lintian: no errors; warnings are printed for a person to judge.
lintian_output=$(lintian --allow-root --info "$deb" 2>&1) || true
[ -z "$lintian_output" ] || echo "$lintian_output"
if grep -q '^E: ' <<<"$lintian_output"; then
  fail "lintian reports errors"
fi

if [ "$failures" -ne 0 ]; then
  echo "== Debian package: $failures failure(s)" >&2
  exit 1
fi
echo "== Debian package: all checks passed"
