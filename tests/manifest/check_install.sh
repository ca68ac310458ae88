#!/usr/bin/env bash
# Installs the desktop component of the build into a scratch prefix and checks
# that the desktop entry and the themed icons land where desktops look.
# Usage: check_install.sh <build folder> <scratch prefix>
set -euo pipefail
build=$1 prefix=$2
rm -rf "$prefix"
cmake --install "$build" --component desktop --prefix "$prefix" >/dev/null
failures=0
for f in share/applications/ravelo.desktop \
         share/icons/hicolor/32x32/apps/ravelo.png \
         share/icons/hicolor/128x128/apps/ravelo.png \
         share/icons/hicolor/128x128@2/apps/ravelo.png \
         share/icons/hicolor/256x256/apps/ravelo.png \
         share/icons/hicolor/scalable/apps/ravelo.svg; do
  [ -s "$prefix/$f" ] || { echo "not installed: $f"; failures=$((failures + 1)); }
done
entry="$prefix/share/applications/ravelo.desktop"
for line in '[Desktop Entry]' 'Type=Application' 'Name=Ravelo' 'Comment=AI Text Rewriter' \
            'Exec=ravelo' 'Icon=ravelo' 'Categories=Utility;'; do
  grep -qxF -- "$line" "$entry" 2>/dev/null || { echo "desktop entry lacks: $line"; failures=$((failures + 1)); }
done
# PNG header: width and height, big-endian at bytes 16 to 23.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
for pair in 32x32:32x32 128x128:128x128 128x128@2:256x256 256x256:256x256; do
  dir=${pair%%:*} want=${pair##*:}
  got=$(png_size "$prefix/share/icons/hicolor/$dir/apps/ravelo.png" 2>/dev/null || true)
  [ "$got" = "$want" ] || { echo "$dir icon is $got, not $want"; failures=$((failures + 1)); }
done
[ "$failures" = 0 ] && echo "install: all checks passed"
exit $((failures > 0))
