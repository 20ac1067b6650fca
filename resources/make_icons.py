#!/usr/bin/env python3
"""Draws the three tray icons of the radio as 16x16, 16-colour .ico files.

    pn  a station that is selected: green square, white frame, filled white centre
    pm  icon 4 while another station is selected: the frame with a white mark in
        its upper left corner
    pw  a station that is not selected: the frame with an empty green centre

Run it from this folder after changing a drawing; the .ico files are checked in.
"""
import struct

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


for name, drawing in (("pn", selected), ("pm", marked), ("pw", frame)):
    with open(name + ".ico", "wb") as f:
        f.write(ico(drawing()))
