#!/usr/bin/env bash
# Builds the native programs and runs VDovra against a demo installation laid
# out under build/demo from examples/: prints the exit code, what the sample
# module received and the runtime log the run wrote.
#   scripts/demo.sh [--installed]
# With --installed the programs are the ones installed on the PATH (the
# Debian package); only the sample module library comes from the build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = --installed ]; then
  cmake --build build -j"$(nproc)" --target sample_VDovra >/dev/null
  if ! VDovra=$(command -v VDovra) || ! VNimbo=$(command -v VNimbo); then
    echo "demo: VDovra and VNimbo are not installed" >&2
    exit 1
  fi
else
  cmake --build build -j"$(nproc)" --target VDovra VNimbo sample_VDovra >/dev/null
  VDovra=build/bin/VDovra
  VNimbo=build/bin/VNimbo
fi

demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/inst" "$demo/data/private" "$demo/data/system" "$demo/logs"
cp build/bin/modules/VDovra.dll "$demo/inst/"
cp examples/VellodaV12.ini "$demo/data/system/"
cp examples/logsetup_w.properties "$demo/data/private/"
export VELLODA_V12="$demo/inst;$demo/data;$demo/logs"
export SAMPLE_MODULE_REPORT=$demo/module-report.txt

show_run() {
  local code=0
  echo "\$ $*"
  "$@" || code=$?
  echo "exit code: $code"
}

echo "VELLODA_V12=$VELLODA_V12"
echo
show_run "$VDovra" -LidA17 /form:invoice   "/title:\"March report\"" -API
echo "the module received:"
sed 's/^/  /' "$SAMPLE_MODULE_REPORT"
echo
echo "a run with an invalid job identifier:"
show_run "$VDovra" -Lid_bad /form:invoice
echo
echo "a build whose module library is not installed (exit -2001 reads 47 on POSIX):"
show_run "$VNimbo" /form:invoice
echo
echo "the runtime log $demo/logs/log/dovra.log (UTF-16LE, shown as UTF-8):"
iconv -f UTF-16 -t UTF-8 "$demo/logs/log/dovra.log" | sed 's/^/  /'
