#!/usr/bin/env bash
# Installs every system package Ravelo needs to build, run and test.
# Idempotent: does nothing slow when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev clang-format
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libicu-dev libbrotli-dev
  libx11-dev libxtst-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  # desktop session for tests
  xvfb x11-utils xdotool xclip zenity trayer dbus dbus-x11 gnome-keyring libsecret-tools
  python3 python3-gi python3-dbus gir1.2-glib-2.0 at-spi2-core python3-pyatspi
  openssl ca-certificates util-linux imagemagick librsvg2-bin
  # browser for page screenshots, Windows resource compiler check
  chromium binutils-mingw-w64-x86-64
  # the page's model icons are emoji; without a colour emoji font they show as boxes
  fonts-noto-color-emoji
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js may come from elsewhere than Debian (its npm then conflicts with
# Debian's npm package), so it is judged by the commands alone.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing system packages: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
