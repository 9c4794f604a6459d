#!/usr/bin/env bash
# Renders the PNG sizes of the icons from their SVGs (rsvg-convert, Debian's
# librsvg2-bin). Run after changing an SVG; the PNGs are kept in the tree.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  for svg in *.svg; do
    rsvg-convert -w "$size" -h "$size" "$svg" -o "${size}x${size}/${svg%.svg}.png"
  done
done
