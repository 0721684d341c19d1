#!/usr/bin/env python3
"""Draws the application icon (three candles rising on a dark tile) at 32, 128 and 256
pixels and writes icons/*.png and icons/icon.ico. Run by hand when the artwork changes."""
import struct
import sys
import zlib
from pathlib import Path

BACKGROUND = (24, 24, 27, 255)
RIM = (59, 130, 246, 255)
CANDLES = [  # (x centre, body top, body bottom, wick top, wick bottom, colour), unit square
    (0.28, 0.52, 0.74, 0.44, 0.82, (239, 68, 68, 255)),
    (0.50, 0.36, 0.60, 0.28, 0.68, (34, 197, 94, 255)),
    (0.72, 0.20, 0.46, 0.12, 0.54, (34, 197, 94, 255)),
]


def pixel(size, x, y):
    u, v = (x + 0.5) / size, (y + 0.5) / size
    radius = 0.18
    dx = max(radius - u, 0, u - (1 - radius))
    dy = max(radius - v, 0, v - (1 - radius))
    distance = (dx * dx + dy * dy) ** 0.5
    if distance > radius:
        return (0, 0, 0, 0)
    colour = RIM if distance > radius - 0.05 and (dx or dy) else BACKGROUND
    if u < 0.04 or u > 0.96 or v < 0.04 or v > 0.96:
        colour = RIM
    for centre, top, bottom, wick_top, wick_bottom, candle in CANDLES:
        if abs(u - centre) <= 0.075 and top <= v <= bottom:
            return candle
        if abs(u - centre) <= 0.018 and wick_top <= v <= wick_bottom:
            return candle
    return colour


def png(size):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(size, x, y)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "icons")
    out.mkdir(exist_ok=True)
    images = []
    for size in (32, 128, 256):
        data = png(size)
        (out / f"{size}x{size}.png").write_bytes(data)
        images.append((size, data))
    (out / "icon.ico").write_bytes(ico(images))


if __name__ == "__main__":
    main()
