#!/usr/bin/env bash
# Draws the logo, the banner (ui/public/banner.png) and the hicolor icons with ImageMagick.
# The results are committed; run this only to change the art.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
convert=/usr/bin/convert

# The logo: a deck of three cards fanned out, the front one carrying a prompt mark, on 256x256.
logo="$here/logo-256.png"
"$convert" -size 256x256 xc:none \
  -fill '#1e3a8a' -draw "roundrectangle 44,28 196,196 22,22" \
  -fill '#2563eb' -draw "roundrectangle 52,44 212,212 22,22" \
  -fill '#3b82f6' -draw "roundrectangle 60,60 228,228 22,22" \
  -stroke '#e2e8f0' -strokewidth 14 -fill none \
  -draw "stroke-linecap round stroke-linejoin round polyline 98,112 132,144 98,176" \
  -draw "stroke-linecap round line 146,180 190,180" \
  PNG32:"$logo"

# The banner: the logo followed by the name, transparent background, 1342x250.
"$convert" -size 1342x250 xc:none \
  \( "$logo" -resize 210x210 \) -geometry +24+20 -composite \
  -font DejaVu-Sans-Bold -pointsize 128 -fill '#e2e8f0' -gravity West -annotate +270+0 'Morvathdeck' \
  -define png:color-type=6 PNG32:"$here/../ui/public/banner.png"

for size in 16 24 32 48 64 128 256; do
  "$convert" "$logo" -resize ${size}x${size} PNG32:"$here/hicolor/${size}x${size}/apps/morvathdeck.png" 2>/dev/null || {
    mkdir -p "$here/hicolor/${size}x${size}/apps"
    "$convert" "$logo" -resize ${size}x${size} PNG32:"$here/hicolor/${size}x${size}/apps/morvathdeck.png"
  }
done
rm -f "$logo"
