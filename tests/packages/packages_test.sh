#!/usr/bin/env bash
# Checks the release packages that scripts/package.sh made, as users get them.
#   Debian package: its files, its fields, lintian (an error or a warning
#     fails, and so does an informational tag that names hardening or an
#     unneeded section: the programs are built hardened), apt-get install,
#     the demo against the installed programs, apt-get purge, and no file of
#     the package left on the machine.
#   Windows ZIP: its files; unpacked into a fresh folder, VDovra.exe runs from
#     there under wine against the sample module and the example settings:
#     the full 32-bit exit code through the runner, and the runtime log.
#   The operator's tool in both: its version, its self-check with the packaged
#     sample module, and (installed) the demo's jobs.
# Installs the Debian package for the length of the test only; needs root or
# sudo, and refuses to run when the package is already installed.
#   tests/packages/packages_test.sh [--native-build DIR] [--windows-build DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/build-dirs.sh "$@"

package=velloda-launcher
launchers=(VNimboKV VDovra VTarsi VUlmet VNimbo)
programs=("${launchers[@]}" vlogtool)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$native/CPackConfig.cmake")
deb=$native/${package}_${version}_$(dpkg --print-architecture).deb
zip=$windows/$package-$version-win64.zip
work=$(mktemp -d)
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Compares a list of files with the expected one, both one path a line.
same_files() {
  local what=$1 expected=$2 actual=$3
  if ! diff <(sort "$expected") <(sort "$actual") >"$work/diff"; then
    fail "$what: the files differ from the expected ones (< expected, > packaged):"
    cat "$work/diff" >&2
  fi
}

sudo=()
if [ "$(id -u)" != 0 ]; then sudo=(sudo); fi
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; }
apt() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"
}

