#!/bin/sh
# Runs the given command on a private D-Bus session bus of its own that
# starts no services on demand, so a test sees exactly the services it
# starts itself and never reaches the desktop of the user running it.
set -eu
[ "$#" -ge 1 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }
QUILLMERE_PRIVATE_BUS=1
export QUILLMERE_PRIVATE_BUS
exec dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@"
