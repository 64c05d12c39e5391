#!/usr/bin/env bash
# Builds Quillmere and installs it for you alone (default prefix ~/.local):
# the programs into PREFIX/bin, the menu entry, icons, AppStream data and man
# pages under PREFIX/share. account.dat then belongs in PREFIX/bin, beside the
# program (for a system folder such as /usr/bin: ~/.config/quillmere).
#   scripts/install.sh [--prefix DIR]              build and install
#   scripts/install.sh --uninstall [--prefix DIR]  remove what the install put
#                                                  there, and Start at login for it
# BUILD_DIR picks the build folder (default: build); a folder that is already
# configured is used as it is.
set -euo pipefail

usage() {
  echo "usage: $0 [--prefix DIR] [--uninstall]" >&2
  exit 2
}

prefix="$HOME/.local"
uninstall=0
while [ "$#" -gt 0 ]; do
  case $1 in
    --prefix)
      [ "$#" -ge 2 ] && [ -n "$2" ] || usage
      prefix=$2
      shift 2
      ;;
    --prefix=?*)
      prefix=${1#--prefix=}
      shift
      ;;
    --uninstall)
      uninstall=1
      shift
      ;;
    -h | --help) usage ;;
    *)
      echo "install: unknown argument: $1" >&2
      usage
      ;;
  esac
done
case $prefix in
  /*) ;;
  *) prefix="$PWD/$prefix" ;;
esac
prefix=${prefix%/}
[ -n "$prefix" ] || prefix=/
cd "$(dirname "$0")/.."
record="share/quillmere/installed"

if [ "$uninstall" -eq 0 ]; then
  # Before the build, so that a prefix it would refuse is said at once.
  cmake -DQUILLMERE_PREFIX="$prefix" -P src/install/prefix-check.cmake
  build=${BUILD_DIR:-build}
  if [ ! -f "$build/CMakeCache.txt" ]; then
    scripts/install-deps.sh
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
  fi
  cmake --build "$build" --target quillmere quillmere-fetch quillmere-icons -j"$(nproc)"
  cmake --install "$build" --prefix "$prefix"
  # The program keeps the account beside it, except in the system's own
  # program folders: there each user's is in the config folder.
  account_folder=$prefix/bin
  case $(realpath -m -- "$prefix/bin") in
    /usr/bin | /bin | /usr/sbin | /sbin | /usr/local/bin | /usr/local/sbin | /usr/games | /usr/local/games)
      account_folder="each user's config folder (~/.config/quillmere)"
      ;;
  esac
  echo "install: done. Start Quillmere from the menu: with no account yet it opens its set-up assistant, which saves account.dat into $account_folder. Or set up the account with $prefix/bin/quillmere --setup"
  exit 0
fi

# The string value of a desktop entry key, its escapes undone.
entry_value() {
  local key=$1 file=$2 line raw value="" i c
  line=$(grep -m1 -- "^$key=" "$file") || return 1
  raw=${line#"$key"=}
  for ((i = 0; i < ${#raw}; i++)); do
    c=${raw:i:1}
    if [ "$c" = '\' ] && [ $((i + 1)) -lt ${#raw} ]; then
      i=$((i + 1))
      case ${raw:i:1} in
        s) c=' ' ;;
        t) c=$'\t' ;;
        n) c=$'\n' ;;
        r) c=$'\r' ;;
        *) c=${raw:i:1} ;;
      esac
    fi
    value+=$c
  done
  printf '%s' "$value"
}

# The program an Exec value starts: its first argument, unquoted.
exec_program() {
  local exec=$1 program="" i c
  if [ "${exec:0:1}" = '"' ]; then
    for ((i = 1; i < ${#exec}; i++)); do
      c=${exec:i:1}
      if [ "$c" = '\' ]; then
        i=$((i + 1))
        c=${exec:i:1}
      elif [ "$c" = '"' ]; then
        break
      fi
      program+=$c
    done
  else
    program=${exec%% *}
  fi
  printf '%s' "${program//%%/%}"
}

# Start at login runs the program by its full path: an entry for the program
# taken away now would start nothing, so it goes too. One for another copy
# stays, and the user is told where it is.
turn_off_autostart() {
  local config=${XDG_CONFIG_HOME:-} entry program ours
  case $config in
    /*) ;;
    *)
      case ${HOME:-} in
        /*) config=$HOME/.config ;;
        *) return 0 ;;
      esac
      ;;
  esac
  entry=$config/autostart/quillmere.desktop
  [ -e "$entry" ] || [ -L "$entry" ] || return 0
  if [ -L "$entry" ] || [ ! -f "$entry" ]; then
    echo "install: Start at login is left as it is, as $entry is no plain file"
    return 0
  fi
  program=$(entry_value TryExec "$entry") || program=$(exec_program "$(entry_value Exec "$entry")") || program=
  ours=$prefix/bin/quillmere
  if [ -n "$program" ] && [ "$(realpath -m -- "$program")" = "$ours" ]; then
    rm -f -- "$entry"
    echo "-- Removed: $entry"
    echo "install: Start at login is turned off"
  else
    echo "install: Start at login stays on for ${program:-another program}: $entry"
  fi
}

# Links below the prefix are not followed: a listed path that passes through
# one, or is one, might lead out of the prefix. The prefix itself may be a link.
if ! real_prefix=$(cd -- "$prefix" 2>/dev/null && pwd -P); then
  echo "install: nothing to uninstall: $prefix is missing" >&2
  exit 1
fi
inside_prefix() {
  local at=$real_prefix part parts
  IFS=/ read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    [ -n "$part" ] || continue
    at=$at/$part
    if [ -L "$at" ]; then
      echo "install: refused, passes through the symbolic link $at: $prefix/$1" >&2
      return 1
    fi
  done
  case $(realpath -m -- "$real_prefix/$1") in
    "$real_prefix"/*) return 0 ;;
  esac
  echo "install: refused, leaves $prefix: $1" >&2
  return 1
}
prefix=$real_prefix

if [ ! -f "$prefix/$record" ]; then
  echo "install: nothing to uninstall: $prefix/$record is missing" >&2
  exit 1
fi
files=()
dirs=()
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    "file "*) path=${line#file } ;;
    "dir "*) path=${line#dir } ;;
    *) continue ;;
  esac
  # Only paths inside the prefix, and never the account or its key.
  case "/$path/" in
    //* | */../* | */./*)
      echo "install: ignored, not inside $prefix: $path" >&2
      continue
      ;;
  esac
  inside_prefix "$path" || continue
  case ${path##*/} in
    account.dat | account.key)
      echo "install: kept: $prefix/$path" >&2
      continue
      ;;
  esac
  case $line in
    "file "*) files+=("$path") ;;
    *) dirs+=("$path") ;;
  esac
done <"$prefix/$record"

for path in "${files[@]}"; do
  if [ -f "$prefix/$path" ] || [ -L "$prefix/$path" ]; then
    rm -f -- "$prefix/$path"
    echo "-- Removed: $prefix/$path"
  fi
done
# Folders the install made, deepest first, and only those left empty.
if [ "${#dirs[@]}" -gt 0 ]; then
  while IFS= read -r path; do
    if [ -d "$prefix/$path" ] && rmdir -- "$prefix/$path" 2>/dev/null; then
      echo "-- Removed: $prefix/$path/"
    fi
  done < <(printf '%s\n' "${dirs[@]}" | LC_ALL=C sort -r)
fi
turn_off_autostart
if [ -f "$prefix/bin/account.dat" ]; then
  echo "install: your account.dat stays in $prefix/bin"
fi
