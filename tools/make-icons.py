#!/usr/bin/env python3
"""Draws the program's icons (a clipboard outline with its clip at the top edge) as RGBA PNG files."""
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


def clipboard(size, grey, soft):
    """Coverage of a rounded board outline and a clip, sampled 4x4 per pixel for soft edges."""
    s = size / 22.0
    board = (4 * s, 3 * s, 18 * s, 20 * s)  # left, top, right, bottom
    clip = (8 * s, 1.5 * s, 14 * s, 5 * s)
    line = max(1.0, 1.6 * s)

    def inside(x, y, box, inset=0.0):
        return box[0] + inset <= x <= box[2] - inset and box[1] + inset <= y <= box[3] - inset

    out = []
    n = 4 if soft else 1
    for py in range(size):
        for px in range(size):
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    x = px + (sx + 0.5) / n
                    y = py + (sy + 0.5) / n
                    on_board = inside(x, y, board) and not inside(x, y, board, line)
                    on_clip = inside(x, y, clip)
                    hits += on_board or on_clip
            alpha = round(255 * hits / (n * n))
            out += [grey, grey, grey, alpha]
    return out


def main(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "tray.png").write_bytes(png(22, 22, clipboard(22, 0, soft=False)))
    (folder / "32x32.png").write_bytes(png(32, 32, clipboard(32, 38, soft=True)))
    (folder / "128x128.png").write_bytes(png(128, 128, clipboard(128, 38, soft=True)))
    (folder / "128x128@2x.png").write_bytes(png(256, 256, clipboard(256, 38, soft=True)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "host/config/icons")
