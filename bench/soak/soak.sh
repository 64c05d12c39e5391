#!/usr/bin/env bash
# The soak run: the real program through a simulated year (or --days N) on
# private session and system buses, its clock moved by libfaketime.
#
#   bench/soak/soak.sh [--build DIR] [--seed N] [--days N] [driver options...]
#
# DIR defaults to build; the driver is DIR/bench/soak_driver, the program
# DIR/src/quillmere. Options are the driver's (--help lists them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=build
if [[ ${1:-} == --build ]]; then
  build=$2
  shift 2
fi
build=$(realpath "$build")
faketime=
for candidate in /usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 \
  /usr/lib/*/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1; do
  if [[ -e $candidate ]]; then
    faketime=$candidate
    break
  fi
done
if [[ -z $faketime ]]; then
  echo "soak.sh: libfaketime is missing (apt-get install libfaketime)" >&2
  exit 2
fi
support="$here/../../tests/support"
exec "$support/with-system-bus.sh" "$support/with-session-bus.sh" \
  "$build/bench/soak_driver" --program "$build/src/quillmere" --faketime "$faketime" "$@"
