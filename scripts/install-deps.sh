#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks to build and
# test everything: compilers, GoogleTest and Google Benchmark, clang for the
# fuzz targets, mingw-w64 and wine for the Windows programs, and the tools of
# the message-box screenshot, the benchmarks and the package checks (dpkg-dev
# computes the Debian package's dependencies, lintian checks it, unzip opens
# the Windows archive). Does nothing when all are there.
set -euo pipefail

packages=(cmake g++ make libgtest-dev googletest libbenchmark-dev clang libclang-rt-14-dev
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
          xvfb xdotool imagemagick fonts-ipafont-gothic libc-bin locales strace hyperfine
          dpkg-dev lintian unzip python3)
# vlogtool ship: librelp to send with, and rsyslog with its RELP input as the shipping test's collector
packages+=(librelp-dev pkg-config rsyslog rsyslog-relp)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
((${#missing[@]})) || exit 0

echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" != 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
