#!/usr/bin/env bash
# Runs a test on a virtual X display of its own, for tests that drive real
# windows of the program from outside. Xvfb picks a free display number
# itself (-displayfd): tests run side by side, from this checkout or another,
# never share a display or fight over one (xvfb-run -a can hand two runs the
# same number, and one then talks to the other's server). The display takes
# only clients with the cookie of this run. -noreset: by default the server
# resets when its last client goes, and a program started at that moment (a
# test's next copy) is refused the connection.
set -euo pipefail
[ "$#" -ge 1 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }
dir=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
export XAUTHORITY="$dir/Xauthority"
: >"$XAUTHORITY"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server reads every cookie of the file, whatever its display number.
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
xvfb=$!
# The number comes once the server listens; nothing (end of file) if it failed.
if ! read -r -t 120 number <"$dir/display" || [ -z "$number" ]; then
    echo "$0: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
export DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
