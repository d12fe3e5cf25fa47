#!/usr/bin/env bash
# Installs what the machine lacks (scripts/install-deps.sh), then builds
# everything and runs every test through the CMake presets: the Windows
# build's unit tests under wine, the native build's unit and end-to-end tests
# (the end-to-end ones against both builds), the release packages (the Debian
# package is installed and removed again), the sanitizer build and the fuzz
# targets (corpus replay plus a bounded run each). A skipped test fails.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh
fuzz_seconds=${FUZZ_SECONDS:-30}

echo "== Windows build, unit tests under wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
ctest --preset windows

echo "== native build: unit tests, end-to-end tests against the native and the Windows programs"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
ctest --preset native

echo "== scenarios: the regression seeds, then new random ones, on the native and the Windows programs"
# Each build: the fixed seeds of tests/scenario/seeds.txt, then new seeds for
# SCENARIO_MINUTES (default 2) minutes; every seed is printed, a failing one
# with the command that replays it.
scripts/scenario.sh --fixed --minutes "${SCENARIO_MINUTES:-2}" --quiet

echo "== storms of older (3370b98) and these launchers in one folder, rotation due on every run and never"
scripts/older-storm.sh --minutes 1

echo "== packages: the Debian package and the Windows ZIP, checked, installed, run and removed"
scripts/package.sh
tests/packages/packages_test.sh

echo "== soak: concurrent runs of the native programs (short)"
scripts/soak.sh --short --build build
echo "== soak: the output folder on a file system that keeps filling up (short)"
scripts/soak.sh --short --full-disk --build build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan
ASAN_OPTIONS=exitcode=99 scripts/soak.sh --short --build build-asan

echo "== fuzz targets"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
# A crashing input is kept in the build folder, not in the current one.
artifacts=build-fuzz/artifacts
mkdir -p "$artifacts"
for target in build-fuzz/bin/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=fuzz/corpus/$name
  work=$(mktemp -d)
  echo "-- $name: replay $corpus, then fuzz ${fuzz_seconds}s"
  "$target" -artifact_prefix="$artifacts/$name-" -runs=0 "$corpus"
  "$target" -artifact_prefix="$artifacts/$name-" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
    "$work" "$corpus" 2>&1 | tail -n 3
  rm -rf "$work"
done
echo "all tests passed"
