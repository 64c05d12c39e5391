#!/bin/bash
# A private Dovecot POP3 server on 127.0.0.1 for one or more test mailboxes.
#
#   dovecot-mailbox.sh start [--tls POP3S_PORT [--cert KIND]] [--auth AUTH [--oauth2-keys KEYDIR]] DIR PORT USER PASS MAILDIR_SOURCE [USER PASS MAILDIR_SOURCE]...
#   dovecot-mailbox.sh stop DIR
#   dovecot-mailbox.sh certificates DIR [KIND]
#
# certificates only makes DIR/ca.pem, DIR/server.pem and DIR/server.key (for
# a test's own TLS server), as --tls does for Dovecot.
# --tls makes a throwaway CA (DIR/tls/ca.pem) and a server certificate for
# IP:127.0.0.2 with the openssl tool, offers STLS on PORT and TLS from the
# first byte on POP3S_PORT, and refuses a plaintext login on a connection
# that is not encrypted; both listen on 127.0.0.1 and 127.0.0.2. Dovecot takes
# a client as secure when its address equals the server's, so only a client
# of 127.0.0.2 (whose source address is 127.0.0.1) proves that TLS is used.
# KIND is good (default), wrong-name (SAN DNS:wrong.example), ip-in-cn
# (127.0.0.1 only as the common name, SAN DNS:wrong.example), expired, or
# self-signed (not issued by DIR/tls/ca.pem).
# --auth picks the logins offered: password (default: USER/PASS and SASL
# PLAIN), oauth2 (SASL PLAIN OAUTHBEARER XOAUTH2 besides USER/PASS), oauth2-only
# (SASL OAUTHBEARER XOAUTH2; USER is still listed, as Microsoft's servers do,
# but every password is refused) or xoauth2-only (SASL XOAUTH2 alone, every
# password refused). Dovecot lists USER on every connection where
# it offers PLAIN, so a server of SASL PLAIN alone cannot be made with it.
# With oauth2 and oauth2-only, tokens are JWTs checked by Dovecot itself
# against the public keys under KEYDIR, laid out as Dovecot's dict keys
# shared/AZP/ALG/KID, i.e. KEYDIR/AZP/ALG/KID (the literal "default" where the
# token names no azp or kid), each a PEM public key; the token's "sub" claim
# is the login.
#
# DIR is created if needed and must be reachable by the user nobody (every
# parent folder searchable by others, e.g. a folder under /tmp). Each
# MAILDIR_SOURCE is a folder of message files (taken in natural name order:
# 1.eml, 2.eml, 10.eml; hidden files are left out), a Maildir (its new/ and cur/ files are taken), or "-"
# for an empty mailbox. Every message is stored with CR LF line ends and a
# final CR LF, which is exactly what a POP3 client gets back after unstuffing.
# Needs root: the mail processes run as nobody and Dovecot refuses root.
#
# start returns once a full login has been answered (the first connection
# after start can stall for seconds). stop only ever signals the Dovecot whose
# pid file lies in DIR and whose command line names DIR's config.

set -u
export LC_ALL=C
# shellcheck source=scripts/private-server.sh
. "$(dirname "$0")/private-server.sh"

die() {
    echo "dovecot-mailbox: $*" >&2
    exit 1
}

usage() {
    echo "usage: $0 start [--tls POP3S_PORT [--cert KIND]] DIR PORT USER PASS MAILDIR_SOURCE [USER PASS MAILDIR_SOURCE]..." >&2
    echo "       $0 stop DIR" >&2
    echo "       $0 certificates DIR [KIND]" >&2
    exit 2
}

DOVECOT=${DOVECOT:-$(command -v dovecot || echo /usr/sbin/dovecot)}

# Dovecot's master pid, if DIR's own Dovecot is running.
running_pid() {
    pid_from_file "$1/run/master.pid" "$1/dovecot.conf"
}

# Every folder from / down to $1 must be searchable by others, or the login
# and mail processes (dovenull, nobody) cannot reach their files.
check_reachable() {
    local path=$1 part=""
    local IFS=/
    for seg in $path; do
        [ -z "$seg" ] && continue
        part="$part/$seg"
        local mode
        mode=$(stat -c %A "$part") || return 1
        if [ "${mode:9:1}" != "x" ] && [ "${mode:9:1}" != "t" ]; then
            die "$part is not searchable by other users (mode $mode); the mail processes run as nobody. Use a folder under /tmp or chmod o+x it."
        fi
    done
}

