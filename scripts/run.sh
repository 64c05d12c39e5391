#!/usr/bin/env bash
# Installs what is missing, builds Quillmere and starts it.
# When there is no account.dat beside the program, it first starts a demo
# mailbox (a private Dovecot on 127.0.0.1 port 110, which needs root or sudo)
# with a few sample messages and writes an account.dat for it; both go away
# again when the program ends. An existing account.dat is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" --target quillmere -j"$(nproc)"
exe_dir=$top/$build/src
account=$exe_dir/account.dat

if [ -e "$account" ]; then
  exec "$exe_dir/quillmere"
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if (exec 3<>/dev/tcp/127.0.0.1/110) 2>/dev/null; then
  echo "run: something already listens on 127.0.0.1 port 110; the demo mailbox needs that port." >&2
  echo "run: stop it, or set up your own mailbox with: $exe_dir/quillmere --setup" >&2
  exit 1
fi
demo=$(mktemp -d /tmp/quillmere-demo.XXXXXX)
chmod 755 "$demo"
printf '127.0.0.1\r\ndemo\r\ndemo-password\r\n' >"$demo/account.dat"
cleanup() {
  $sudo "$top/scripts/dovecot-mailbox.sh" stop "$demo/server" || true
  # The demo's account goes with the demo server, unless the user changed it.
  if [ -f "$account" ] && cmp -s "$account" "$demo/account.dat"; then
    rm -f "$account"
  fi
  $sudo rm -rf "$demo"
}
trap cleanup EXIT
echo "run: starting the demo mailbox on 127.0.0.1:110 (user demo)"
$sudo "$top/scripts/dovecot-mailbox.sh" start "$demo/server" 110 demo demo-password "$top/scripts/demo-mail"
# A demo password for a throwaway local mailbox; Settings > Account > Save
# stores a real one protected.
cp "$demo/account.dat" "$account"
chmod 600 "$account"
echo "run: demo account written to $account; click \"Check once\" to fetch the sample mail"
"$exe_dir/quillmere" || true
