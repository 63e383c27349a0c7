#!/usr/bin/env bash
# Registers brenso for the current user: a desktop entry that handles brenso:// links, and its icons.
# The program registers itself on its first start where nothing is registered; this script also
# replaces an existing entry (for a program that moved, or one started with extra arguments).
# Usage: src/packaging/install-desktop-entry.sh /path/to/brenso [extra arguments for Exec]
set -euo pipefail
exe=$(realpath "$1"); shift || true
here=$(dirname "$(realpath "$0")")
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
icons="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor"
mkdir -p "$apps"
exec_line="$exe"
for a in "$@"; do exec_line+=" $(printf '%q' "$a")"; done
sed "s|@EXEC@|${exec_line//|/\\|}|" "$here/brenso.desktop.in" > "$apps/com.brenso.app.desktop"
for size in 32 128 256; do
  mkdir -p "$icons/${size}x${size}/apps"
  cp "$here/icons/brenso-$size.png" "$icons/${size}x${size}/apps/com.brenso.app.png"
done
command -v update-desktop-database >/dev/null && update-desktop-database -q "$apps" || true
command -v xdg-mime >/dev/null && xdg-mime default com.brenso.app.desktop x-scheme-handler/brenso || true
echo "Registered $apps/com.brenso.app.desktop for brenso:// links"
