#!/usr/bin/env bash
# Soak test of the native programs: many launcher runs of all five builds at
# once, in parallel streams, against one shared output folder with records on
# and rotation by size on every run (threshold 0 MiB by default, nothing
# pruned). Two streams run in error-only mode (parked start records, per-job
# files); a few runs carry an invalid JobId; about one run in a hundred is
# killed with SIGKILL while its module sleeps.
#
# Afterwards it checks:
# - every record of every run that was not killed is found exactly once
#   across the logs, the rotated logs and the LogWriteError files, with the
#   run's JobId, program code and number (a LogWriteError substitute 1283 or
#   1284 is accepted in place of a record and counted);
# - a killed run left at most its start record;
# - every line of every file is a whole record in UTF-16LE with CR LF, and
#   each non-empty file has exactly one byte-order mark, at its start;
# - the output folder holds only logs, rotated logs, LogWriteError files and
#   the per-job files of killed error-only runs, and an empty "rotation.lock"
#   (left by a run killed during its rotation until the next rotation that is
#   due); nothing appeared in the runs' current folder;
# - exit codes are the module's results (low 8 bits);
# - after the soak, one run of each build succeeds at once and its records
#   reach the log (nothing blocks later runs).
#
# With --full-disk (as root) the output folder is a small file system of its
# own, and a filler process takes all of its free space and frees it again at
# random moments while the runs go on: writes fail part way, and every record
# must still be found exactly once (in the log, a rotated log or a
# LogWriteError file, the private folder's included), never torn.
#
# Usage: scripts/soak.sh [--runs N] [--streams S] [--short] [--build DIR]
#                        [--size-mib M] [--pad CHARS] [--max-seconds T] [--keep]
#                        [--full-disk]
#   --runs N        runs in all (default 2000); --short: 300 runs
#   --streams S     parallel streams (default 8)
#   --build DIR     native build folder with bin/ and bin/modules/ (default build)
#   --size-mib M    rotation threshold in MiB (0 to 99; default 0: rotate every run)
#   --pad CHARS     padding of each command line (default 200)
#   --max-seconds T no stream starts a run after T seconds (default 900); fewer
#                   runs than asked for fail the soak
#   --keep          keep the work folder (it is always kept on failure)
#   --full-disk     output folder on an 8 MiB file system that a filler keeps
#                   filling up and freeing (needs root: mount)
#   --check-only DIR  only the checks, on a work folder kept earlier
# Needs bash, coreutils, grep, awk, iconv and timeout. Exit status 0 when
# every check passed.
set -uo pipefail

runs=2000
streams=8
build=build
size_mib=0
pad=200
max_seconds=900
keep=0
check_only=""
full_disk=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --streams) streams="$2"; shift 2 ;;
    --short) runs=300; shift ;;
    --build) build="$2"; shift 2 ;;
    --size-mib) size_mib="$2"; shift 2 ;;
    --pad) pad="$2"; shift 2 ;;
    --max-seconds) max_seconds="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --full-disk) full_disk=1; shift ;;
    --check-only) check_only="$2"; keep=1; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--streams S] [--short] [--build DIR] [--size-mib M] [--pad CHARS] [--max-seconds T] [--keep] [--full-disk] [--check-only DIR]" >&2
       exit 2 ;;
  esac
