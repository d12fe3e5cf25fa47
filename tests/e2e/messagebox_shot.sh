#!/bin/bash
# Screenshot of a real message box of the Windows build under wine.
#
#   messagebox_shot.sh --build-dir BUILD_WIN --output FILE.png [--program VDovra]
#                      [--timeout SECONDS] [--hidden-station]
#
# Lays out a temporary installation without the module library and with
# [Common] FromExec=1, so that the program shows message 12001 (detail 22).
# Runs it under a virtual X server of its own (xvfb-run -a), waits for the
# box (window name = the build's title), takes a screenshot of the whole
# screen into FILE.png, closes the box with Return and checks that the
# program exits -2001.
#
# With --hidden-station the program runs on a window station of its own,
# which nobody sees (as a service or a task run whether the user is logged
# on or not does): it must show no box and end by itself with -2001, with no
# key pressed; no screenshot is taken.
#
# The runs use a wine prefix of their own, kept beside FILE.png in
# wine-shot/ (made once, some seconds): the desktop process of a prefix is
# bound to the display it was started with, so a prefix that other runs use
# without a display could not show the box.
#
# Every wait is bounded: the whole script ends within --timeout (default 60)
# twice over, plus up to 300 seconds for making the prefix.
#
# Exit status: 0 success (the path of the screenshot is printed), 1 failure,
# a missing tool (xvfb-run, xdotool, import, wine) or Windows build included.
set -u

script_dir=$(cd "$(dirname "$0")" && pwd)
wrapper="$script_dir/../wine/run-under-wine.sh"
build_dir=""
output=""
program="VDovra"
timeout_seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --output) output="$2"; shift 2 ;;
    --program) program="$2"; shift 2 ;;
    --timeout) timeout_seconds="$2"; shift 2 ;;
    --inside-display) inside=1; shift ;;
    --hidden-station) hidden_station=1; shift ;;
    *) echo "messagebox_shot: unknown argument $1" >&2; exit 1 ;;
  esac
done
if [ -z "$build_dir" ] || [ -z "$output" ]; then
  echo "usage: $0 --build-dir BUILD_WIN --output FILE.png [--program NAME] [--timeout SECONDS]" >&2
  exit 1
fi

case "$program" in
  VNimboKV) title="Velloda NimboKelvo" ;;
  VDovra) title="Velloda Dovra" ;;
  VTarsi) title="Velloda Tarsi" ;;
  VUlmet) title="Velloda Ulmet" ;;
  VNimbo) title="test!Velloda Nimbo" ;;
  *) echo "messagebox_shot: unknown program $program" >&2; exit 1 ;;
esac

# First pass: check the tools, then run the second pass under a virtual X
# server of its own.
if [ -z "${inside:-}" ]; then
  for tool in xvfb-run xdotool import identify wine timeout; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "messagebox_shot: $tool is missing" >&2
      exit 1
    fi
  done
  if [ ! -f "$build_dir/bin/$program.exe" ]; then
    echo "messagebox_shot: no $build_dir/bin/$program.exe" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$output")" || exit 1
  output="$(cd "$(dirname "$output")" && pwd)/$(basename "$output")"
  # A build folder of its own for the wrapper (prefix, locale, exit files),
  # with the programs of the real one.
  shot_build="$(dirname "$output")/wine-shot"
  mkdir -p "$shot_build/bin" || exit 1
  ln -sf "$(cd "$build_dir/bin" && pwd)/$program.exe" "$shot_build/bin/$program.exe" || exit 1
  if [ -f "$build_dir/bin/winrun.exe" ]; then
    ln -sf "$(cd "$build_dir/bin" && pwd)/winrun.exe" "$shot_build/bin/winrun.exe" || exit 1
  fi
  timeout -k 5 $((300 + timeout_seconds * 2)) \
    xvfb-run -a -s "-screen 0 800x600x24" \
    "$0" --inside-display --build-dir "$shot_build" --output "$output" --program "$program" \
    --timeout "$timeout_seconds" ${hidden_station:+--hidden-station}
  exit $?
