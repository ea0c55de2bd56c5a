#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: first under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the normal build, whose CTest summary ends the output.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
jobs=$(nproc)

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== Code format (.clang-format)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
else
  find src tests tools bench -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
fi

echo "== Include direction (scripts/check-includes.py)"
python3 scripts/check-includes.py

echo "== Sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j "$jobs" -L 'unit|ui|e2e')

for extra in scripts/test-*.sh; do
  [ -x "$extra" ] && "$extra"
done

echo "== Build and all tests"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd build
ctest --output-on-failure -j "$jobs"
