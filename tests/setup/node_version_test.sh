#!/usr/bin/env bash
# install-deps.sh against the Node.js on the machine, or the one apt would
# install: a version too old for the page's tools stops it, with the message,
# before anything is installed. node, npm, apt-get and apt-cache are stand-ins
# on PATH; the real node is kept off it.
set -euo pipefail
script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every command of /usr/bin but Node's own.
mkdir "$work/usr-bin"
cp -s /usr/bin/* "$work/usr-bin/" 2>/dev/null || true
rm -f "$work/usr-bin/"{node,nodejs,npm,npx}

failures=0
# case: installed node's version or "-" for none; apt's nodejs candidate;
# whether the script goes on (0) or stops (1)
while read -r installed candidate wanted; do
  [ -n "$installed" ] || continue
  bin="$work/bin-$installed-$candidate"
  mkdir -p "$bin"
  printf '#!/bin/sh\necho "apt-get $*" >> "%s/apt.log"\n' "$bin" > "$bin/apt-get"
  printf '#!/bin/sh\necho "nodejs:"\necho "  Installed: (none)"\necho "  Candidate: %s"\n' "$candidate" > "$bin/apt-cache"
  printf '#!/bin/sh\nexec "$@"\n' > "$bin/sudo"
  if [ "$installed" != - ]; then
    printf '#!/bin/sh\necho %s\n' "$installed" > "$bin/node"
    printf '#!/bin/sh\necho 11.0.0\n' > "$bin/npm"
  fi
  chmod +x "$bin"/*
  : > "$bin/apt.log"
  set +e
  PATH="$bin:$work/usr-bin:/usr/sbin:/sbin" bash "$script" --test > "$bin/out" 2>&1
  rc=$?
  set -e
  what="node $installed, apt's nodejs $candidate"
  if [ "$wanted" = 1 ]; then
    if [ "$rc" -eq 0 ] || ! grep -q "built with Node.js 20.19 or newer" "$bin/out" ||
      ! grep -q "Debian 13 and later: its nodejs package is new enough" "$bin/out"; then
      echo "FAIL: $what: expected the Node.js message and a stop; rc=$rc:"; cat "$bin/out"
      failures=$((failures + 1))
    elif grep -q "apt-get install" "$bin/apt.log"; then
      echo "FAIL: $what: installed packages before stopping:"; cat "$bin/apt.log"
      failures=$((failures + 1))
    fi
  else
    if [ "$rc" -ne 0 ]; then
      echo "FAIL: $what: expected to go on; rc=$rc:"; cat "$bin/out"
      failures=$((failures + 1))
    elif [ "$installed" = - ] && ! grep -q "apt-get install .* nodejs npm$" "$bin/apt.log"; then
      echo "FAIL: $what: nodejs and npm not installed from apt:"; cat "$bin/apt.log"
      failures=$((failures + 1))
    elif [ "$installed" != - ] && grep -q "nodejs" "$bin/apt.log"; then
      echo "FAIL: $what: replaced the node on the machine:"; cat "$bin/apt.log"
      failures=$((failures + 1))
    fi
  fi
done <<'EOF'
v18.20.4 18.20.4+dfsg-1~deb12u3 1
v20.18.3 18.20.4+dfsg-1~deb12u3 1
v20.19.0 18.20.4+dfsg-1~deb12u3 0
v21.7.3  18.20.4+dfsg-1~deb12u3 1
v22.12.0 18.20.4+dfsg-1~deb12u3 1
v22.13.0 18.20.4+dfsg-1~deb12u3 0
v23.11.0 18.20.4+dfsg-1~deb12u3 1
v24.0.0  18.20.4+dfsg-1~deb12u3 0
-        18.20.4+dfsg-1~deb12u3 1
-        (none)                 1
-        20.19.2+dfsg-1         0
EOF

echo "$failures failed"
[ "$failures" -eq 0 ]
