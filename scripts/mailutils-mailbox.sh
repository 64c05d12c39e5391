#!/bin/bash
# A private GNU Mailutils pop3d on 127.0.0.1 for one test mailbox.
#
#   mailutils-mailbox.sh start DIR PORT USER PASS SOURCE
#   mailutils-mailbox.sh stop DIR
#
# The login is USER@quillmere.test (Mailutils' virtual domains keep the user
# out of the system's own accounts). SOURCE is a folder of message files (in
# natural name order: 1.eml, 2.eml, 10.eml) or "-" for an empty mailbox; they
# are stored in one mbox with LF line ends, which pop3d serves with CR LF. No
# body line may begin with "From " (mbox would quote it).
#
# pop3d is not installed (its package would start a second system POP3
# service beside Dovecot's): scripts/install-deps.sh unpacks Debian's
# mailutils-pop3d into MAILUTILS_POP3D (default
# /var/cache/quillmere/mailutils-pop3d); nothing is fetched here. The
# libraries it needs are in scripts/packages.txt.
# Needs root: pop3d serves the mailbox as the user nobody.
#
# start returns once a login has been answered and the mailbox opened once:
# Mailutils rewrites the mbox with its own headers at the first close, so
# every later session sees the same messages. stop only signals the pop3d
# whose pid file lies in DIR.

set -u
export LC_ALL=C
# shellcheck source=scripts/private-server.sh
. "$(dirname "$0")/private-server.sh"

die() {
    echo "mailutils-mailbox: $*" >&2
    exit 1
}

usage() {
    echo "usage: $0 start DIR PORT USER PASS SOURCE" >&2
    echo "       $0 stop DIR" >&2
    exit 2
}

DOMAIN=quillmere.test

# The pop3d that install-deps.sh unpacked.
pop3d_binary() {
    local binary=$1/root/usr/sbin/pop3d
    if [ ! -x "$binary" ]; then
        echo "no pop3d in $1: run scripts/install-deps.sh" >&2
        return 1
    fi
    if ldd "$binary" | grep -q 'not found'; then
        echo "pop3d lacks libraries (install scripts/packages.txt):" >&2
        ldd "$binary" | grep 'not found' >&2
        return 1
    fi
    echo "$binary"
}

running_pid() {
    pid_from_file "$1/pop3d.pid" "$1/pop3d.conf"
}

# One session: the lines given, each answered; prints what the server said.
session() {
    local port=$1
    shift
    python3 - "$port" "$@" <<'EOF'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
f = s.makefile("rb")
out = [f.readline()]
for line in sys.argv[2:]:
    s.sendall(line.encode() + b"\r\n")
    out.append(f.readline())
sys.stdout.write(b"".join(out).decode(errors="replace"))
EOF
}

start() {
    [ "$#" -eq 5 ] || usage
    local dir=$1 port=$2 user=$3 pass=$4 source=$5
    [ "$(id -u)" -eq 0 ] || die "needs root: pop3d serves the mailbox as nobody"
    mkdir -p "$dir" || die "cannot create $dir"
    dir=$(cd "$dir" && pwd)
    local binary
    binary=$(pop3d_binary "${MAILUTILS_POP3D:-/var/cache/quillmere/mailutils-pop3d}") || die "no pop3d"
    local uid gid
    uid=$(id -u nobody) && gid=$(id -g nobody) || die "no user nobody"

    mkdir -p "$dir/domains" "$dir/home" || die "cannot create folders in $dir"
    local hash
    hash=$(openssl passwd -6 -- "$pass") || die "openssl passwd failed"
    printf '%s:%s:%s:%s::%s:/bin/sh\n' "$user" "$hash" "$uid" "$gid" "$dir/home" >"$dir/domains/$DOMAIN"
    : >"$dir/home/INBOX"
    if [ "$source" != - ]; then
        local file
        while IFS= read -r file; do
            {
                echo "From sender@$DOMAIN Mon Dec 21 10:00:00 2026"
                tr -d '\r' <"$file"
                echo
            } >>"$dir/home/INBOX"
        done < <(message_files "$source")
    fi
    chown -R "$uid:$gid" "$dir/home" && chmod 0600 "$dir/home/INBOX" || die "cannot give the mailbox to nobody"

    cat >"$dir/pop3d.conf" <<EOF
mode daemon;
foreground yes;
pidfile "$dir/pop3d.pid";
server 127.0.0.1:$port { };
auth { authorization virtdomain; authentication generic; };
virtdomain { passwd-dir "$dir/domains"; };
logging { syslog no; };
EOF
    "$binary" --config-file="$dir/pop3d.conf" </dev/null >>"$dir/pop3d.log" 2>&1 &
    local answer
    for _ in $(seq 100); do
        answer=$(session "$port" "USER $user@$DOMAIN" "PASS $pass" QUIT 2>/dev/null) && break
        if ! kill -0 $! 2>/dev/null; then
            cat "$dir/pop3d.log" >&2
            die "pop3d ended at start"
        fi
        sleep 0.1
    done
    case $answer in
        *"+OK opened mailbox"*) ;;
        *)
            stop "$dir"
            die "pop3d did not log in: $answer $(cat "$dir/pop3d.log")"
            ;;
    esac
}

stop() {
    [ "$#" -eq 1 ] || usage
    local dir=$1 pid
    pid=$(running_pid "$dir") || return 0
    kill -TERM "$pid"
    for _ in $(seq 100); do
        alive "$pid" || return 0
        sleep 0.05
    done
    kill -KILL "$pid"
}

case ${1:-} in
    start) shift; start "$@" ;;
    stop) shift; stop "$@" ;;
    *) usage ;;
esac
