#!/usr/bin/env bash
# Installs the system packages Ravelo needs to build and run; with --test,
# also those its tests need. Idempotent: does nothing slow when everything is
# already there.
set -euo pipefail

BUILD_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libicu-dev libbrotli-dev
  libx11-dev libxtst-dev libjpeg62-turbo-dev
  # the system CA bundle for HTTPS to the provider
  ca-certificates
  # the page's model icons are emoji; without a colour emoji font they show as boxes
  fonts-noto-color-emoji
)

TEST_PACKAGES=(
  # sanitizer and fuzz builds, formatting check
  clang-16 libclang-rt-16-dev clang-format
  libgtest-dev libgmock-dev libcpp-httplib-dev
  # desktop session for tests
  xvfb x11-utils xdotool xclip zenity trayer dbus dbus-x11 gnome-keyring libsecret-tools
  python3 python3-gi python3-dbus gir1.2-glib-2.0 at-spi2-core python3-pyatspi
  openssl util-linux imagemagick librsvg2-bin
  # a Wayland session with XWayland
  weston xwayland
  # browser for page screenshots, Windows resource compiler check
  chromium binutils-mingw-w64-x86-64
)

packages=("${BUILD_PACKAGES[@]}")
case "${1:-}" in
  "") ;;
  --test) packages+=("${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

# Without root, apt-get goes through sudo; without either, nothing can be
# installed, and the script only says what is missing.
SUDO=""
as_root=1
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else as_root=0; fi
fi
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
updated=0
update_once() {
  # Without root, apt-cache answers from the package lists as they are.
  if [ "$updated" = 0 ] && [ "$as_root" = 1 ]; then apt_get update -qq; fi
  updated=1
}

source "$(dirname "${BASH_SOURCE[0]}")/node-check.sh"

# Node.js may come from elsewhere than Debian (its npm then conflicts with
# Debian's npm package), so it is judged by the commands alone. Checked before
# anything is installed, so a machine that cannot build the page is left as it was.
node_packages=()
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  have=$(node --version 2>/dev/null || true)
  node_fits "$have" || node_too_old "this machine's node is ${have:-one that does not start}"
else
  update_once
  candidate=$(apt-cache policy nodejs 2>/dev/null | sed -n 's/^ *Candidate: *//p')
  node_fits "$candidate" ||
    node_too_old "node or npm is missing and this system's nodejs package is ${candidate:-not available}"
  node_packages=(nodejs npm)
fi

declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
missing+=("${node_packages[@]}")

if [ "${#missing[@]}" -gt 0 ] && [ "$as_root" = 0 ]; then
  cat >&2 <<EOF
These system packages are missing: ${missing[*]}.
They must be installed as root (or with sudo), for example as root:
  apt-get install --no-install-recommends ${missing[*]}
EOF
  exit 1
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing system packages: ${missing[*]}"
  update_once
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
