#!/usr/bin/env bash
# Renders velmora.svg into the PNG sizes the window and the desktop use and
# into velmora.ico for the Windows executable. Its outputs are committed, so
# a build needs neither converter; run it again after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
../scripts/ensure-packages librsvg2-bin imagemagick
sizes=(16 24 32 48 64 128 256)
mkdir -p icons
for size in "${sizes[@]}"; do
    rsvg-convert -w "$size" -h "$size" velmora.svg -o "icons/velmora-$size.png"
done
# The icon file holds every size up to 256, each stored as it was rendered;
# no timestamps, so an unchanged SVG gives the same bytes.
convert $(printf "icons/velmora-%s.png " "${sizes[@]}") -define png:exclude-chunks=date,time +set date:create \
    +set date:modify velmora.ico
