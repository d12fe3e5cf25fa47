#!/usr/bin/env bash
# The scenario tester (tests/scenario/scenario.py) against built programs:
# random installations, concurrent runs and faults from one seed each, and
# an oracle that accounts for every record afterwards.
#
# Usage: scripts/scenario.sh [--programs DIR] [--windows-programs DIR]
#                            [--seed S]... [--fixed] [--minutes N] [--keep]
#   --programs DIR          native programs (with modules/ and hold_file)
#   --windows-programs DIR  .exe files (with modules/ and hold_file.exe), run under wine
#                           Without either: build/bin, and build-win/bin when it exists.
#   --seed S                replay one scenario (repeatable)
#   --fixed                 the regression seeds of tests/scenario/seeds.txt
#   --minutes N             then new random seeds for N minutes on each build
#   --keep                  keep every scenario's folder (failing ones are always kept)
#   --older-programs DIR    an older build of the same kind, started for half the runs
#                           (implies --plain: ordinary log names and JobIds only)
#   --storm due|idle        waves of 32 without faults, rotation due on every run or never,
#                           keep count 2 (with --older-programs: 16 older and 16 newer each)
#   --calm                  no hostile ground: only what launchers do to each other
#   --stop-on CATEGORY      stop at the first scenario whose findings hold this category
# Exit status: 0 when the oracle found nothing; 1 when it found a fault (the
# seeds are named with the command that replays each); 2 on misuse.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
builds=()
passed=()
seeds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --programs) builds+=("--programs $2"); shift 2 ;;
    --windows-programs) builds+=("--windows-programs $2"); shift 2 ;;
    --seed) seeds+=(--seed "$2"); shift 2 ;;
    --fixed) seeds+=(--fixed tests/scenario/seeds.txt); shift ;;
    --minutes|--repeat|--work|--older-programs|--storm|--stop-on) passed+=("$1" "$2"); shift 2 ;;
    --keep|--quiet|--plain|--calm) passed+=("$1"); shift ;;
    *) sed -n '5,19p' "$0" >&2; exit 2 ;;
  esac
done
if [ ${#builds[@]} = 0 ]; then
  builds=("--programs build/bin")
  [ -d build-win/bin ] && builds+=("--windows-programs build-win/bin")
fi
status=0
for build in "${builds[@]}"; do
  echo "== scenarios: $build"
  # shellcheck disable=SC2086
  python3 tests/scenario/scenario.py $build "${seeds[@]}" "${passed[@]}" || status=1
done
exit $status
