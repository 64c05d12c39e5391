#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing, and
# unpacks GNU Mailutils' pop3d for the tests (scripts/mailutils-mailbox.sh),
# so that the tests themselves need nothing from the network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Its package would start a second system POP3 service beside Dovecot's, so it
# is fetched and unpacked, not installed; its libraries are in packages.txt.
pop3d_dir=${MAILUTILS_POP3D:-/var/cache/quillmere/mailutils-pop3d}
unpack_pop3d() {
  [ -x "$pop3d_dir/root/usr/sbin/pop3d" ] && return 0
  echo "Unpacking mailutils-pop3d into $pop3d_dir"
  $sudo mkdir -p "$pop3d_dir"
  (cd "$pop3d_dir" && $sudo apt-get download mailutils-pop3d) ||
    { $sudo apt-get update && (cd "$pop3d_dir" && $sudo apt-get download mailutils-pop3d); }
  local deb
  deb=$(find "$pop3d_dir" -maxdepth 1 -name 'mailutils-pop3d_*.deb' | head -n 1)
  $sudo dpkg-deb -x "$deb" "$pop3d_dir/root"
}

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
unpack_pop3d
