#!/usr/bin/env bash
# Installs what building, running and testing Brenso needs on Debian 12.
# Usage: scripts/deps.sh [build|test|bench|desktop]...   (default: build)
# Only installs packages that are missing, so a second run is quick.
set -euo pipefail

want_build=(build-essential cmake pkg-config libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libsqlite3-dev libpq-dev libsodium-dev libssl-dev libcurl4-openssl-dev libicu-dev zlib1g-dev libbrotli-dev brotli
  libarchive-dev libqpdf-dev libvips-dev libpoppler-cpp-dev nodejs npm
  libcairo2-dev libpango1.0-dev fonts-dejavu-core libgumbo-dev)
want_test=(libgtest-dev postgresql chromium curl clang libclang-rt-14-dev clang-format qpdf poppler-utils unzip)
want_bench=(nginx wrk xvfb xauth dbus chromium curl python3-gi gir1.2-atspi-2.0 at-spi2-core)
# The desktop host and its end-to-end tests.
want_desktop=(libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev libcurl4-openssl-dev
  libarchive-dev libsodium-dev libbrotli-dev brotli libgtest-dev webkit2gtk-driver xvfb xauth dbus dbus-x11 at-spi2-core
  minisign python3-dbus python3-gi gir1.2-glib-2.0 fonts-dejavu-core curl)

pkgs=()
for group in "${@:-build}"; do
  case "$group" in
    build) pkgs+=("${want_build[@]}") ;;
    test) pkgs+=("${want_build[@]}" "${want_test[@]}") ;;
    bench) pkgs+=("${want_build[@]}" "${want_bench[@]}") ;;
    desktop) pkgs+=("${want_build[@]}" "${want_desktop[@]}") ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
declare -A seen=()
for p in "${pkgs[@]}"; do
  [ -n "${seen[$p]:-}" ] && continue
  seen[$p]=1
  # node and npm may come from elsewhere (a newer Node.js); accept any working binary
  if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
