#!/usr/bin/env bash
# Draws the five hero layers from plain shapes and gradients (ImageMagick 6).
# Re-run from this folder to regenerate them: ./make-hero.sh
set -euo pipefail
q="-quality 82 -define webp:method=6 -define webp:alpha-quality=90"

# 1. Scene: dusk sky, three ranges of misty mountains, a low sun.
convert -size 880x396 gradient:'#1b1f4b-#3b2d6b' \
  \( -size 880x396 xc:none -fill '#f7a96bb0' -draw 'ellipse 560,260 360,90 0,360' -blur 0x50 \) -compose over -composite \
  -fill '#ffd9a8' -draw 'circle 600,250 600,212' \
  -fill '#2a2a66cc' -draw 'polygon 0,300 90,210 170,262 260,180 360,250 450,190 560,260 650,200 760,255 880,205 880,396 0,396' \
  -fill '#20204fdd' -draw 'polygon 0,330 120,260 230,310 330,250 440,305 540,262 650,318 760,270 880,312 880,396 0,396' \
  -fill '#161638' -draw 'polygon 0,360 140,310 260,350 380,300 500,348 620,312 740,352 880,318 880,396 0,396' \
  -blur 0x1 $q scene-background.webp

# 2. Emblem behind the figures: a glowing hexagonal ring (transparent around it).
convert -size 600x600 xc:none \
  -fill none -stroke '#7fe3d2' -strokewidth 14 \
  -draw 'polygon 300,60 508,180 508,420 300,540 92,420 92,180' \
  -stroke '#b9a3ff' -strokewidth 5 \
  -draw 'polygon 300,110 465,205 465,395 300,490 135,395 135,205' \
  \( +clone -blur 0x14 \) -compose screen -composite $q character-background.webp

# The headset band: a filled half-ring over the head (IM6 closes stroked open paths).
band=$(awk 'BEGIN { pi = atan2(0, -1)
  for (a = 0; a <= 180; a += 10) printf "%.0f,%.0f ", 260 + 109 * cos(a * pi / 180), 214 - 127 * sin(a * pi / 180)
  for (a = 180; a >= 0; a -= 10) printf "%.0f,%.0f ", 260 + 91 * cos(a * pi / 180), 214 - 109 * sin(a * pi / 180) }')

# A figure: head with headset, shoulders, jersey stripe; $1 body colour, $2 accent, $3 out.
figure() {
  convert -size 520x640 xc:none \
    -fill "$1" -draw 'roundrectangle 90,330 430,700 120,120' \
    -fill "$2" -draw 'polygon 200,330 320,330 290,700 230,700' \
    -fill '#f1c9a5' -draw 'rectangle 228,270 292,340' \
    -fill '#f4d2b1' -draw 'ellipse 260,210 88,104 0,360' \
    -fill '#24203f' -draw 'ellipse 260,150 96,70 180,360' \
    -fill '#2d2b52' -draw "polygon $band" \
    -fill "$2" -draw 'roundrectangle 150,190 186,262 14,14' -draw 'roundrectangle 334,190 370,262 14,14' \
    -fill none -stroke "$2" -strokewidth 8 -draw 'bezier 168,262 176,300 210,312 236,306' \
    \( +clone -background '#00000066' -shadow 60x10+0+8 \) +swap -background none -layers merge +repage \
    -gravity south -crop 520x640+0+0 +repage $q "$3"
}
figure '#3d7bff' '#7fe3d2' character-center.webp
figure '#b04dff' '#ffd166' character-left.webp
figure '#ff6b6b' '#7fe3d2' character-right.webp
