#!/usr/bin/env python3
"""Makes the menu and software-centre icons from the window's own 32x32 icon.

    icons.py MAINICON.xpm OUTDIR

writes OUTDIR/32x32/trailplot.png, 48x48/trailplot.png, 256x256/trailplot.png,
scalable/trailplot.svg and trailplot.ico (for the Windows executable: 32,
48 and 64 as bitmaps, 256 as PNG, the sizes Explorer and the title bar ask
for; smaller ones the system makes itself). Every pixel of the design is kept as a square
block: 32 and 256 are the design at 1 and 8 times, 48 is the design at 1
time centred on a transparent 48x48 canvas (32 does not divide 48, and a
1.5 times scale would double every other pixel row and column), 64 is the
design at 2 times, and the SVG is one rectangle per horizontal run of a colour, in the design's own
32x32 coordinates. The output depends only on the XPM, byte for byte.
"""
import os
import re
import struct
import sys
import zlib

TRANSPARENT = (0, 0, 0, 0)


def read_xpm(path):
    """The XPM's pixels as rows of RGBA tuples."""
    with open(path, encoding="ascii") as f:
        strings = re.findall(r'"((?:[^"\\]|\\.)*)"', f.read())
    width, height, ncolours, cpp = (int(v) for v in strings[0].split()[:4])
    palette = {}
    for entry in strings[1:1 + ncolours]:
        key, rest = entry[:cpp], entry[cpp:].split()
        value = rest[rest.index("c") + 1]
        if value.lower() == "none":
            palette[key] = TRANSPARENT
        elif re.fullmatch(r"#[0-9A-Fa-f]{6}", value):
            palette[key] = tuple(int(value[i:i + 2], 16) for i in (1, 3, 5)) + (255,)
        else:
            sys.exit(f"{path}: colour {value!r} is not #RRGGBB or None")
    rows = strings[1 + ncolours:1 + ncolours + height]
    if len(rows) != height or any(len(r) != width * cpp for r in rows):
        sys.exit(f"{path}: pixel rows do not match {width}x{height}")
    return [[palette[r[x * cpp:(x + 1) * cpp]] for x in range(width)] for r in rows]


def scaled(pixels, factor, size):
    """Each pixel as a factor x factor block, centred on a size x size canvas."""
    height, width = len(pixels) * factor, len(pixels[0]) * factor
    top, left = (size - height) // 2, (size - width) // 2
    out = [[TRANSPARENT] * size for _ in range(size)]
    for y in range(height):
        for x in range(width):
            out[top + y][left + x] = pixels[y // factor][x // factor]
    return out


def png(pixels):
    """An 8-bit RGBA PNG with no time stamp or other ancillary chunk."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in pixels)
    header = struct.pack(">IIBBBBB", len(pixels[0]), len(pixels), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def svg(pixels):
    height, width = len(pixels), len(pixels[0])
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'viewBox="0 0 {width} {height}" shape-rendering="crispEdges">']
    for y, row in enumerate(pixels):
        x = 0
        while x < width:
            end = x
            while end < width and row[end] == row[x]:
                end += 1
            r, g, b, a = row[x]
            if a:
                opacity = "" if a == 255 else f' fill-opacity="{a / 255:.4g}"'
                lines.append(f'<rect x="{x}" y="{y}" width="{end - x}" height="1" '
                             f'fill="#{r:02x}{g:02x}{b:02x}"{opacity}/>')
            x = end
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def ico_bitmap(pixels):
    """An icon directory entry's image as the system's own bitmap: the
    header with twice the height (colour and mask), BGRA rows from the
    bottom, then the 1-bit mask (set where transparent), rows padded to 32
    bits."""
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for r, g, b, a in row)
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def ico(images):
    """An ICO file of (size, data) entries."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pixels = read_xpm(sys.argv[1])
    if len(pixels) != 32 or len(pixels[0]) != 32:
        sys.exit(f"{sys.argv[1]}: the design is {len(pixels[0])}x{len(pixels)}, not 32x32")
    out = sys.argv[2]
    for size, factor in ((32, 1), (48, 1), (256, 8)):
        write(os.path.join(out, f"{size}x{size}", "trailplot.png"), png(scaled(pixels, factor, size)))
    write(os.path.join(out, "scalable", "trailplot.svg"), svg(pixels).encode("ascii"))
    write(os.path.join(out, "trailplot.ico"),
          ico([(32, ico_bitmap(scaled(pixels, 1, 32))), (48, ico_bitmap(scaled(pixels, 1, 48))),
               (64, ico_bitmap(scaled(pixels, 2, 64))), (256, png(scaled(pixels, 8, 256)))]))


if __name__ == "__main__":
    main()
