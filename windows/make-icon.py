#!/usr/bin/env python3
"""Draws updater.exe's icon, a white arrow down onto a bar on a blue rounded square, into an .ico.

Python's standard library only, and the same bytes on every run, so the committed updater.ico can
be made again and compared: python3 windows/make-icon.py windows/updater.ico
"""
import struct
import sys
import zlib

BLUE = (0x1F, 0x6F, 0xC8)
WHITE = (0xFF, 0xFF, 0xFF)
SIZES = (16, 32, 48, 256)
# Each pixel's colour and coverage is the mean of this many samples per side.
SAMPLES = 4


def inside_rounded_square(x, y):
    """x and y in 0..1; the square leaves a small margin and has rounded corners."""
    margin, radius = 0.03, 0.2
    low, high = margin + radius, 1 - margin - radius
    nearest_x = min(max(x, low), high)
    nearest_y = min(max(y, low), high)
    return (x - nearest_x) ** 2 + (y - nearest_y) ** 2 <= radius**2


def inside_arrow(x, y):
    """The shaft, the head pointing down and the bar it lands on."""
    shaft = 0.41 <= x <= 0.59 and 0.16 <= y <= 0.50
    head_top, head_tip = 0.44, 0.70
    head = head_top <= y <= head_tip and abs(x - 0.5) <= 0.28 * (head_tip - y) / (head_tip - head_top)
    bar = 0.22 <= x <= 0.78 and 0.76 <= y <= 0.86
    return shaft or head or bar


def render(size):
    """Rows of (r, g, b, a) from the top, anti-aliased by supersampling."""
    rows = []
    for row in range(size):
        pixels = []
        for column in range(size):
            covered = white = 0
            for sample_y in range(SAMPLES):
                for sample_x in range(SAMPLES):
                    x = (column + (sample_x + 0.5) / SAMPLES) / size
                    y = (row + (sample_y + 0.5) / SAMPLES) / size
                    if inside_rounded_square(x, y):
                        covered += 1
                        white += inside_arrow(x, y)
            if covered == 0:
                pixels.append((0, 0, 0, 0))
                continue
            share = white / covered
            colour = tuple(round(b + (w - b) * share) for b, w in zip(BLUE, WHITE))
            pixels.append(colour + (round(255 * covered / SAMPLES**2),))
        rows.append(pixels)
    return rows


def png(rows):
    """An RGBA PNG: what an .ico holds for 256 pixels."""
    size = len(rows)
    raw = b"".join(b"\0" + bytes(channel for pixel in row for channel in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(rows):
    """A 32-bit bitmap with its AND mask, bottom row first: what an .ico holds for the small sizes."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row_bytes = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = 0
        for column, pixel in enumerate(row):
            if pixel[3] == 0:
                bits |= 1 << (mask_row_bytes * 8 - 1 - column)
        mask += bits.to_bytes(mask_row_bytes, "big")
    return header + colours + mask


def main():
    images = [png(render(size)) if size == 256 else bitmap(render(size)) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    for size, image in zip(SIZES, images):
        side = size % 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(sys.argv[1], "wb") as icon:
        icon.write(directory + b"".join(images))


if __name__ == "__main__":
    main()
