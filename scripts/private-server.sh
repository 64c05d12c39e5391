# shellcheck shell=bash
# Sourced by the mailbox scripts: what their private servers share.

# A zombie counts as gone: a slow reaper may leave one for seconds.
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# The pid in pid file $1, if that process lives and its command line names
# config file $2: a stale pid file may name an unrelated process that reuses
# the pid.
pid_from_file() {
    local file=$1 config=$2 pid
    pid=$(cat "$file" 2>/dev/null) || return 1
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    alive "$pid" || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$config" || return 1
    echo "$pid"
}

# The message files in the folders given, in natural name order (1.eml,
# 2.eml, 10.eml), hidden files left out.
message_files() {
    find "$@" -maxdepth 1 -type f ! -name '.*' 2>/dev/null | sort -V
}
