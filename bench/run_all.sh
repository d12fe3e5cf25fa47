#!/bin/bash
# The whole-process figures of BENCHMARKS.md in one go: records on/off with
# concurrent launchers, launch overhead against the floor (native and under
# wine), system calls, and the per-step timings.
#
#   bench/run_all.sh NATIVE_BUILD WINDOWS_BUILD [OUT_DIR]
#
# NATIVE_BUILD needs the targets VDovra, floor, bench_module, peak_memory and
# run_steps_bench; WINDOWS_BUILD the same Windows programs (VDovra.exe,
# floor.exe, bench/VDovra.dll). Every program loads the plain C module of
# bench/module.c. Extra launchers to compare side by side (for example
# before and after a change) can be given as LAUNCHERS="label=path ...".
set -eu
[ $# -ge 2 ] || { echo "usage: $0 NATIVE_BUILD WINDOWS_BUILD [OUT_DIR]" >&2; exit 2; }
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
out=${3:-$native/bench-results}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

extra=()
for item in ${LAUNCHERS:-}; do extra+=(--launcher "$item"); done

note() { echo "## $* ($(uptime | sed 's/.*load/load/'))"; }

{
  note "records on/off, concurrent"
  python3 "$here/launch_bench.py" concurrent --launcher "$native/bin/VDovra" \
    --module "$native/bin/bench/VDovra.dll" --n 1,8,32 --rounds "${ROUNDS_CONCURRENT:-60}"

  note "overhead, native"
  python3 "$here/launch_bench.py" overhead --records-off --peak-helper "$native/bin/peak_memory" \
    --launcher "$native/bin/VDovra" "${extra[@]}" \
    --floor "$native/bin/floor" --module "$native/bin/bench/VDovra.dll" --runs "${ROUNDS_NATIVE:-300}" --warmup 20

  note "overhead, wine"
  export WINEPREFIX="$windows/wineprefix" WINEDEBUG=-all
  wineserver -p30 2>/dev/null || true  # a lingering server, unless one runs already
  python3 "$here/launch_bench.py" overhead --wine --records-off --peak-helper "$native/bin/peak_memory" \
    --launcher "$windows/bin/VDovra.exe" \
    --floor "$windows/bin/floor.exe" --module "$windows/bin/bench/VDovra.dll" --runs "${ROUNDS_WINE:-60}" --warmup 5

  note "system calls, native"
  "$here/syscall_profile.sh" "$native/bin/VDovra" "$native/bin/floor" "$native/bin/bench/VDovra.dll" "$out/strace-native" |
    grep -E '^==|total|^ +[0-9]+ +[a-z]'
  note "system calls, wine"
  "$here/syscall_profile.sh" --wine "$windows/bin/VDovra.exe" "$windows/bin/floor.exe" \
    "$windows/bin/bench/VDovra.dll" "$out/strace-wine" | grep -E '^==|total|^ +[0-9]+ +[a-z]'

  note "steps of a run, in process"
  "$native/bin/run_steps_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1 |
    grep -E '_median|Run on'
  note "done"
} 2>&1 | tee "$out/summary.txt"
