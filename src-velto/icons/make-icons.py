#!/usr/bin/env python3
"""Draws the kalmir logo (a shield with a K on a navy-to-teal square) from geometry.

  make-icons.py --rgba OUT      raw 256 x 256 RGBA pixels, rows top to bottom (the window icon)
  make-icons.py --bundle DIR    32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico

The build runs the first form; the bundle icons are made with the second and committed.
Standard library only, so the build needs nothing beyond Python 3.
"""
import argparse
import math
import os
import struct
import zlib

NAVY = (27, 37, 89)
TEAL = (14, 140, 140)
WHITE = (244, 247, 251)
SS = 4  # samples per pixel along each axis


def background(x, y):
    t = min(1.0, max(0.0, (x + y) / 2.0))
    return tuple(NAVY[i] + (TEAL[i] - NAVY[i]) * t for i in range(3))


def in_shield(x, y):
    u = (x - 0.5) / 0.24
    if abs(u) > 1.0:
        return False
    top = 0.18 + 0.04 * (1.0 - u * u)
    if y < top:
        return False
    if y <= 0.52:
        return True
    t = (y - 0.52) / 0.34
    if t >= 1.0:
        return False
    return abs(x - 0.5) <= 0.24 * (1.0 - t ** 1.6)


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py) <= half_width


def in_letter(x, y):
    if 0.385 <= x <= 0.445 and 0.33 <= y <= 0.69:
        return True
    return (near_segment(x, y, 0.445, 0.535, 0.595, 0.345, 0.031)
            or near_segment(x, y, 0.48, 0.50, 0.61, 0.675, 0.031))


def render(size):
    """size x size RGBA bytes, fully opaque."""
    out = bytearray(size * size * 4)
    step = 1.0 / (size * SS)
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            for sy in range(SS):
                y = (py * SS + sy + 0.5) * step
                for sx in range(SS):
                    x = (px * SS + sx + 0.5) * step
                    c = WHITE if in_shield(x, y) and not in_letter(x, y) else background(x, y)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            i = (py * size + px) * 4
            n = SS * SS
            out[i:i + 4] = bytes((round(acc[0] / n), round(acc[1] / n), round(acc[2] / n), 255))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes); PNG-compressed icon entries."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def icns(chunks):
    """chunks: list of (four-letter type, png bytes)."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in chunks)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rgba")
    ap.add_argument("--bundle")
    args = ap.parse_args()
    if not args.rgba and not args.bundle:
        ap.error("give --rgba or --bundle")
    pixels = {}

    def px(size):
        if size not in pixels:
            pixels[size] = render(size)
        return pixels[size]

    if args.rgba:
        write(args.rgba, px(256))
    if args.bundle:
        d = args.bundle
        write(os.path.join(d, "32x32.png"), png(32, px(32)))
        write(os.path.join(d, "128x128.png"), png(128, px(128)))
        write(os.path.join(d, "128x128@2x.png"), png(256, px(256)))
        write(os.path.join(d, "icon.ico"),
              ico([(s, png(s, px(s))) for s in (16, 32, 48, 256)]))
        write(os.path.join(d, "icon.icns"),
              icns([(b"ic11", png(32, px(32))), (b"ic12", png(64, px(64))),
                    (b"ic07", png(128, px(128))), (b"ic13", png(256, px(256))),
                    (b"ic08", png(256, px(256)))]))


if __name__ == "__main__":
    main()
