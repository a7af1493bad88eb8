#!/usr/bin/env python3
"""Builds the Windows icon (one .ico of six PNG images: 32, 16, 24, 48, 64 and 256 pixels square,
in that order) from the hicolor icons. Used by the Windows resource script.

    icons/make-ico.py OUTPUT.ico
"""
import struct
import sys
from pathlib import Path

SIZES = (32, 16, 24, 48, 64, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png(path, size):
    data = path.read_bytes()
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        sys.exit(f"{path}: not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if (width, height) != (size, size):
        sys.exit(f"{path}: {width}x{height}, expected {size}x{size}")
    if (depth, colour) != (8, 6):
        sys.exit(f"{path}: not 32-bit RGBA (bit depth {depth}, colour type {colour})")
    return data


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    here = Path(__file__).resolve().parent
    images = [read_png(here / "hicolor" / f"{s}x{s}" / "apps" / "morvathdeck.png", s) for s in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, image in zip(SIZES, images):
        # 256 is written as 0 in the one-byte width and height.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    Path(sys.argv[1]).write_bytes(header + entries + b"".join(images))


if __name__ == "__main__":
    main()
