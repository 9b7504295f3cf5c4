#!/usr/bin/env bash
# Renders the steering wheel pictures of the inputs widget from their SVG sources into desktop-ui/assets/.
# Each wheel has a large picture (the main window's style picker) and a small "-fast" one (the widget).
# Needs rsvg-convert (Debian package librsvg2-bin, installed by scripts/setup).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(cd "$here/../../../desktop-ui/assets" && pwd)

render() { # source, output name, width, height
  rsvg-convert --width "$3" --height "$4" --format png --output "$out/$2" "$here/$1"
}

render wheel-standard.svg wheel-standard.png 640 640
render wheel-standard.svg wheel-standard-fast.png 256 256
render wheel-formula.svg wheel-formula.png 420 236
render wheel-formula.svg wheel-formula-fast.png 180 101
render wheel-round.svg wheel-round.png 360 334
render wheel-round.svg wheel-round-fast.png 160 148