cleanup() {
  if [ "${we_installed:-0}" = 1 ] && installed; then apt purge "$package" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "-- $deb"
[ -f "$deb" ] || { echo "FAIL: $deb is missing: run scripts/package.sh" >&2; exit 1; }

# What the package holds: the programs and their manual pages, the
# documentation and the examples; no configuration file.
doc=/usr/share/doc/$package
{
  for program in "${programs[@]}"; do
    echo "/usr/bin/$program"
    echo "/usr/share/man/man1/$program.1.gz"
  done
  printf '%s\n' "$doc/README.md" "$doc/changelog.gz" "$doc/copyright"
  printf '%s\n' /usr/lib/$package/selftest/VDovra.dll /usr/lib/$package/selftest/SelftestDependency.dll
  for file in docs/* examples/*; do echo "$doc/$file"; done
} >"$work/deb-expected"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' >"$work/deb-files"
same_files "$deb" "$work/deb-expected" "$work/deb-files"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ "$depends" == *"libc6 (>="* ]] || fail "Depends does not name the C library the programs need"

echo "-- lintian"
lintian_status=0
lintian --fail-on error,warning --info "$deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
cat "$work/lintian.txt"
[ "$lintian_status" = 0 ] || fail "lintian reports an error or a warning"
# Informational tags fail too where they name hardening (fortified calls,
# RELRO, bind-now, PIE) or a section such as .comment left in a program.
if grep -E '^I: [^ ]+: (hardening-[a-z-]+|binary-has-unneeded-section)' "$work/lintian.txt" >"$work/lintian-hardening.txt"; then
  fail "lintian reports programs that are not hardened:"
  cat "$work/lintian-hardening.txt" >&2
fi

echo "-- apt-get install, demo, purge"
if installed; then
  echo "FAIL: $package is installed already; remove it first (apt-get purge $package)" >&2
  exit 1
fi
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' >"$work/deb-paths"
# Which of the package's paths (files and folders) the machine has before it.
while read -r path; do [ ! -e "$path" ] || echo "$path"; done <"$work/deb-paths" >"$work/present-before"
we_installed=1
apt install "$(realpath "$deb")" >/dev/null
installed || fail "$package is not installed after apt-get install"
for program in "${programs[@]}"; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program on the PATH"
done

scripts/demo.sh --installed >"$work/demo.txt" 2>&1 || fail "the demo failed"
sed 's/^/  /' "$work/demo.txt"
# The demo's three runs, from /usr/bin, with the codes the README gives.
sed 's/^ *//' "$work/demo.txt" >"$work/demo-lines.txt"
while read -r expected; do
  grep -qxF -- "$expected" "$work/demo-lines.txt" || fail "the demo's output lacks the line: $expected"
done <<'LINES'
$ /usr/bin/VDovra -LidA17 /form:invoice /title:"March report" -API
exit code: 1
line=[-LidA17 /form:invoice /title:"March report"]
$ /usr/bin/VDovra -Lid_bad /form:invoice
exit code: 161
$ /usr/bin/VNimbo /form:invoice
exit code: 47
LINES
for expected in ',A17,Information:DV-00-01-0101,,,,,,-LidA17 /form:invoice /title:"March report"' \
                ',A17,Information:DV-00-01-0102,,,,,,-LidA17 /form:invoice /title:"March report"' \
                ',vlJobIdError,Error:DV-00-09-2911,,,,,,-Lid_bad /form:invoice'; do
  grep -qF -- "$expected" "$work/demo.txt" || fail "the demo's runtime log lacks: $expected"
done

# The operator's tool, installed: its version, and the demo's two jobs read
# back from the demo's installation (one failed: exit status 1).
[ "$(vlogtool --version)" = "vlogtool $version" ] || fail "vlogtool --version is not \"vlogtool $version\""
demo=$PWD/build/demo
status=0
VELLODA_V12="$demo/inst;$demo/data;$demo/logs" vlogtool jobs dovra >"$work/jobs.txt" || status=$?
sed 's/^/  /' "$work/jobs.txt"
[ "$status" = 1 ] || fail "vlogtool jobs exited $status, not 1 (one failed job)"
grep -qE '^A17 +DV .* ok ' "$work/jobs.txt" || fail "vlogtool jobs does not show job A17 as ok"
grep -qF 'jobs: 2, failed: 1, unfinished: 0' "$work/jobs.txt" || fail "vlogtool jobs does not count the demo's two jobs"

# The self-check, installed: the launchers of /usr/bin with the package's sample module.
vlogtool selftest >"$work/selftest.txt" 2>&1 || true
sed 's/^/  /' "$work/selftest.txt"
for check in "a module finds the DLL it imports beside it" "a run in a folder path of 300 characters" \
             "concurrent launchers on one log lose nothing"; do
  grep -q "^PASS  $check" "$work/selftest.txt" || fail "vlogtool selftest does not pass: $check"
done

apt purge "$package" >/dev/null
installed && fail "$package is still installed after apt-get purge"
while read -r path; do
  if [ -e "$path" ] && ! grep -qxF -- "$path" "$work/present-before"; then fail "left behind: $path"; fi
done <"$work/deb-paths"

echo "-- $zip"
[ -f "$zip" ] || { echo "FAIL: $zip is missing: run scripts/package.sh" >&2; exit 1; }
top=$package-$version-win64
{
  for program in "${programs[@]}"; do echo "$top/$program.exe"; done
  echo "$top/README.md"
  printf '%s\n' "$top/selftest/VDovra.dll" "$top/selftest/SelftestDependency.dll"
  for file in docs/* examples/*; do echo "$top/$file"; done
} >"$work/zip-expected"
unzip -Z1 "$zip" | grep -v '/$' >"$work/zip-files"
same_files "$zip" "$work/zip-expected" "$work/zip-files"

# Each launcher's version resource carries the version of the archive's name.
for program in "${launchers[@]}"; do
  unzip -p "$zip" "$top/$program.exe" | strings -el | grep -A1 -x ProductVersion | tail -n 1 >"$work/product-version"
  [ "$(cat "$work/product-version")" = "$version" ] ||
    fail "$program.exe: ProductVersion is \"$(cat "$work/product-version")\", not $version"
done

# The operator's tool from the archive under wine.
unpacked=$work/unpacked
unzip -q "$zip" -d "$unpacked"
tool_version=$(tests/wine/run-under-wine.sh --build-dir "$windows" --timeout 120 -- \
               "$unpacked/$top/vlogtool.exe" --version </dev/null | tr -d '\r') || true
[ "$tool_version" = "vlogtool $version" ] || fail "vlogtool.exe --version is \"$tool_version\", not \"vlogtool $version\""

# The self-check from the archive: its launchers with its sample module.
tests/wine/run-under-wine.sh --build-dir "$windows" --timeout 300 -- "$unpacked/$top/vlogtool.exe" selftest \
  </dev/null >"$work/selftest-win.txt" 2>&1 || true
tr -d '\r' <"$work/selftest-win.txt" | sed 's/^/  /' | tee "$work/selftest-win-lines.txt"
for check in "a module finds the DLL it imports beside it" "a run in a folder path of 300 characters" \
             "concurrent launchers on one log lose nothing"; do
  grep -q "^  PASS  $check" "$work/selftest-win-lines.txt" || fail "vlogtool.exe selftest does not pass: $check"
done

# A fresh folder: the unpacked archive, the sample module as the installed
# module library, the archive's examples as the settings and setup files.
mkdir -p "$work/inst" "$work/data/system" "$work/data/private" "$work/logs"
cp "$windows/bin/modules/VDovra.dll" "$work/inst/"
cp "$unpacked/$top/examples/VellodaV12.ini" "$work/data/system/"
cp "$unpacked/$top/examples/logsetup_w.properties" "$work/data/private/"
windows_path() { local full; full=$(realpath -m -- "$1"); printf 'Z:%s' "${full//\//\\}"; }
# A success above 255: its low 8 bits (120) are not the code.
result=305419896
VELLODA_V12="$(windows_path "$work/inst");$(windows_path "$work/data");$(windows_path "$work/logs")" \
SAMPLE_MODULE_RESULT=$result SAMPLE_MODULE_REPORT=$(windows_path "$work/report.txt") \
  tests/wine/run-under-wine.sh --build-dir "$windows" --timeout 120 --code-file "$work/code" \
  -- "$unpacked/$top/VDovra.exe" -LidA17 /form:invoice || true
code=$(cat "$work/code")
echo "VDovra.exe from the archive: exit code $code"
[ "$code" = "$result" ] || fail "VDovra.exe exited $code, not $result"
grep -qxF 'line=[-LidA17 /form:invoice]' "$work/report.txt" 2>/dev/null || fail "the sample module did not run"
log=$work/logs/log/dovra.log
if [ -f "$log" ]; then
  iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r' | sed 's/^/  /' | tee "$work/log.txt"
  for expected in ',A17,Information:DV-00-01-0101,,,,,,-LidA17 /form:invoice' \
                  ',A17,Information:DV-00-01-0102,,,,,,-LidA17 /form:invoice'; do
    grep -qF -- "$expected" "$work/log.txt" || fail "the runtime log lacks: $expected"
  done
else
  fail "no runtime log $log"
fi

if [ "$failures" != 0 ]; then
  echo "packages: $failures failure(s)" >&2
  exit 1
fi
echo "packages: all checks passed"
