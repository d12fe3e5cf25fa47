# Sourced by the scripts that take the two build folders, with their
# arguments: sets native and windows from --native-build DIR and
# --windows-build DIR (build and build-win when not given).
native=build
windows=build-win
while [ $# -gt 0 ]; do
  case "$1" in
    --native-build) native=$2; shift 2 ;;
    --windows-build) windows=$2; shift 2 ;;
    *) echo "usage: $0 [--native-build DIR] [--windows-build DIR]" >&2; exit 2 ;;
  esac
done
