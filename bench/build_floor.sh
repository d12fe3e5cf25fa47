#!/bin/bash
# Builds the floor program (bench/floor.cc) with the compiler and flags of a
# build folder's launcher programs, against that folder's platform library.
#
#   build_floor.sh native  BUILD_DIR OUTPUT   (the system compiler)
#   build_floor.sh windows BUILD_DIR OUTPUT   (mingw-w64, GUI subsystem, static)
#
# BUILD_DIR must hold platform/libplatform.a (cmake --build BUILD_DIR --target platform).
set -eu
[ $# = 3 ] || { echo "usage: $0 native|windows BUILD_DIR OUTPUT" >&2; exit 2; }
kind=$1
build_dir=$(cd "$2" && pwd)
output=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
library="$build_dir/platform/libplatform.a"
[ -f "$library" ] || { echo "build_floor: $library is missing; build the platform target first" >&2; exit 1; }

# The optimisation of the build folder's own build type.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt")
case "$build_type" in
  Release) optimise=(-O3 -DNDEBUG) ;;
  Debug) optimise=(-g) ;;
  MinSizeRel) optimise=(-Os -DNDEBUG) ;;
  *) optimise=(-O2 -g -DNDEBUG) ;;
esac
flags=("${optimise[@]}" -Wall -Wextra -std=c++20 -I"$source_dir")
mkdir -p "$(dirname "$output")"
case "$kind" in
  native)
    c++ "${flags[@]}" -fPIE "$source_dir/bench/floor.cc" -o "$output" "$library" -ldl ;;
  windows)
    x86_64-w64-mingw32-g++-posix "${flags[@]}" -municode -mwindows -static -static-libgcc -static-libstdc++ \
      "$source_dir/bench/floor.cc" -o "$output" "$library" -lshlwapi -luser32 -lkernel32 ;;
  *) echo "usage: $0 native|windows BUILD_DIR OUTPUT" >&2; exit 2 ;;
esac
echo "$output"
