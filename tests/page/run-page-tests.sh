#!/usr/bin/env bash
# Runs the page's tests from page/: "unit" (Vitest) or "browser" (Chromium).
# The locked npm packages are installed first when missing or stale, through
# the same serialised step as the build, since build folders share node_modules.
set -euo pipefail
page_dir=$1
kind=$2
npm_step=${3:-}
stamp=${4:-${TMPDIR:-/tmp}/ravelo-page-tests-npm.stamp}
cd "$page_dir"

if [ -n "$npm_step" ] && [ -f "$npm_step" ]; then
  "${RAVELO_CMAKE:-cmake}" -DSTEP=ci -DPAGE="$page_dir" -DNPM="$(command -v npm)" -DSTAMP="$stamp" -P "$npm_step"
elif [ ! -x node_modules/.bin/vitest ]; then
  npm ci --no-audit --no-fund
fi

case "$kind" in
  unit) exec npm test --silent ;;
  browser) exec npm run --silent test:browser ;;
  *) echo "usage: $0 PAGE_DIR unit|browser [NPM_STEP_SCRIPT [STAMP]]" >&2; exit 2 ;;
esac
