#!/bin/sh
# Runs a test inside a network namespace of its own: only a loopback
# interface, which also carries 10.200.0.1, an address that is not loopback.
# Nothing the test sends can leave the namespace.
set -eu
user=--map-root-user
[ "$(id -u)" -eq 0 ] && user=
# shellcheck disable=SC2016
exec unshare $user --net -- sh -c \
    'ip link set lo up && ip address add 10.200.0.1/32 dev lo && exec "$@"' sh "$@"
