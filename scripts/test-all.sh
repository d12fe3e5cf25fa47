#!/usr/bin/env bash
# Installs what the machine lacks (scripts/install-deps.sh), then builds
# everything and runs every test: the native build, the Windows build
# under wine, the release packages (the Debian package is installed and
# removed again), the sanitizer build and the fuzz targets (corpus replay
# plus a bounded run each). Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh
fuzz_seconds=${FUZZ_SECONDS:-30}

echo "== native build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

echo "== Windows build"
cmake -S . -B build-win --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win -j"$jobs"

echo "== Windows unit tests under wine"
(cd build-win && ctest --output-on-failure --timeout 600)

echo "== native unit and end-to-end tests (end-to-end also against the Windows build)"
(cd build && LAUNCHER_REQUIRE_WINE=1 ctest --output-on-failure --timeout 900)

echo "== packages: the Debian package and the Windows ZIP, checked, installed, run and removed"
scripts/package.sh
tests/packages/packages_test.sh

echo "== soak: concurrent runs of the native programs (short)"
scripts/soak.sh --short --build build
echo "== soak: the output folder on a file system that keeps filling up (short)"
scripts/soak.sh --short --full-disk --build build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON -DLAUNCHER_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && GTEST_FILTER='-*Wine*' ctest --output-on-failure --timeout 900)
ASAN_OPTIONS=exitcode=99 scripts/soak.sh --short --build build-asan

echo "== fuzz targets"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_FUZZ=ON -DLAUNCHER_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_all
for target in build-fuzz/bin/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=fuzz/corpus/$name
  work=$(mktemp -d)
  echo "-- $name: replay $corpus, then fuzz ${fuzz_seconds}s"
  "$target" -runs=0 "$corpus"
  "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 "$work" "$corpus" 2>&1 | tail -n 3
  rm -rf "$work"
done
echo "all tests passed"
