#!/usr/bin/env bash
# Renders the main window, the account editor, the About box, the set-up
# assistant, the tray icon with its badge and the tray menu into docs/, in
# real windows on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" --target quillmere-screenshots quillmere-tray-pictures -j"$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs
on_display() {
  XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$@"
}
on_display "$build/tools/quillmere-screenshots" scripts/demo-mail "$work" docs
on_display env -u DBUS_SESSION_BUS_ADDRESS "$build/tools/quillmere-tray-pictures" "$work" docs
