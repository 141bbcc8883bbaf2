#!/usr/bin/env bash
# Renders the dashboard's images (WebApplication/img/) from the SVG drawings of
# this folder with ImageMagick's convert (SVG support through rsvg-convert,
# Debian package librsvg2-bin). The rendered files are kept in the repository,
# so building needs neither tool; run this again after changing a drawing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
target="$here/../img"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$target"

convert -background none "$here/zenbar-logo-positive.svg" "PNG32:$target/zenbar-logo-positive.png"
convert -background none "$here/zenbar-logo-negative.svg" "PNG32:$target/zenbar-logo-negative.png"

for size in 16 32 96 194; do
  convert -background none -density $((72 * size / 194 + 1)) "$here/zenbar-mark.svg" \
    -resize "${size}x${size}!" "PNG32:$target/favicon-${size}x${size}.png"
done

# The waiting animation: the frame turned by 45 degrees per step, each step
# shown 100 ms, looping forever. GIF keeps only all-or-nothing transparency,
# so the frames are laid on the light grey of the button that shows them.
frames=()
for step in 0 1 2 3 4 5 6 7; do
  sed "s|<g fill=|<g transform=\"rotate($((step * 45)) 16 16)\" fill=|" \
    "$here/ajax-loader-frame.svg" >"$work/frame-$step.svg"
  convert -background '#f8f9fa' "$work/frame-$step.svg" -flatten "$work/frame-$step.png"
  frames+=("$work/frame-$step.png")
done
convert -delay 10 -loop 0 "${frames[@]}" "$target/ajax-loader.gif"
