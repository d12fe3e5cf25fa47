#!/bin/bash
# Runs a Windows program of the cross build under wine, with the build's own
# wine prefix, a Japanese locale (ANSI code page 932) and the full 32-bit exit
# code read through winrun.exe. It is the build's CMAKE_CROSSCOMPILING_EMULATOR,
# so `ctest` in the Windows build runs every test this way.
#
#   run-under-wine.sh --build-dir DIR [--timeout SECONDS] [--code-file FILE]
#                     [--print-exit] [--] PROGRAM [ARGUMENTS...]
#   run-under-wine.sh --build-dir DIR --prepare
#
# PROGRAM is a Linux path (turned into Z:\...) or a Windows path. ARGUMENTS
# reach the program as wine quotes them; for an exact command line set
# WINRUN_COMMAND_LINE instead (see winrun.c).
#
# Exit status: 0 exactly when the program's exit code is 0; otherwise its low
# 8 bits, or 1 when those are 0; 124 when --timeout elapsed; 127 when it could
# not start. The full signed code goes to FILE with --code-file, to standard
# output as a last line "exit=<code>" with --print-exit, and to standard error
# when the Linux status cannot carry it.
#
# Environment given to wine: WINEPREFIX=DIR/wineprefix, WINEDEBUG=-all (or
# the channels in RUN_UNDER_WINE_DEBUG, such as "+pid,+loaddll" for the
# loader's trace on standard error), LANG=LC_ALL=ja_JP.UTF-8 and LOCPATH=DIR/locale, where a ja_JP.UTF-8 locale
# is generated once: without it wine decodes non-ASCII Linux texts
# (environment, arguments) wrongly. --prepare makes the prefix and the locale
# and starts a lingering wineserver; the first preparation takes some seconds.
set -u

build_dir=""
timeout_seconds=""
code_file=""
print_exit=0
prepare_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --timeout) timeout_seconds="$2"; shift 2 ;;
    --code-file) code_file="$2"; shift 2 ;;
    --print-exit) print_exit=1; shift ;;
    --prepare) prepare_only=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ -z "$build_dir" ] || { [ $prepare_only = 0 ] && [ $# = 0 ]; }; then
  echo "usage: $0 --build-dir DIR [--timeout SECONDS] [--code-file FILE] [--print-exit] [--] PROGRAM [ARGS...]" >&2
  exit 127
fi
build_dir=$(cd "$build_dir" && pwd) || exit 127
script_dir=$(cd "$(dirname "$0")" && pwd)

export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG="${RUN_UNDER_WINE_DEBUG:--all}"
export LOCPATH="$build_dir/locale"

# A Linux path as wine shows it: Z: and backslashes.
windows_path() {
  case "$1" in
    *\\*|[A-Za-z]:*) printf '%s' "$1" ;;
    *) local full
       full=$(realpath -m -- "$1")
       printf 'Z:%s' "${full//\//\\}" ;;
  esac
}

run_wine() {
  env LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 wine "$@"
}

# The runner: the one the build made, else one compiled here once.
find_winrun() {
  if [ -f "$build_dir/bin/winrun.exe" ]; then
    winrun="$build_dir/bin/winrun.exe"
    return 0
  fi
  winrun="$build_dir/wine-tools/winrun.exe"
  [ -f "$winrun" ] && return 0
  mkdir -p "$build_dir/wine-tools"
  x86_64-w64-mingw32-gcc-posix -O2 -municode -static -o "$winrun.tmp" "$script_dir/winrun.c" &&
    mv "$winrun.tmp" "$winrun"
}

# Under one lock for all runs of this build: the locale, the prefix, and a
# wineserver that outlives single runs. Its services start here with their
# output closed, so that they do not hold a caller's output pipe open.
prepare() {
  exec 9>"$build_dir/wineprefix.lock"
  flock 9
  find_winrun || { echo "run-under-wine: cannot build winrun.exe" >&2; return 1; }
  if [ ! -f "$LOCPATH/ja_JP.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$LOCPATH"
    localedef -i ja_JP -f UTF-8 "$LOCPATH/ja_JP.UTF-8" >/dev/null 2>&1 ||
      echo "run-under-wine: no ja_JP.UTF-8 locale; non-ASCII texts will not reach wine intact" >&2
  fi
  # The lock's descriptor is closed for them: the server would keep it. The
  # first program in a new prefix fills it (some seconds).
  mkdir -p "$WINEPREFIX"
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    WINEDLLOVERRIDES="mscoree,mshtml=" run_wine "$winrun" --version </dev/null >/dev/null 2>&1 9>&-
  fi
  exec 9>&-
}

prepare || exit 127
[ $prepare_only = 1 ] && exit 0

program=$(windows_path "$1")
shift
runner_options=()
[ -n "$timeout_seconds" ] && runner_options+=("--timeout=$((timeout_seconds * 1000))")
result_file=$(mktemp "$build_dir/wine-exit.XXXXXX")
# A helper killed with this script's process group (a test that kills a run
# at a random moment) leaves a name empty: the runner would then run the
# program but could not write its code file, and the start would be tried
# again. The code file's name is made here without a helper.
if [ -z "$program" ] || [ -z "$result_file" ] || [ ! -f "$result_file" ]; then
  echo "run-under-wine: could not prepare the run" >&2
  [ -n "$code_file" ] && printf 'none\n' >"$code_file"
  exit 127
fi
runner_options+=("--code-file=Z:${result_file//\//\\}")

# Under load wine now and then fails to start the runner itself; the code
# file then stays empty (the runner writes "started" once the program runs),
# so that start is tried again without running the program twice. A wine
# killed on purpose (a test that kills a run at a random moment) is not
# started again: the kill may have come after the program ran but before
# its code file said so (as the runner starts it, or rewrites the file
# with the exit code).
for attempt in 1 2 3 4 5; do
  run_wine "$winrun" "${runner_options[@]}" -- "$program" "$@"
  wine_status=$?
  [ -s "$result_file" ] && break
  if [ $wine_status = 137 ]; then
    echo "run-under-wine: wine was killed (status 137) before the code file said the program ran" >&2
    break
  fi
  echo "run-under-wine: wine did not start the runner (status $wine_status, attempt $attempt)" >&2
  sleep 0.2
done
result=$(sed -n 's/^exit=//p' "$result_file")
[ -z "$result" ] && [ -s "$result_file" ] && echo "run-under-wine: the program started, but no exit code came back (status $wine_status)" >&2
rm -f "$result_file"

if [ -n "$code_file" ]; then printf '%s\n' "${result:-none}" >"$code_file"; fi
if [ $print_exit = 1 ]; then printf 'exit=%s\n' "${result:-none}"; fi
case "$result" in
  timeout) exit 124 ;;
  ''|*[!0-9-]*) exit 127 ;;
esac
status=$((result & 0xFF))
if [ "$result" != 0 ] && [ $status = 0 ]; then status=1; fi
if [ "$result" != "$status" ]; then echo "run-under-wine: exit code $result" >&2; fi
exit $status
