#!/usr/bin/env python3
"""Checks a compiled Windows resource file (windres -O res): the version block, the icon group
32512 of six PNG images (32, 16, 24, 48, 64, 256) and the common-controls manifest.

    scripts/check-windows-resources.py FILE.res
"""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def read_id(data, at):
    if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def resources(data):
    found, at = {}, 0
    while at + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, at)
        kind, rest = read_id(data, at + 8)
        name, rest = read_id(data, rest)
        body = at + header
        if size:
            found[(kind, name)] = data[body:body + size]
        at = (body + size + 3) & ~3
    return found


def fail(text):
    sys.exit(f"windows resources: {text}")


def main():
    found = resources(open(sys.argv[1], "rb").read())

    group = found.get((RT_GROUP_ICON, 32512)) or fail("no icon group 32512")
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    if (reserved, kind, count) != (0, 1, 6):
        fail(f"icon group holds {count} images")
    widths = []
    for i in range(count):
        width, height, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = found.get((RT_ICON, ident)) or fail(f"icon image {ident} missing")
        if width != height or bits != 32 or not image.startswith(b"\x89PNG\r\n\x1a\n") or len(image) != size:
            fail(f"icon image {i} is not a square 32-bit PNG")
        widths.append(width or 256)
    if widths != [32, 16, 24, 48, 64, 256]:
        fail(f"icon sizes {widths}")

    version = found.get((RT_VERSION, 1)) or fail("no version block")
    fixed = version.find(struct.pack("<I", 0xFEEF04BD))
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", version, fixed + 8)
    file_os, file_type = struct.unpack_from("<II", version, fixed + 32)
    if (file_ms, file_ls, product_ms, product_ls) != (0x00010003, 0, 0x00010003, 0):
        fail("fixed version is not 1.3.0.0")
    if (file_os, file_type) != (0x4, 0x1):
        fail("not an application for 32-bit Windows")
    text = version.decode("utf-16-le", errors="replace")
    for key, value in [("CompanyName", "Tollwain Enterprises"), ("FileDescription", "Morvathdeck"),
                       ("FileVersion", "1.3.0"), ("ProductName", "Morvathdeck"), ("ProductVersion", "1.3.0"),
                       ("LegalCopyright", "Tollwain Enterprises")]:
        at = text.find(key + "\0")
        if at < 0 or value not in text[at:at + 120].split("\0", 1)[1].lstrip("\0"):
            fail(f"{key} is not {value!r}")
    if "000004b0" not in text or struct.pack("<HH", 0, 0x04B0) not in version:
        fail("the string table is not language neutral, Unicode")

    manifest = (found.get((RT_MANIFEST, 1)) or fail("no manifest")).decode("utf-8")
    for part in ['name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"', 'type="win32"',
                 'processorArchitecture="*"', 'publicKeyToken="6595b64144ccf1df"', 'language="*"']:
        if part not in manifest:
            fail(f"manifest lacks {part}")
    print("windows resources: version block, icon group 32512 (6 PNG images) and manifest checked")


if __name__ == "__main__":
    main()
