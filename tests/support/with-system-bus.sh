#!/bin/sh
# Runs the given command with a private bus of its own as the system bus
# (DBUS_SYSTEM_BUS_ADDRESS), so a test's stand-ins for logind and
# NetworkManager are the only ones it meets; the bus ends with the command.
set -eu
[ "$#" -ge 1 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }
folder=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$folder"' EXIT
dbus-daemon --config-file="$(dirname "$0")/system-bus.conf" --nofork --print-address=3 \
    --print-pid=4 3>"$folder/address" 4>"$folder/pid" &
pid=$!
while [ ! -s "$folder/address" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "$0: dbus-daemon did not start" >&2; exit 1; }
    sleep 0.05
done
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$folder/address")
QUILLMERE_PRIVATE_SYSTEM_BUS=1
export DBUS_SYSTEM_BUS_ADDRESS QUILLMERE_PRIVATE_SYSTEM_BUS
status=0
"$@" || status=$?
exit "$status"
