#!/usr/bin/env python3
"""Draws the three tray icons of the radio as 16x16, 16-colour .ico files, and the
program icon of the menus from the icon of a selected station: PNG files of 16 to 256
pixels and an SVG, laid out as in the hicolor icon theme under hicolor/.

    pn  a station that is selected: green square, white frame, filled white centre
    pm  icon 4 while another station is selected: the frame with a white mark in
        its upper left corner
    pw  a station that is not selected: the frame with an empty green centre

Run it from this folder after changing a drawing; the .ico files are checked in.
"""
import os
import struct
import zlib

GREEN, WHITE = 2, 15
# The 16 colours of the standard palette (index: (r, g, b)).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def frame():
    """Green square with a one-pixel white frame two pixels in from the edge."""
    rows = [[GREEN] * 16 for _ in range(16)]
    for i in range(2, 14):
        rows[2][i] = rows[13][i] = rows[i][2] = rows[i][13] = WHITE
    return rows


def selected():
    rows = frame()
    for y in range(5, 11):
        for x in range(5, 11):
            rows[y][x] = WHITE
    return rows


def marked():
    # A right triangle in the upper left corner inside the frame.
    rows = frame()
    for y in range(4, 9):
        for x in range(4, 9):
            if (x - 4) + (y - 4) <= 4:
                rows[y][x] = WHITE
    return rows


def ico(rows):
    width = height = 16
    xor_stride = ((width * 4 + 31) // 32) * 4
    and_stride = ((width + 31) // 32) * 4
    xor = b""
    for row in reversed(rows):  # bitmaps are stored bottom-up
        line = bytes((row[x] << 4) | row[x + 1] for x in range(0, width, 2))
        xor += line + b"\0" * (xor_stride - len(line))
    mask = b"\0" * (and_stride * height)  # every pixel opaque
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width, height, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def png(rows, scale):
    """The drawing as an RGB PNG, each pixel a scale x scale square."""
    size = len(rows) * scale
    raw = b""
    for row in rows:
        line = b"\0" + b"".join(bytes(PALETTE[c]) * scale for c in row)  # filter: none
        raw += line * scale

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg(rows):
    """The drawing on a 16-unit grid: the green ground, then one rectangle per run of
    another colour in a row."""
    def colour(c):
        return "#%02x%02x%02x" % PALETTE[c]

    shapes = ['  <rect width="16" height="16" fill="%s"/>' % colour(GREEN)]
    for y, row in enumerate(rows):
        x = 0
        while x < len(row):
            end = x
            while end < len(row) and row[end] == row[x]:
                end += 1
            if row[x] != GREEN:
                shapes.append('  <rect x="%d" y="%d" width="%d" height="1" fill="%s"/>'
                              % (x, y, end - x, colour(row[x])))
            x = end
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" '
            'viewBox="0 0 16 16" shape-rendering="crispEdges">\n' +
            "\n".join(shapes) + "\n</svg>\n")


for name, drawing in (("pn", selected), ("pm", marked), ("pw", frame)):
    with open(name + ".ico", "wb") as f:
        f.write(ico(drawing()))

# The program icon: a selected station.
for size in (16, 32, 48, 64, 128, 256):
    folder = "hicolor/%dx%d/apps" % (size, size)
    os.makedirs(folder, exist_ok=True)
    with open(folder + "/orvane.png", "wb") as f:
        f.write(png(selected(), size // 16))
os.makedirs("hicolor/scalable/apps", exist_ok=True)
with open("hicolor/scalable/apps/orvane.svg", "w") as f:
    f.write(svg(selected()))
