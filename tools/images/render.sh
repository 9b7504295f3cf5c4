#!/usr/bin/env bash
# Renders the drawn images of the main window and the application icons from their SVG sources.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert; both come with scripts/setup.
# Run from anywhere; the rendered files are committed, so the build does not need these tools.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
assets="$root/desktop-ui/assets"
icons="$root/icons"
mkdir -p "$assets" "$icons"

rsvg-convert -w 512 -h 512 "$here/velorin-icon.svg" -o "$assets/velorin-icon.png"
rsvg-convert -w 1520 -h 400 "$here/velorin-logo.svg" -o "$assets/velorin-logo.png"
rsvg-convert -w 160 -h 160 "$here/quendarix-mark.svg" -o "$assets/quendarix-mark.png"

# 16: the icon the Windows program file carries (its icon group, stored as this PNG).
for size in 16 32 128; do
  rsvg-convert -w "$size" -h "$size" "$here/velorin-icon.svg" -o "$icons/${size}x${size}.png"
done
rsvg-convert -w 256 -h 256 "$here/velorin-icon.svg" -o "$icons/128x128@2x.png"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
layers=()
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/velorin-icon.svg" -o "$work/$size.png"
  layers+=("$work/$size.png")
done
convert "${layers[@]}" "$icons/icon.ico"