fi

# Second pass, with DISPLAY set by xvfb-run. The prefix is prepared here so
# that its desktop process uses this display.
"$wrapper" --build-dir "$build_dir" --prepare || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/messagebox-shot.XXXXXX") || exit 1
launcher_pid=""
cleanup() {
  if [ -n "$launcher_pid" ] && kill -0 "$launcher_pid" 2>/dev/null; then
    kill -- -"$launcher_pid" 2>/dev/null
    wait "$launcher_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP

windows_path() {
  local full
  full=$(realpath -m -- "$1")
  printf 'Z:%s' "${full//\//\\}"
}

mkdir -p "$work/inst" "$work/data/private" "$work/data/system" "$work/logs"
printf '[Common]\r\nFromExec=1\r\n' >"$work/data/system/VellodaV12.ini"
export VELLODA_V12="$(windows_path "$work/inst");$(windows_path "$work/data");$(windows_path "$work/logs")"
export WINRUN_COMMAND_LINE="x"

# The program alone on a station nobody sees: nothing to close, it ends by itself.
if [ -n "${hidden_station:-}" ]; then
  export WINRUN_WINDOW_STATION=vl-hidden-station
  setsid "$wrapper" --build-dir "$build_dir" --timeout "$timeout_seconds" --print-exit -- \
    "$build_dir/bin/$program.exe" >"$work/launcher.out" 2>"$work/launcher.err"
  code=$(sed -n 's/^exit=//p' "$work/launcher.out" | tail -n 1)
  if [ -n "$(xdotool search --name "^${title}\$" 2>/dev/null)" ]; then
    echo "messagebox_shot: a window named \"$title\" was shown" >&2
    exit 1
  fi
  if [ "$code" != "-2001" ]; then
    echo "messagebox_shot: exit code ${code:-none}, expected -2001 (timeout: the box waited)" >&2
    cat "$work/launcher.err" >&2
    exit 1
  fi
  echo "no box, exit code $code"
  exit 0
fi

# Its own process group, so that cleanup ends the wrapper, wine and the program.
setsid "$wrapper" --build-dir "$build_dir" --timeout "$timeout_seconds" --print-exit -- \
  "$build_dir/bin/$program.exe" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!

# Looked for again and again rather than with --sync: a search fails outright
# (BadWindow) when a window of wine's goes while the search walks the tree.
window=""
deadline=$((SECONDS + timeout_seconds))
while [ -z "$window" ] && [ $SECONDS -lt $deadline ]; do
  window=$(xdotool search --name "^${title}\$" 2>/dev/null | head -n 1)
  [ -n "$window" ] || sleep 0.5
done
if [ -z "$window" ]; then
  echo "messagebox_shot: no window named \"$title\" within $timeout_seconds s" >&2
  cat "$work/launcher.out" "$work/launcher.err" >&2
  exit 1
fi
# The box is mapped before wine has painted it: give it a moment.
sleep 1
if ! import -window root "$output"; then
  echo "messagebox_shot: screenshot failed" >&2
  exit 1
fi
# An empty screen has one colour; the painted box brings many.
colours=$(identify -format '%k' "$output" 2>/dev/null)
if [ "${colours:-0}" -lt 3 ]; then
  echo "messagebox_shot: the screenshot shows no box ($colours colours)" >&2
  exit 1
fi

# No window manager here: give the box the focus, then press its OK button.
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key Return
for _ in $(seq 1 $((timeout_seconds * 10))); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$launcher_pid" 2>/dev/null; then
  echo "messagebox_shot: the box did not close on Return" >&2
  exit 1
fi
wait "$launcher_pid"
launcher_pid=""
code=$(sed -n 's/^exit=//p' "$work/launcher.out" | tail -n 1)
if [ "$code" != "-2001" ]; then
  echo "messagebox_shot: exit code ${code:-none}, expected -2001" >&2
  exit 1
fi
echo "screenshot: $output"
exit 0
