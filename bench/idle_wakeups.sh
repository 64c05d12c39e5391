#!/usr/bin/env bash
# How often the idle program wakes: counts the system calls of the real
# program for a while with strace -c -f, once in "Stop checking" and once in
# the continuous mode (chosen through Message > Get Continues on a virtual X
# display, as a user would). A poll call that returns is one wake-up.
#
# The last run is the program as a start at login runs it (--continuous
# --hidden) with a tray, logind and NetworkManager of the tests' own on
# private buses (build/bench/idle_services), so the tray icon and the D-Bus
# watches are counted too.
#
#   bench/idle_wakeups.sh [quillmere binary] [seconds]     (needs strace, xvfb-run, xdotool)
set -euo pipefail
exe=$(realpath "${1:-build/src/quillmere}")
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
services=$(dirname "$exe")/../bench/idle_services

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$exe" "$seconds"
fi

work=$(mktemp -d)
trap 'kill "$app" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
cp "$exe" "$work/quillmere"
# Port 110 of loopback is closed: should a quarter hour fall inside the run, the check fails at once.
printf '127.0.0.1\r\nuser\r\nsecret\r\n' >"$work/account.dat"

count() { # mode platform
  local platform=$2
  if [[ $1 == background ]]; then
    XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM="$platform" \
      "$work/quillmere" --continuous --hidden 2>/dev/null &
  else
    env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM="$platform" \
      "$work/quillmere" 2>/dev/null &
  fi
  app=$!
  # Past the start: the tray waits up to 10 s for a panel before it settles.
  sleep 12
  if [[ $1 == continuous ]]; then
    local win
    win=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app" --name '^Quillmere \(DEMO\)$' | head -1)
    xdotool windowfocus --sync "$win" key alt+m c
    local box
    box=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app" --name '^Quillmere$' | head -1)
    xdotool windowfocus --sync "$box" key Return
    sleep 2
  fi
  timeout -s INT "$seconds" strace -c -f -p "$app" -o "$work/strace.txt" 2>/dev/null || true
  local polls total
  polls=$(awk '$NF ~ /^(poll|ppoll|epoll_wait|select|pselect6)$/ {n += $4} END {print n + 0}' "$work/strace.txt")
  total=$(awk '$NF == "total" {print $4}' "$work/strace.txt")
  printf '%-11s %-9s %8s s %12s %14s   %s\n' "$1" "$platform" "$seconds" "${polls}" "${total:-0}" \
    "$(awk '$4 ~ /^[0-9]+$/ && $NF != "total" {printf "%s %s, ", $NF, $4}' "$work/strace.txt")"
  kill "$app"
  wait "$app" 2>/dev/null || true
}

if [[ ${QUILLMERE_IDLE_INNER:-} == 1 ]]; then
  "$services" >"$work/services.txt" 2>&1 &
  helper=$!
  trap 'kill "$app" "$helper" 2>/dev/null || true; rm -rf "$work"' EXIT
  for _ in $(seq 100); do grep -q ready "$work/services.txt" && break; sleep 0.1; done
  grep -q ready "$work/services.txt" || { cat "$work/services.txt" >&2; exit 1; }
  # Its start's check (and any quarter hour's) goes to the helper's mailbox.
  printf '127.0.0.1:%s\r\nuser\r\nsecret\r\n' "$(awk '/ready/ {print $2}' "$work/services.txt")" \
    >"$work/account.dat"
  count background xcb
  exit 0
fi

printf '%-11s %-9s %10s %12s %14s   %s\n' mode platform time wake-ups "system calls" "by name"
count stopped offscreen
count stopped xcb
count continuous xcb
if [[ -x $services ]]; then
  QUILLMERE_IDLE_INNER=1 "$here/../tests/support/with-system-bus.sh" \
    dbus-run-session --config-file="$here/../tests/support/session-bus.conf" -- "$0" "$exe" "$seconds"
else
  echo "background: $services is not built (it comes with the tests)" >&2
fi
