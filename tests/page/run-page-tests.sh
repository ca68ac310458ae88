#!/usr/bin/env bash
# Runs the page's tests from page/: "unit" (Vitest) or "browser" (Chromium).
# Installs the locked npm packages first when they are missing or stale.
set -euo pipefail
page_dir=$1
kind=$2
cd "$page_dir"

if [ ! -x node_modules/.bin/vitest ] || [ ! -f node_modules/.package-lock.json ] ||
   [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

case "$kind" in
  unit) exec npm test --silent ;;
  browser) exec npm run --silent test:browser ;;
  *) echo "usage: $0 PAGE_DIR unit|browser" >&2; exit 2 ;;
esac
