#!/usr/bin/env bash
# The Node.js check shared by install-deps.sh (which sources this file) and
# the CMake configure step (which runs it): run directly, it judges the node
# on PATH and exits 1 with the advice when that cannot build the page.

# The page's build and test tools (Vite, Vitest, jsdom) run on the Node.js
# versions of page/package.json's engines field: ^20.19.0 || ^22.13.0 ||
# >=24.0.0. Takes "v20.19.0" as node prints it or "20.19.2+dfsg-1" as apt does.
node_fits() {
  local v=${1#*:}
  v=${v#v}
  local major minor
  IFS=.+~- read -r major minor _ <<<"$v"
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  ((major == 20 && minor >= 19 || major == 22 && minor >= 13 || major >= 24))
}

node_too_old() {
  cat >&2 <<ADVICE
Ravelo's settings page is built with Node.js 20.19 or a later 20.x, 22.13 or
a later 22.x, or 24 or newer (21 and 23 do not work), but $1.
Debian 13 and later: its nodejs package is new enough (apt-get install nodejs npm).
Debian 12: install a newer Node.js yourself (an official Node.js release, a
packaged build or a version manager such as nvm), so that node and npm are on
PATH, and run this again.
ADVICE
  exit 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if ! command -v node >/dev/null 2>&1; then node_too_old "no node is on PATH"; fi
  have=$(node --version 2>/dev/null || true)
  node_fits "$have" || node_too_old "this machine's node is ${have:-one that does not start}"
fi
