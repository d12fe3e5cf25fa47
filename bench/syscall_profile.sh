#!/bin/bash
# System calls of one launcher run and one floor run (strace -c -f), and the
# files each opens or examines, counted by path.
#
#   syscall_profile.sh [--wine] LAUNCHER FLOOR MODULE_LIBRARY [OUT_DIR]
#
# The run is the one of `launch_bench.py overhead` (records on, rotation on
# but not due, module returning 1), after two warm-up runs so that the log
# exists. With --wine the programs are Windows programs started with `wine`
# (WINEPREFIX and WINEDEBUG from the environment); strace then follows the
# wine process and its children, not the wineserver, which does part of the
# work of each Win32 call. Summaries go to OUT_DIR (default: a temporary
# folder) and stdout.
set -eu
wine=()
layout_flags=()
if [ "${1:-}" = --wine ]; then
  wine=(wine)
  layout_flags=(--wine)
  shift
fi
[ $# -ge 3 ] || { echo "usage: $0 [--wine] LAUNCHER FLOOR MODULE_LIBRARY [OUT_DIR]" >&2; exit 2; }
launcher=$(realpath "$1"); floor=$(realpath "$2"); module=$(realpath "$3")
out=${4:-$(mktemp -d)}
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
eval "$(python3 "$here/launch_bench.py" layout --dir "$root" --module "$module" "${layout_flags[@]}")"
args=(-LidBENCH01 in.dat out.pdf)
"${wine[@]}" "$launcher" "${args[@]}" || true
"${wine[@]}" "$launcher" "${args[@]}" || true

for name in launcher floor; do
  program=$launcher; [ $name = floor ] && program=$floor
  strace -f -c -o "$out/$name.summary" "${wine[@]}" "$program" "${args[@]}" || true
  strace -f -o "$out/$name.trace" "${wine[@]}" "$program" "${args[@]}" || true
  echo "== $name: $(grep -vc -e '+++ exited' -e '--- SIG' -e 'resumed>' "$out/$name.trace") system calls traced"
  sed -n '1,60p' "$out/$name.summary"
  echo "-- paths of the installation opened or examined (count call path):"
  grep -oE '(openat|newfstatat|statx|stat|lstat|unlink|unlinkat|rename|renameat2|mkdir|access|faccessat2?)\((AT_FDCWD, )?"[^"]*"' \
    "$out/$name.trace" | sed -E 's/^([a-z0-9]+)\((AT_FDCWD, )?"(.*)"$/\1 \3/' | grep -F "$root" |
    sed "s|$root|<inst>|" | sort | uniq -c | sort -rn
done
echo "traces in $out"