# Copies one message as CR LF text ending with CR LF into new/, under a name
# whose time stamp fixes Dovecot's numbering order and whose S=/W= sizes spare
# Dovecot reading the file to answer STAT.
store_message() {
    local src=$1 newdir=$2 seq=$3 tmp size
    tmp="$newdir/../tmp/$seq.part"
    perl -0777 -pe 's/(?<!\r)\n/\r\n/g; $_ .= "\r\n" if length($_) && !/\r\n\z/' -- "$src" >"$tmp" ||
        die "cannot copy message $src"
    size=$(stat -c %s "$tmp")
    mv "$tmp" "$newdir/$((1000000000 + seq)).M${seq}P$$.quillmere,S=$size,W=$size"
}

fill_maildir() {
    local source=$1 maildir=$2 seq=0 f
    mkdir -p "$maildir/new" "$maildir/cur" "$maildir/tmp" || die "cannot create $maildir"
    [ "$source" = "-" ] && return 0
    [ -d "$source" ] || die "mailbox source $source is not a folder (give \"-\" for an empty mailbox)"
    local files=()
    if [ -d "$source/new" ] || [ -d "$source/cur" ]; then
        while IFS= read -r f; do files+=("$f"); done < <(message_files "$source/cur" "$source/new")
    else
        while IFS= read -r f; do files+=("$f"); done < <(message_files "$source")
    fi
    for f in "${files[@]}"; do
        seq=$((seq + 1))
        store_message "$f" "$maildir/new" "$seq"
    done
}

# Logs in once and asks STAT, so that auth and mail processes are up before
# the caller's first connection. Bash's /dev/tcp keeps this dependency-free.
# With oauth2-only and xoauth2-only the USER/PASS must be refused, which starts the auth
# process just as well.
warm_up() {
    local port=$1 user=$2 pass=$3 auth=$4 deadline line
    deadline=$((SECONDS + 15))
    while [ $SECONDS -lt $deadline ]; do
        if exec 3<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null; then
            if IFS= read -r -t 10 line <&3 && [[ $line == +OK* ]]; then
                printf 'USER %s\r\n' "$user" >&3
                IFS= read -r -t 10 line <&3
                printf 'PASS %s\r\n' "$pass" >&3
                IFS= read -r -t 10 line <&3
                if [[ $auth == *-only ]] && [[ $line == -ERR* ]]; then
                    printf 'QUIT\r\n' >&3
                    exec 3>&-
                    return 0
                elif [[ $line == +OK* ]] && [[ $auth != *-only ]]; then
                    printf 'STAT\r\n' >&3
                    IFS= read -r -t 10 line <&3
                    printf 'QUIT\r\n' >&3
                    IFS= read -r -t 10 line <&3
                    exec 3>&-
                    [[ $line == +OK* ]] && return 0
                else
                    exec 3>&-
                    die "warm-up login as $user was answered: $line"
                fi
            fi
            exec 3>&- 2>/dev/null
        fi
        sleep 0.1
    done
    return 1
}

# The CA and the server certificate in $1 (a folder), of kind $2.
make_certificates() {
    local tls=$1 kind=$2 san="subjectAltName=IP:127.0.0.2,IP:127.0.0.1" cn=127.0.0.2 days=2
    command -v openssl >/dev/null || die "openssl not found; install openssl"
    mkdir -p "$tls" || die "cannot create $tls"
    local ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
    openssl req -x509 "${ec[@]}" -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 \
        -subj "/CN=Quillmere test CA" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign >"$tls/openssl.log" 2>&1 || die "openssl: $(cat "$tls/openssl.log")"
    case $kind in
    good) ;;
    wrong-name)
        # Qt also matches the common name, so it must be wrong as well.
        san="subjectAltName=DNS:wrong.example"
        cn=wrong.example
        ;;
    ip-in-cn)
        san="subjectAltName=DNS:wrong.example"
        cn=127.0.0.1
        ;;
    expired) days=-1 ;;
    self-signed)
        openssl req -x509 "${ec[@]}" -keyout "$tls/server.key" -out "$tls/server.pem" -days 2 \
            -subj "/CN=127.0.0.2" -addext "$san" >>"$tls/openssl.log" 2>&1 || die "openssl: $(cat "$tls/openssl.log")"
        chmod 0600 "$tls/server.key" "$tls/ca.key"
        return 0
        ;;
    *) die "unknown certificate kind: $kind (good, wrong-name, ip-in-cn, expired, self-signed)" ;;
    esac
    printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$tls/server.ext"
    openssl req "${ec[@]}" -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=$cn" \
        >>"$tls/openssl.log" 2>&1 || die "openssl: $(cat "$tls/openssl.log")"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
        -days "$days" -extfile "$tls/server.ext" -out "$tls/server.pem" >>"$tls/openssl.log" 2>&1 ||
        die "openssl: $(cat "$tls/openssl.log")"
    chmod 0600 "$tls/server.key" "$tls/ca.key"
}

