#!/usr/bin/env bash
# Launchers of an older release and of this tree in one folder at once: the
# older release's native programs are built from a worktree of its commit,
# then the scenario tester runs storms of 32 launchers a wave, 16 older and 16
# newer, with rotation due on every run and with rotation never due, keep
# count 2; its oracle accounts for every record (only pruning within the keep
# count may take one) and for every deletion of a live log.
#
# Usage: scripts/older-storm.sh [--older COMMIT] [--minutes N] [--build DIR]
#   --older COMMIT  the older release (default 3370b98)
#   --minutes N     new seeds for N minutes for each kind of storm (default 1)
#   --build DIR     this tree's native build (default build)
# The older build goes to DIR/older-COMMIT (its sources to DIR/older-COMMIT-src).
# Exit status: 0 when the oracle found nothing, 1 when it found a fault, 2 on
# misuse or when the older release cannot be built.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
older=3370b98
minutes=1
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --older) older="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) sed -n '9,14p' "$0" >&2; exit 2 ;;
  esac
done
[ -x "$build/bin/VDovra" ] || { echo "older-storm: no native programs in $build/bin" >&2; exit 2; }
sources="$build/older-$older-src"
programs="$build/older-$older"
if [ ! -x "$programs/bin/VDovra" ]; then
  echo "== the older release $older: native programs"
  if ! git cat-file -e "$older^{commit}" 2>/dev/null; then
    echo "older-storm: $older is not in this clone's history (a shallow clone?)" >&2
    exit 2
  fi
  if [ ! -d "$sources" ]; then
    git worktree add --detach --force "$sources" "$older" >/dev/null || exit 2
  fi
  cmake -S "$sources" -B "$programs" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 2
  cmake --build "$programs" -j"$(nproc)" --target VNimboKV VDovra VTarsi VUlmet VNimbo >/dev/null || exit 2
fi
status=0
for storm in due idle; do
  echo "== storm, rotation $storm: $older and this tree, 16 launchers of each a wave"
  python3 tests/scenario/scenario.py --programs "$build/bin" --older-programs "$programs/bin" \
      --storm "$storm" --minutes "$minutes" --quiet || status=1
done
exit $status
