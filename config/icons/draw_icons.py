#!/usr/bin/env python3
"""Draws Tinklet's program icon: a rounded tile with three piano keys and a bell-like note.

Writes the PNG images the program embeds (16, 24, 32, 48, 64 and 256 px), the bundle images
(32, 128 and 128 at double density), and the ICO and ICNS containers that hold them. Plain
Python (zlib, struct) so it runs anywhere; the images are committed, run this only to redraw.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4  # supersampling per axis


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """True when (x, y) lies inside the rectangle with corner radius r."""
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def colour_at(u, v):
    """The colour (r, g, b, a) at unit coordinates u, v in [0, 1)."""
    if not rounded_rect(u, v, 0.03, 0.03, 0.97, 0.97, 0.2):
        return (0, 0, 0, 0)
    # the tile: a deep blue to violet gradient
    t = (u + v) / 2
    colour = (int(40 + 70 * t), int(60 - 20 * t), int(160 + 40 * t), 255)
    # the note: a filled head and a stem with a flag, top right
    if (u - 0.66) ** 2 / 0.011 + (v - 0.33) ** 2 / 0.006 <= 1:
        return (255, 210, 90, 255)
    if 0.745 <= u <= 0.785 and 0.1 <= v <= 0.33:
        return (255, 210, 90, 255)
    if 0.785 <= u <= 0.86 and 0.1 <= v <= 0.2 and v - 0.1 <= (u - 0.785) * 1.3 + 0.04:
        return (255, 210, 90, 255)
    # the keys: three white keys with two black keys between them, lower half
    kx0, kx1, ky0, ky1 = 0.14, 0.86, 0.48, 0.86
    if rounded_rect(u, v, kx0, ky0, kx1, ky1, 0.04):
        width = (kx1 - kx0) / 3
        for b in (1, 2):
            bx = kx0 + b * width
            if abs(u - bx) <= width * 0.28 and v <= ky0 + (ky1 - ky0) * 0.6:
                return (25, 25, 40, 255)
        for g in (1, 2):
            if abs(u - (kx0 + g * width)) <= 0.008:
                return (120, 120, 150, 255)
        return (250, 250, 255, 255)
    return colour


def draw(size):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) / size
                    v = (y + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = colour_at(u, v)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                px = [round(acc[i] / acc[3]) for i in range(3)] + [round(alpha)]
            else:
                px = [0, 0, 0, 0]
            row.extend(px)
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images (sizes of 256 are written as 0)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns(images):
    """An ICNS file with PNG entries of the types that name 32, 64, 128 and 256 px."""
    kinds = {32: b"ic11", 64: b"ic12", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[s] + struct.pack(">I", 8 + len(d)) + d for s, d in images if s in kinds)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    images = {}
    for size in (16, 24, 32, 48, 64, 128, 256):
        images[size] = png(draw(size), size)
    for size in (16, 24, 32, 48, 64, 256):
        with open(os.path.join(HERE, f"{size}x{size}.png"), "wb") as f:
            f.write(images[size])
    with open(os.path.join(HERE, "128x128.png"), "wb") as f:
        f.write(images[128])
    with open(os.path.join(HERE, "128x128@2x.png"), "wb") as f:
        f.write(images[256])
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(ico([(s, images[s]) for s in (16, 24, 32, 48, 64, 256)]))
    with open(os.path.join(HERE, "icon.icns"), "wb") as f:
        f.write(icns([(s, images[s]) for s in (32, 64, 128, 256)]))


if __name__ == "__main__":
    main()
