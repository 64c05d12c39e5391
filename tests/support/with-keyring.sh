#!/bin/sh
# Runs the given command inside its own D-Bus session with a private, unlocked
# gnome-keyring, so tests use a real secret store without touching the user's.
set -eu
[ "$#" -ge 1 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

base=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-keyring.XXXXXX")
trap 'rm -rf "$base"' EXIT INT TERM
mkdir -p "$base/home" "$base/runtime" "$base/config" "$base/data"
chmod 700 "$base" "$base/home" "$base/runtime"

HOME="$base/home"
XDG_RUNTIME_DIR="$base/runtime"
XDG_CONFIG_HOME="$base/config"
XDG_DATA_HOME="$base/data"
export HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME
# Nothing may reach the caller's own keyring or agent. DISPLAY is kept, so the
# wrapper also works under xvfb-run; the keyring is unlocked below, so it
# never needs to prompt.
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK || true

status=0
dbus-run-session -- sh -c '
    set -eu
    # The daemon forks and prints its variables; the unlock password comes on stdin.
    eval "$(printf "%s" quillmere-test | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    exec "$@"
' with-keyring "$@" || status=$?
exit "$status"
