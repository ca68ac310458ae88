#!/usr/bin/env bash
# install-deps.sh against the Node.js on the machine, or the one apt would
# install: a version too old for the page's tools stops it, with the message,
# before anything is installed; the same without root and without sudo, where
# it says what is missing instead of installing it; and the CMake configure
# step, which stops with the same message. node, npm, apt-get, apt-cache and
# dpkg-query are stand-ins on PATH; the real node and sudo are kept off it.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
script=$source_dir/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the runs without root read it as "nobody"

# Every command of /usr/bin but Node's own and sudo.
mkdir "$work/usr-bin"
cp -s /usr/bin/* "$work/usr-bin/" 2>/dev/null || true
rm -f "$work/usr-bin/"{node,nodejs,npm,npx,sudo}

ADVICE="built with Node.js 20.19 or a later 20.x, 22.13 or
a later 22.x, or 24 or newer (21 and 23 do not work)"
# The advice names each range that works, word for word.
has_advice() { [[ "$(cat "$1")" == *"$ADVICE"* ]] && grep -q "Debian 13 and later: its nodejs package is new enough" "$1"; }

# stand_ins <dir> <node version or -> <apt's nodejs candidate> [<dpkg: all|none>]
# With a dpkg of "all" every package counts as installed, with "none" none
# does; without it the machine's own dpkg-query answers.
stand_ins() {
  local bin=$1 installed=$2 candidate=$3 dpkg=${4:-}
  mkdir -p "$bin"
  printf '#!/bin/sh\necho "apt-get $*" >> "%s/apt.log"\n' "$bin" > "$bin/apt-get"
  printf '#!/bin/sh\necho "nodejs:"\necho "  Installed: (none)"\necho "  Candidate: %s"\n' "$candidate" > "$bin/apt-cache"
  if [ "$installed" != - ]; then
    printf '#!/bin/sh\necho %s\n' "$installed" > "$bin/node"
    printf '#!/bin/sh\necho 11.0.0\n' > "$bin/npm"
  fi
  case "$dpkg" in
    all) printf '#!/bin/sh\nshift 2\nfor p; do echo "$p install ok installed"; done\n' > "$bin/dpkg-query" ;;
    none) printf '#!/bin/sh\nexit 1\n' > "$bin/dpkg-query" ;;
  esac
  chmod +x "$bin"/*
  : > "$bin/apt.log"
  chmod 666 "$bin/apt.log"
}

failures=0
# case: installed node's version or "-" for none; apt's nodejs candidate;
# whether the script goes on (0) or stops (1)
while read -r installed candidate wanted; do
  [ -n "$installed" ] || continue
  bin="$work/bin-$installed-$candidate"
  stand_ins "$bin" "$installed" "$candidate"
  printf '#!/bin/sh\nexec "$@"\n' > "$bin/sudo"
  chmod +x "$bin/sudo"
  set +e
  PATH="$bin:$work/usr-bin:/usr/sbin:/sbin" bash "$script" --test > "$bin/out" 2>&1
  rc=$?
  set -e
  what="node $installed, apt's nodejs $candidate"
  if [ "$wanted" = 1 ]; then
    if [ "$rc" -eq 0 ] || ! has_advice "$bin/out"; then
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

# Without root and without sudo: nothing can be installed, so the script says
# which packages are missing and that root must install them, after the Node.js
# advice when that applies. As root this runs as "nobody".
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
# case: installed node; apt's nodejs candidate; dpkg; exit code; the packages
# named as missing ("-": no such list; "all": every package of --test);
# whether the Node.js message is given
while read -r installed candidate dpkg wanted missing advice; do
  [ -n "$installed" ] || continue
  bin="$work/user-$installed-$candidate-$dpkg"
  stand_ins "$bin" "$installed" "$candidate" "$dpkg"
  set +e
  PATH="$bin:$work/usr-bin:/usr/sbin:/sbin" "${as_user[@]}" bash "$script" --test > "$bin/out" 2>&1
  rc=$?
  set -e
  what="without root or sudo: node $installed, apt's nodejs $candidate, dpkg $dpkg"
  named=$(sed -n 's/^These system packages are missing: \(.*\)\.$/\1/p' "$bin/out")
  case "$missing" in
    -) expected_named="" ;;
    all) expected_named=$(bash -c '
           source <(sed -n "/^BUILD_PACKAGES=(/,/^)/p;/^TEST_PACKAGES=(/,/^)/p" "$1")
           echo "${BUILD_PACKAGES[*]} ${TEST_PACKAGES[*]}"' _ "$script") ;;
    *) expected_named=${missing//,/ } ;;
  esac
  if [ "$rc" -ne "$wanted" ]; then
    echo "FAIL: $what: expected exit code $wanted, got $rc:"; cat "$bin/out"
    failures=$((failures + 1))
  elif grep -q "command not found" "$bin/out"; then
    echo "FAIL: $what: ran a command that is not there:"; cat "$bin/out"
    failures=$((failures + 1))
  elif [ "$named" != "$expected_named" ]; then
    echo "FAIL: $what: expected the missing packages \"$expected_named\", got \"$named\":"; cat "$bin/out"
    failures=$((failures + 1))
  elif [ -n "$named" ] && ! grep -qF "They must be installed as root (or with sudo)" "$bin/out"; then
    echo "FAIL: $what: does not say that root must install them:"; cat "$bin/out"
    failures=$((failures + 1))
  elif { [ "$advice" = yes ] && ! has_advice "$bin/out"; } || { [ "$advice" = no ] && has_advice "$bin/out"; }; then
    echo "FAIL: $what: expected the Node.js message: $advice:"; cat "$bin/out"
    failures=$((failures + 1))
  elif [ -s "$bin/apt.log" ]; then
    echo "FAIL: $what: ran apt-get:"; cat "$bin/apt.log"
    failures=$((failures + 1))
  fi
done <<'EOF'
v22.13.0 18.20.4+dfsg-1~deb12u3 all  0 -          no
v22.13.0 18.20.4+dfsg-1~deb12u3 none 1 all        no
-        18.20.4+dfsg-1~deb12u3 none 1 -          yes
-        20.19.2+dfsg-1         all  1 nodejs,npm no
EOF

# A direct CMake configure judges the node on PATH as the script does and
# stops with the same message, before anything is built.
for installed in v18.20.4 v22.13.0; do
  bin="$work/cmake-$installed"
  stand_ins "$bin" "$installed" -
  set +e
  PATH="$bin:$work/usr-bin:/usr/sbin:/sbin" cmake -S "$source_dir" -B "$bin/build" -G Ninja \
    -DRAVELO_TESTS=OFF > "$bin/out" 2>&1
  rc=$?
  PATH="$bin:$work/usr-bin:/usr/sbin:/sbin" bash "$script" > "$bin/script-out" 2>&1
  set -e
  if [ "$installed" = v18.20.4 ]; then
    if [ "$rc" -eq 0 ] || ! has_advice "$bin/out" || [[ "$(cat "$bin/out")" != *"$(cat "$bin/script-out")"* ]]; then
      echo "FAIL: cmake with node $installed: expected a stop with the script's message; rc=$rc:"
      cat "$bin/out"; echo "-- the script said:"; cat "$bin/script-out"
      failures=$((failures + 1))
    fi
  elif [ "$rc" -ne 0 ]; then
    echo "FAIL: cmake with node $installed: expected the configure to succeed; rc=$rc:"; cat "$bin/out"
    failures=$((failures + 1))
  fi
done

echo "$failures failed"
[ "$failures" -eq 0 ]
