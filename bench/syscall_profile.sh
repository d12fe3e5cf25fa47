#!/bin/bash
# System calls of one launcher run and one floor run (strace -c -f), and the
# files each opens or examines, counted by path.
#
#   syscall_profile.sh LAUNCHER FLOOR MODULE_LIBRARY [OUT_DIR]
#
# The run is the one of `launch_bench.py overhead` (records on, rotation on
# but not due, module returning 1), after two warm-up runs so that the log
# exists. Summaries go to OUT_DIR (default: a temporary folder) and stdout.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 LAUNCHER FLOOR MODULE_LIBRARY [OUT_DIR]" >&2; exit 2; }
launcher=$(realpath "$1"); floor=$(realpath "$2"); module=$(realpath "$3")
out=${4:-$(mktemp -d)}
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
eval "$(python3 "$here/launch_bench.py" layout --dir "$root" --module "$module")"
args=(-LidBENCH01 in.dat out.pdf)
"$launcher" "${args[@]}" || true
"$launcher" "${args[@]}" || true

for name in launcher floor; do
  program=$launcher; [ $name = floor ] && program=$floor
  strace -f -c -o "$out/$name.summary" "$program" "${args[@]}" || true
  strace -f -o "$out/$name.trace" "$program" "${args[@]}" || true
  echo "== $name: $(grep -c . "$out/$name.trace") system calls traced"
  tail -n +1 "$out/$name.summary" | sed -n '1,40p'
  echo "-- paths opened or examined (count path):"
  grep -oE '(openat|newfstatat|stat|unlink|mkdir|access)\(AT_FDCWD, "[^"]*"|(openat|newfstatat|stat|unlink|mkdir|access)\("[^"]*"' \
    "$out/$name.trace" | sed -E 's/^([a-z0-9]+)\((AT_FDCWD, )?"(.*)"$/\1 \3/' | sed "s|$root|<inst>|" |
    sort | uniq -c | sort -rn
done
echo "traces in $out"
