#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need, then
# the interface's npm packages. Safe to run again: quick when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  # the core's Windows branches are syntax-checked against the Windows headers
  g++-mingw-w64-x86-64-posix
  libgtest-dev libgmock-dev
  # core libraries
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev zlib1g-dev libbz2-dev
  liblzma-dev libzstd-dev libisal-dev libbrotli-dev libsodium-dev libspdlog-dev libfmt-dev
  # desktop shell and keyring
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  # stand-in order service
  libcpp-httplib-dev libssl-dev openssl
  # tests: real tools, real daemons, a real display
  python3 zip unzip 7zip libarchive-tools minisign curl
  xvfb xauth x11-utils xdotool dbus dbus-x11 gnome-keyring gcr libsecret-tools
  cups cups-client cups-bsd printer-driver-cups-pdf
  libglib2.0-bin gsettings-desktop-schemas xdg-utils file
  # window tests find the page's elements through its accessibility tree
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  chromium imagemagick
)

# Node.js may come with the machine (with its own npm); Debian's only when
# absent. Debian 12's is too old for the interface's tools: its npm then
# fetches one that fits (scripts/node.sh).
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

source scripts/node.sh
zv_bring_node

if [ -f ui/package.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
fi