done
cd "$(dirname "$0")/.." || exit 2
programs=(VNimboKV VDovra VTarsi VUlmet VNimbo)
codes=(KV DV TR UM NB)
results=(1 1 0 1 -1500 259 2 1)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The work folder: inst/ (module libraries), data/ and dataE/ (the normal and
# the error-only setup file), logs/log (the shared output folder), cwd/ (the
# runs' current folder), runs/ (what each run did).
set_folders() {
  root=$1
  inst=$root/inst
  out=$root/logs/log
  cwd=$root/cwd
  normal_variable="$inst;$root/data;$root/logs"
  error_only_variable="$inst;$root/dataE;$root/logs"
}

# The setup file: UTF-16LE with a byte-order mark, CR LF line ends.
write_setup() {  # file, error-only text
  {
    printf '\xff\xfe'
    printf '%s\r\n' \
      "runtime.output.dir=$out" "runtime.output.errcodeonly=$2" \
      "runtime.rotate.active=1" "runtime.rotate.rule.sizeflg=1" "runtime.rotate.rule.size=$size_mib" \
      "runtime.rotate.times=0" "runtime.rotate.name.description=YYYYMMDD" \
      "runtime.dovra.active=1" "runtime.nimbo.active=1" "runtime.kelvo.active=1" \
      "runtime.tarsi.active=1" "runtime.ulmet.active=1" | iconv -f UTF-8 -t UTF-16LE
  } >"$1"
}

prepare() {
  bin=$(cd "$build/bin" 2>/dev/null && pwd) || { echo "soak: no $build/bin (build the native programs first)" >&2; exit 2; }
  for program in "${programs[@]}"; do
    [ -x "$bin/$program" ] && [ -f "$bin/modules/$program.dll" ] ||
      { echo "soak: $bin/$program or its module is missing" >&2; exit 2; }
  done
  [ "$streams" -ge 3 ] || { echo "soak: at least 3 streams (two of them run in error-only mode)" >&2; exit 2; }
  set_folders "$(mktemp -d "${TMPDIR:-/tmp}/vl-soak.XXXXXX")"
  if [ $full_disk = 1 ]; then
    mkdir -p "$root/logs"
    mount -t tmpfs -o size=8m tmpfs "$root/logs" || { echo "soak: --full-disk needs root (mount)" >&2; exit 2; }
  fi
  mkdir -p "$inst" "$root/data/private" "$root/data/system" "$root/dataE/private" "$root/dataE/system" \
    "$out" "$cwd" "$root/runs"
  for program in "${programs[@]}"; do cp "$bin/modules/$program.dll" "$inst/"; done
  write_setup "$root/data/private/logsetup_w.properties" 0
  write_setup "$root/dataE/private/logsetup_w.properties" 1
  padding=$(printf '%*s' "$pad" '' | tr ' ' x)
}

# One stream: its runs one after the other. Each line of runs/<s>.txt:
# id program-code mode result exit killed jobid (mode N normal, E error-only).
run_stream() {
  local s=$1 count=$2 deadline=$3 mode=N variable=$normal_variable n
  if [ "$s" -ge $((streams - 2)) ]; then mode=E; variable=$error_only_variable; fi
  for ((n = 1; n <= count; n++)); do
    [ "$(date +%s)" -lt "$deadline" ] || break
    local id="${s}x${n}" p=$(((s * 3 + n) % 5)) result=${results[$((n % ${#results[@]}))]}
    local jobid=$id option="-Lid$id" killed=0 rc
    # Invalid JobIds only in normal mode: error-only runs with the same
    # JobId "vlJobIdError" would share one per-job file.
    if [ $mode = N ] && [ $((n % 53)) = 7 ]; then
      option="-Lidbad-$id"  # "-" is outside A-Z, a-z, 0-9
      jobid=vlJobIdError
    fi
    if [ $((n % 97)) = 13 ]; then
      # Killed while the module sleeps; a run that ended first counts as normal.
      (cd "$cwd" && exec env VELLODA_V12="$variable" SAMPLE_MODULE_RESULT="$result" SAMPLE_MODULE_SLEEP_MS=3000 \
        "$bin/${programs[p]}" "$option" "run=$id" "pad=$padding") &
      local pid=$!
      sleep "0.$((2 + RANDOM % 5))"
      kill -KILL "$pid" 2>/dev/null
      { wait "$pid"; } 2>/dev/null
      rc=$?
      [ $rc = 137 ] && killed=1
    else
      (cd "$cwd" && exec timeout -s KILL 60 env VELLODA_V12="$variable" SAMPLE_MODULE_RESULT="$result" \
        "$bin/${programs[p]}" "$option" "run=$id" "pad=$padding")
      rc=$?
    fi
    echo "$id ${codes[p]} $mode $result $rc $killed $jobid" >>"$root/runs/$s.txt"
  done
}

# Takes every free block of the output folder's file system, holds it for a
# few milliseconds, frees it, and again, until told to stop.
filler() {
  local fills=0
  while [ ! -e "$root/stop-filler" ]; do
    cat /dev/zero >"$root/logs/filler" 2>/dev/null
    fills=$((fills + 1))
    sleep "0.0$((RANDOM % 9 + 1))"
    rm -f "$root/logs/filler"
    sleep "0.0$((RANDOM % 9 + 1))"
  done
  echo "soak: the filler filled the output folder's file system $fills times"
}

soak() {
  echo "soak: $runs runs in $streams streams, rotation threshold ${size_mib} MiB, folder $root"
  local start_ns deadline s elapsed_ms done_runs killed_runs filler_pid=""
  start_ns=$(date +%s%N)
  deadline=$(($(date +%s) + max_seconds))
  if [ $full_disk = 1 ]; then
    filler &
    filler_pid=$!
  fi
  local stream_pids=()
  for ((s = 0; s < streams; s++)); do
    run_stream "$s" $((runs / streams + (s < runs % streams ? 1 : 0))) "$deadline" &
    stream_pids+=($!)
  done
  wait "${stream_pids[@]}"
  if [ -n "$filler_pid" ]; then
    touch "$root/stop-filler"
    wait "$filler_pid"
    rm -f "$root/logs/filler"
  fi
  elapsed_ms=$((($(date +%s%N) - start_ns) / 1000000))
  done_runs=$(cat "$root"/runs/*.txt | wc -l)
  killed_runs=$(awk '$6 == 1' "$root"/runs/*.txt | wc -l)
  echo "soak: $done_runs runs ($killed_runs killed) in $((elapsed_ms / 1000)).$(printf '%03d' $((elapsed_ms % 1000))) s:" \
    "$(awk -v n="$done_runs" -v ms="$elapsed_ms" 'BEGIN { printf "%.1f", ms ? n * 1000 / ms : 0 }') runs per second"
  [ "$done_runs" -ge "$runs" ] || fail "the time limit stopped the soak after $done_runs of $runs runs"
}

# After the soak: one run of each build succeeds at once (records must reach
# the log: checked with the others below).
final_runs() {
  local p t0 rc took_ms
  for ((p = 0; p < 5; p++)); do
    t0=$(date +%s%N)
    (cd "$cwd" && exec timeout -s KILL 60 env VELLODA_V12="$normal_variable" "$bin/${programs[p]}" \
      "-Lidfinal$p" "run=final$p" "pad=$padding")
    rc=$?
    took_ms=$((($(date +%s%N) - t0) / 1000000))
    echo "final$p ${codes[p]} N 1 $rc 0 final$p" >>"$root/runs/final.txt"
    [ $took_ms -lt 2000 ] || fail "final run of ${programs[p]} took $took_ms ms (blocked?)"
  done
}

if [ -n "$check_only" ]; then
  set_folders "$(cd "$check_only" && pwd)"
else
  prepare
  soak
  final_runs
fi

# Every file a record can be in, decoded to UTF-8 with an end marker (glued
# to the last line when the file does not end with a line break), then
# checked line by line and reduced to "run jobid number class code
# file-kind file" lines in one pass.
rm -rf "$root/text"
mkdir -p "$root/text"
shopt -s nullglob
for file in "$out"/* "$root"/data/private/LogWriteError_* "$root"/dataE/private/LogWriteError_*; do
  name=${file##*/}
  [ "$name" = rotation.lock ] && continue
  case "$file" in "$out"/*) place=out ;; "$root"/data/*) place=private ;; *) place=privateE ;; esac
  { iconv -f UTF-16LE -t UTF-8 "$file" 2>/dev/null || printf '\n#not-UTF-16LE\n'; printf '#END\n'; } \
    >"$root/text/$place:$name"
done
d='[0-9]'
record_re="^$d$d$d$d/$d$d/$d$d,$d$d:$d$d:${d}${d}[.]$d$d$d,[A-Za-z0-9]+,(Information|Warning|Error|OtherError):(KV|DV|TR|UM|NB)-00-$d$d-$d$d$d$d,,,,,,-Lid[A-Za-z0-9-]+ run=($d+x$d+|final$d) pad=x*"$'\r'"\$"
awk -F, -v record_re="$record_re" -v bom=$'\xef\xbb\xbf' '
  function bad(text) { print "BAD " file ": " text; }
  FNR == 1 {
    file = FILENAME; sub(/.*\//, "", file)
    kind = file ~ /:LogWriteError_/ ? "W" : "L"
    if ($0 == "#END") next  # an empty file
    if (substr($0, 1, 3) != bom) bad("no byte-order mark at its start")
    else $0 = substr($0, 4)
  }
  $0 == "#END" { next }
  index($0, bom) { bad("a byte-order mark after its start") }
  $0 !~ record_re { bad("not a whole record: " substr($0, 1, 160)); next }
  {
    sub(/\r$/, "")
    split($4, coded, ":"); split(coded[2], parts, "-")
    run = $10; sub(/.* run=/, "", run); sub(/ .*/, "", run)
    # The class and category must agree with the number.
    number = parts[4] + 0; class = int(number / 1000)
    category = class == 0 ? int(number / 100) : class == 1 ? int((number - 1000) / 100) : int((number - 2000) / 100)
    name = class == 0 ? "Information" : class == 1 ? "Warning" : class == 2 ? "Error" : "OtherError"
    if (coded[1] != name || parts[3] + 0 != category) bad("class or category wrong: " $4)
    print run, $3, parts[4], coded[1], parts[1], kind, file
  }' "$root"/text/* >"$root/records.txt"
bad=$(grep -c '^BAD ' "$root/records.txt")
[ "$bad" = 0 ] || { fail "$bad lines are not whole records or files are malformed, e.g.:"; grep '^BAD ' "$root/records.txt" | head -n 5; }

# Expected against found, run by run.
awk '
  FNR == NR {
    id = $1; code[id] = $2; mode[id] = $3; result[id] = $4 + 0; rc[id] = $5; killed[id] = $6; jobid[id] = $7
    order[++runs] = id
    w = ""
    if ($6 == 1) w = ""
    else if ($7 == "vlJobIdError") w = "0101 2911"
    else if ($3 == "N") w = "0101 " ($4 >= 1 ? "0102" : sprintf("%04d", $4 < 0 ? -$4 : $4))
    else if ($4 <= -1000) w = "0101 " sprintf("%04d", -$4)
    expected[id] = w
    next
  }
  $1 == "BAD" { next }
  {
    id = $1
    if (!(id in code)) { print "FAIL: a record of an unknown run " id " in " $7; failed++; next }
    if ($2 != jobid[id] || $5 != code[id]) { print "FAIL: run " id " record with job " $2 " code " $5 " in " $7; failed++ }
    if ($6 == "W" && id ~ /^final/) { print "FAIL: final run " id " wrote into " $7; failed++ }
    if ($6 == "W" && ($3 == "1283" || $3 == "1284")) { substitutes[id]++; fallbacks++; next }
    if ($6 == "W") fallbacks++
    found[id] = found[id] " " $3
  }
  END {
    for (i = 1; i <= runs; i++) {
      id = order[i]
      n = split(expected[id], want, " ")
      m = split(found[id], got, " ")
      if (killed[id] == 1) {
        if (m + substitutes[id] > 1 || (m == 1 && got[1] != "0101")) { print "FAIL: killed run " id " left" found[id]; failed++ }
        continue
      }
      # Each expected number once; substitutes stand in for the missing ones.
      for (j = 1; j <= m; j++) {
        matched = 0
        for (k = 1; k <= n; k++) if (want[k] == got[j]) { want[k] = "-"; matched = 1; break }
        if (!matched) { print "FAIL: run " id " has an extra record " got[j] " (expected " expected[id] ", found" found[id] ")"; failed++ }
      }
      missing = 0
      for (k = 1; k <= n; k++) if (want[k] != "-") missing++
      # In error-only mode the parked start record may itself have gone to
      # the LogWriteError file (a full disk), as one more substitute.
      if (missing != substitutes[id] + 0 && !(mode[id] == "E" && missing + 1 == substitutes[id])) {
        print "FAIL: run " id " expected " expected[id] ", found" found[id] " and " substitutes[id] + 0 " substitutes"; failed++
      }
      r = result[id]; if (jobid[id] == "vlJobIdError") r = -2911
      code_rc = (r % 256 + 256) % 256
      if (rc[id] != code_rc && !substitutes[id]) { print "FAIL: run " id " exited " rc[id] ", expected " code_rc; failed++ }
    }
    printf "soak: %d runs checked, %d records found in LogWriteError files\n", runs, fallbacks
    exit (failed > 0)
  }' <(cat "$root"/runs/*.txt) "$root/records.txt" || failures=$((failures + 1))

# What the folders hold.
killed_error_only_jobs=" $(awk '$6 == 1 && $3 == "E" { printf "%s ", $7 }' "$root"/runs/*.txt)"
for file in "$out"/*; do
  name=${file##*/}
  case "$name" in
    dovra.log | kelvo.log | nimbo.log | tarsi.log | ulmet.log) ;;
    dovra_*.log | kelvo_*.log | nimbo_*.log | tarsi_*.log | ulmet_*.log)
      [[ "$name" =~ ^[a-z]+_[0-9]{8}(_[0-9]+)?\.log$ ]] || fail "unexpected rotated name $name" ;;
    LogWriteError_*.log) ;;
    rotation.lock) [ -s "$file" ] && fail "rotation.lock holds bytes" ;;
    *) [[ "$killed_error_only_jobs" == *" $name "* ]] || fail "unexpected file $name in the output folder" ;;
  esac
done
[ -z "$(ls -A "$cwd")" ] || fail "files appeared in the runs' current folder: $(ls -A "$cwd" | head -n 3)"
all_files=("$out"/*)
rotated_files=("$out"/*_[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]*.log)
echo "soak: ${#all_files[@]} files in the output folder, ${#rotated_files[@]} of them rotated logs"

# The small file system goes; on failure its files are kept beside it.
if [ $full_disk = 1 ] && [ -z "$check_only" ]; then
  [ $failures = 0 ] && [ $keep = 0 ] || cp -a "$root/logs" "$root/logs-kept"
  umount "$root/logs"
fi
if [ $failures = 0 ]; then
  echo "soak: passed"
  if [ $keep = 1 ]; then echo "soak: kept $root"; else rm -rf "$root"; fi
  exit 0
fi
echo "soak: $failures checks failed; folder kept: $root"
exit 1
