#!/usr/bin/env bash
# Renders icons/ravelo.svg into every icon file the program and its packages
# use. Run it after changing the drawing and commit the results: the build
# only reads the files made here.
#   icons/32x32.png, 128x128.png, 128x128@2x.png  package icons
#   icons/icon.ico        256, 128, 64, 48, 32 and 16 pixels, 32 bits a pixel
#   icons/tray-1024.jpg   1024 x 1024 baseline JPEG, three components, no
#                         transparency: the picture compiled into the program
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert --width "$1" --height "$1" --format png "$2" --output "$3"; }

render 32 ravelo.svg 32x32.png
render 128 ravelo.svg 128x128.png
render 256 ravelo.svg 128x128@2x.png

ico_parts=()
for size in 256 128 64 48 32 16; do
  render "$size" ravelo.svg "$work/$size.png"
  # Keep every entry 32-bit RGBA, also where the picture would fit a palette.
  convert "$work/$size.png" -define png:color-type=6 "PNG32:$work/$size-rgba.png"
  ico_parts+=("$work/$size-rgba.png")
done
convert "${ico_parts[@]}" icon.ico

# A JPEG has no transparency: the tile fills the square instead of leaving
# rounded corners on a background colour nobody chose.
sed 's/rx="224" ry="224"/rx="0" ry="0"/' ravelo.svg > "$work/square.svg"
render 1024 "$work/square.svg" "$work/square.png"
convert "$work/square.png" -background '#5a4fcf' -alpha remove -alpha off \
  -colorspace sRGB -type TrueColor -sampling-factor 4:2:0 -interlace none -quality 92 \
  -strip "JPEG:tray-1024.jpg"

ls -l 32x32.png 128x128.png 128x128@2x.png icon.ico tray-1024.jpg
