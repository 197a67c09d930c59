#!/usr/bin/env python3
"""Draws the program's icons (a clipboard outline with its clip at the top edge, dark inside a light edge):
RGBA PNG files, and the outline as a symbolic SVG."""
import math
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def shape(size):
    """The board (a rectangle's border) and the clip at its top edge, in pixels of an icon of that size."""
    s = size / 22.0
    board = (4 * s, 3 * s, 18 * s, 20 * s)  # left, top, right, bottom
    clip = (8 * s, 1.5 * s, 14 * s, 5 * s)
    line = max(1.0, 1.6 * s)
    return board, clip, line


def distance(x, y, size):
    """How far the point lies from the outline (0 on it)."""
    board, clip, line = shape(size)

    def outside(box):
        dx = max(box[0] - x, 0.0, x - box[2])
        dy = max(box[1] - y, 0.0, y - box[3])
        return math.hypot(dx, dy)

    inner = (board[0] + line, board[1] + line, board[2] - line, board[3] - line)
    if inner[0] < x < inner[2] and inner[1] < y < inner[3]:
        to_board = min(x - inner[0], inner[2] - x, y - inner[1], inner[3] - y)
    else:
        to_board = outside(board)
    return min(to_board, outside(clip))


def coverage(size, n, within):
    """For each pixel, the share of its n x n samples within `within` of the outline."""
    out = []
    for py in range(size):
        for px in range(size):
            hits = sum(distance(px + (sx + 0.5) / n, py + (sy + 0.5) / n, size) <= within
                       for sy in range(n) for sx in range(n))
            out.append(hits / (n * n))
    return out


# The light edge around the dark outline: 1.5 pixels at the tray's 22 pixels and as wide in proportion
# at bigger sizes, so that the outline reads on a dark panel as on a light one. Task bars, window lists,
# menus and a plain tray all show the pixels as they are.
EDGE_PX = 1.5


def edged(size, dark, soft):
    """The outline in a dark grey inside its light edge, on a transparent background: soft-edged when
    asked, pixels whole for the tray (at 22 pixels soft edges blur it)."""
    n = 4 if soft else 1
    edge = EDGE_PX * max(1.0, size / 22.0)
    out = []
    for line, rim in zip(coverage(size, n, 0.0), coverage(size, n, edge)):
        # The outline lies within its edge: the edge's light shows where the outline does not cover it.
        grey = round((dark * line + 255 * (rim - line)) / rim) if rim else 0
        out += [grey, grey, grey, round(255 * rim)]
    return out


def symbolic():
    """The outline as a symbolic icon: one colour, which the panels that recolour replace."""
    board, clip, line = shape(22)
    inner = (board[0] + line, board[1] + line, board[2] - line, board[3] - line)

    def rect(box):
        return f"M{box[0]:g} {box[1]:g}H{box[2]:g}V{box[3]:g}H{box[0]:g}Z"

    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22" viewBox="0 0 22 22">\n'
        f'  <path fill="#808080" fill-rule="evenodd" d="{rect(board)}{rect(inner)}"/>\n'
        f'  <path fill="#808080" d="{rect(clip)}"/>\n'
        "</svg>\n"
    )


def main(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "tray.png").write_bytes(png(22, 22, edged(22, 0, soft=False)))
    (folder / "com.quillbox.clipboardapp-symbolic.svg").write_text(symbolic())
    (folder / "32x32.png").write_bytes(png(32, 32, edged(32, 38, soft=True)))
    (folder / "128x128.png").write_bytes(png(128, 128, edged(128, 38, soft=True)))
    (folder / "128x128@2x.png").write_bytes(png(256, 256, edged(256, 38, soft=True)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "host/config/icons")