cmd_start() {
    local tls_port="" cert_kind=good auth=password oauth2_keys=""
    while [ $# -gt 0 ]; do
        case $1 in
        --tls)
            [ $# -ge 2 ] || usage
            tls_port=$2
            shift 2
            ;;
        --cert)
            [ $# -ge 2 ] || usage
            cert_kind=$2
            shift 2
            ;;
        --auth)
            [ $# -ge 2 ] || usage
            auth=$2
            shift 2
            ;;
        --oauth2-keys)
            [ $# -ge 2 ] || usage
            oauth2_keys=$2
            shift 2
            ;;
        *) break ;;
        esac
    done
    [ $# -ge 5 ] && [ $((($# - 2) % 3)) -eq 0 ] || usage
    local dir=$1 port=$2
    shift 2
    [ "$(id -u)" -eq 0 ] || die "must run as root (mail processes run as nobody)"
    [ -x "$DOVECOT" ] || die "dovecot not found; install dovecot-core and dovecot-pop3d"
    [ -e /usr/lib/dovecot/pop3 ] || [ -e /usr/libexec/dovecot/pop3 ] ||
        die "Dovecot's POP3 server is missing; install dovecot-pop3d"
    [[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || die "bad port: $port"
    if [ -n "$tls_port" ]; then
        [[ $tls_port =~ ^[0-9]+$ ]] && [ "$tls_port" -ge 1 ] && [ "$tls_port" -le 65535 ] &&
            [ "$tls_port" != "$port" ] || die "bad TLS port: $tls_port"
    fi
    id nobody >/dev/null 2>&1 && getent group nogroup >/dev/null || die "user nobody or group nogroup missing"

    case $auth in
    password) ;;
    oauth2 | oauth2-only | xoauth2-only)
        [ -d "$oauth2_keys" ] || die "--auth $auth needs --oauth2-keys KEYDIR (a folder of public keys)"
        oauth2_keys=$(cd "$oauth2_keys" && pwd -P) || die "cannot enter $oauth2_keys"
        ;;
    *) die "unknown --auth kind: $auth (password, oauth2, oauth2-only, xoauth2-only)" ;;
    esac
    mkdir -p "$dir" || die "cannot create $dir"
    dir=$(cd "$dir" && pwd -P) || die "cannot enter $dir"
    # Old contents are removed below: only ever in a folder this script made.
    if [ ! -e "$dir/.dovecot-mailbox" ] && ! grep -qs '^instance_name = quillmere-' "$dir/dovecot.conf" &&
        [ -n "$(ls -A "$dir")" ]; then
        die "$dir is not empty and was not made by this script; give a new or empty folder"
    fi
    if pid=$(running_pid "$dir"); then
        die "a Dovecot (pid $pid) already runs for $dir; stop it first"
    fi
    local p
    for p in $port $tls_port; do
        if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            die "port $p on 127.0.0.1 is already in use"
        fi
    done
    chmod 0755 "$dir"
    check_reachable "$dir"

    : >"$dir/.dovecot-mailbox"
    rm -rf "${dir:?}/run" "${dir:?}/state" "${dir:?}/home" "${dir:?}/tls" "${dir:?}/dovecot.log"
    mkdir -p "$dir/run" "$dir/state" "$dir/home" || die "cannot create folders in $dir"

    : >"$dir/passwd"
    while [ $# -gt 0 ]; do
        local user=$1 pass=$2 source=$3
        shift 3
        [[ $user =~ ^[A-Za-z0-9._@-]+$ ]] || die "bad user name: $user"
        [[ $pass != *:* && $pass != *$'\n'* && $pass != *$'\r'* ]] || die "a password may not hold ':' or a line end"
        printf '%s:{PLAIN}%s::::::\n' "$user" "$pass" >>"$dir/passwd"
        fill_maildir "$source" "$dir/home/$user/Maildir"
        [ -n "${first_user:-}" ] || {
            first_user=$user
            first_pass=$pass
        }
    done
    chown dovecot:dovecot "$dir/passwd" 2>/dev/null || true
    chmod 0640 "$dir/passwd"
    chown -R nobody:nogroup "$dir/home"
    chmod -R u+rwX,go-rwx "$dir/home"/*
    chmod 0755 "$dir/home"

    local listen="127.0.0.1" ssl_settings="ssl = no
disable_plaintext_auth = no" pop3s=
    if [ -n "$tls_port" ]; then
        make_certificates "$dir/tls" "$cert_kind"
        listen="127.0.0.1, 127.0.0.2"
        pop3s="service pop3-login {
  inet_listener pop3s {
    address = $listen
    port = $tls_port
    ssl = yes
  }
}"
        ssl_settings="ssl = required
ssl_cert = <$dir/tls/server.pem
ssl_key = <$dir/tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes"
    fi

    local mechanisms=plain passdbs="passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/passwd
}"
    case $auth in
    oauth2 | oauth2-only | xoauth2-only)
        # The auth process runs as root and reads the keys when asked.
        printf 'introspection_mode = local\nlocal_validation_key_dict = fs:posix:prefix=%s/\nusername_attribute = sub\n' \
            "$oauth2_keys" >"$dir/oauth2.conf.ext"
        mechanisms="oauthbearer xoauth2"
        [ "$auth" = xoauth2-only ] && mechanisms=xoauth2
        local oauth2_passdb="passdb {
  driver = oauth2
  mechanisms = $mechanisms
  args = $dir/oauth2.conf.ext
}"
        if [ "$auth" = oauth2 ]; then
            mechanisms="plain oauthbearer xoauth2"
            passdbs="$oauth2_passdb
passdb {
  driver = passwd-file
  mechanisms = plain
  args = scheme=PLAIN username_format=%u $dir/passwd
}"
        else
            passdbs=$oauth2_passdb
        fi
        ;;
    esac

    # Self-contained: nothing from /etc/dovecot is read.
    cat >"$dir/dovecot.conf" <<EOF
protocols = pop3
listen = $listen
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
info_log_path = $dir/dovecot.log
instance_name = quillmere-$(basename "$dir")
$ssl_settings
auth_mechanisms = $mechanisms
auth_failure_delay = 0
mail_location = maildir:~/Maildir
first_valid_uid = 1
$passdbs
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$dir/home/%u
}
# Repeated failed logins from one address would be slowed down for up to 15 s
# each, and every later login with them; tests fail logins on purpose.
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service pop3-login {
  inet_listener pop3 {
    address = $listen
    port = $port
  }
  inet_listener pop3s {
    port = 0
  }
}
$pop3s
EOF
    # The daemon keeps its inherited output open, so it goes to a file, not a pipe.
    if ! "$DOVECOT" -c "$dir/dovecot.conf" >"$dir/start.out" 2>&1 </dev/null; then
        die "dovecot did not start: $(cat "$dir/start.out") $(tail -n 5 "$dir/dovecot.log" 2>/dev/null)"
    fi
    local _
    for _ in $(seq 100); do
        running_pid "$dir" >/dev/null && break
        sleep 0.1
    done
    running_pid "$dir" >/dev/null || die "dovecot wrote no pid file: $(tail -n 5 "$dir/dovecot.log" 2>/dev/null)"
    if ! warm_up "$port" "$first_user" "$first_pass" "$auth"; then
        cmd_stop "$dir"
        die "dovecot did not answer on 127.0.0.1:$port: $(tail -n 5 "$dir/dovecot.log" 2>/dev/null)"
    fi
    if [ -n "$tls_port" ]; then
        echo "dovecot-mailbox: POP3 with STLS on $listen port $port, POP3S port $tls_port, CA $dir/tls/ca.pem, folder $dir"
    else
        echo "dovecot-mailbox: POP3 on 127.0.0.1:$port, folder $dir"
    fi
}

cmd_stop() {
    [ $# -eq 1 ] || usage
    local dir=$1 pid _
    [ -d "$dir" ] || return 0
    dir=$(cd "$dir" && pwd -P) || return 0
    pid=$(running_pid "$dir") || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do
        alive "$pid" || return 0
        sleep 0.1
    done
    die "dovecot $pid did not stop within 10 s"
}

[ $# -ge 1 ] || usage
case $1 in
start)
    shift
    cmd_start "$@"
    ;;
stop)
    shift
    cmd_stop "$@"
    ;;
certificates)
    [ $# -eq 2 ] || [ $# -eq 3 ] || usage
    make_certificates "$2" "${3:-good}"
    ;;
*) usage ;;
esac
