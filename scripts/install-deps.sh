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

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
updated=0
update_once() {
  if [ "$updated" = 0 ]; then apt_get update -qq; updated=1; fi
}

# The page's build and test tools (Vite, Vitest, jsdom) run on Node.js 20.19
# and later 20.x, 22.13 and later 22.x, and 24 onwards. Takes "v20.19.0" as
# node prints it or "20.19.2+dfsg-1" as apt does.
node_fits() {
  local v=${1#*:}
  v=${v#v}
  local major minor
  IFS=.+~- read -r major minor _ <<<"$v"
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  ((major == 20 && minor >= 19 || major == 22 && minor >= 13 || major >= 24))
}
node_too_old() {
  cat >&2 <<EOF
Ravelo's settings page is built with Node.js 20.19 or newer (on the 22 line,
22.13 or newer), but $1.
Debian 13 and later: its nodejs package is new enough (apt-get install nodejs npm).
Debian 12: install a newer Node.js yourself (an official Node.js release, a
packaged build or a version manager such as nvm), so that node and npm are on
PATH, and run this again.
EOF
  exit 1
}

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

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing system packages: ${missing[*]}"
  update_once
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
