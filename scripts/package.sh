#!/usr/bin/env bash
# Makes the release packages, named after the version in CMakeLists.txt:
#   build/velloda-launcher_<version>_<arch>.deb      from the native build
#   build-win/velloda-launcher-<version>-win64.zip   from the Windows build
# Configures a build folder that does not exist yet from the native and
# windows presets (Release), builds what is missing and prints the path of
# each package.
#   scripts/package.sh [--native-build DIR] [--windows-build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-dirs.sh "$@"

# The Debian changelog's date is the last commit's, so that two runs on one
# commit make the same package.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

configure() {
  local preset=$1 dir=$2
  local type=()
  [ -f "$dir/CMakeCache.txt" ] || type=(-DCMAKE_BUILD_TYPE=Release)
  cmake --preset "$preset" -B "$dir" "${type[@]}" >/dev/null
}
configure native "$native"
configure windows "$windows"
cmake --build "$native" -j"$(nproc)" --target package
cmake --build "$windows" -j"$(nproc)" --target package

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
for made in "$native/velloda-launcher_${version}_$(dpkg --print-architecture).deb" \
            "$windows/velloda-launcher-${version}-win64.zip"; do
  [ -f "$made" ] || { echo "package.sh: $made was not made" >&2; exit 1; }
  echo "made: $made"
done
