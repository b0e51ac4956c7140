#!/usr/bin/env bash
# Renders icons/icon.svg into every icon file the client and its package use.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and python3.
set -euo pipefail
cd "$(dirname "$0")/../icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An 8-bit RGBA, non-interlaced PNG without time stamps, so that a rerun
# gives the same bytes.
render() {  # SIZE OUT
  rsvg-convert -w "$1" -h "$1" icon.svg -o "$work/raw.png"
  convert "$work/raw.png" -strip -interlace none -define png:exclude-chunks=date,time \
    -define png:color-type=6 -define png:bit-depth=8 "PNG32:$2"
}

for size in 16 24 32 48 64 256; do render "$size" "$work/$size.png"; done
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
render 512 icon.png
render 256 tray-default.png

# The unread tray icon: an opaque red disc 108 px across over pixels
# 144..251 (centre 198.0, radius 54 in pixel-edge coordinates), its edge
# anti-aliased by the share of each pixel it covers.
convert tray-default.png -depth 8 "RGBA:$work/tray.rgba"
python3 - "$work/tray.rgba" <<'PY'
import sys
path = sys.argv[1]
pixels = bytearray(open(path, "rb").read())
size, cx, cy, r, grid = 256, 198.0, 198.0, 54.0, 16
red = (239, 68, 68)
for y in range(140, 256):
    for x in range(140, 256):
        inside = 0
        for sy in range(grid):
            for sx in range(grid):
                dx = x + (sx + 0.5) / grid - cx
                dy = y + (sy + 0.5) / grid - cy
                inside += dx * dx + dy * dy <= r * r
        cover = inside / (grid * grid)
        if cover == 0:
            continue
        i = (y * size + x) * 4
        src_a = pixels[i + 3] / 255
        out_a = cover + src_a * (1 - cover)
        for c in range(3):
            value = (red[c] * cover + pixels[i + c] * src_a * (1 - cover)) / out_a
            pixels[i + c] = round(value)
        pixels[i + 3] = round(out_a * 255)
open(path, "wb").write(pixels)
PY
convert -size 256x256 -depth 8 "RGBA:$work/tray.rgba" -strip -interlace none \
  -define png:exclude-chunks=date,time -define png:color-type=6 -define png:bit-depth=8 PNG32:tray-unread.png

# The window icon as raw pixels for the program's constant data.
convert 32x32.png -depth 8 RGBA:window-icon-32x32.rgba

# The application icon: six whole PNG images, 32 px first.
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
sizes = [32, 16, 24, 48, 64, 256]
images = [open(f"{work}/{s}.png", "rb").read() for s in sizes]
header = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries = b""
for size, data in zip(sizes, images):
    dim = 0 if size == 256 else size
    # width, height, colour count, reserved, planes, bit count, size, offset
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 0, 32, len(data), offset)
    offset += len(data)
with open("icon.ico", "wb") as out:
    out.write(header + entries + b"".join(images))
PY
