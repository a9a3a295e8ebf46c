#!/usr/bin/env python3
"""Draws the application icons in config/icons from icon.svg (the same picture
as the page's AppIcon): the PNG sizes the window and the desktop entry use,
the .ico and .icns that other desktops' installers take. Run it after a change
to icon.svg; its outputs are committed.
"""
import struct
import subprocess
import sys
from pathlib import Path

icons = Path(__file__).resolve().parents[2] / "config" / "icons"
svg = icons / "icon.svg"
PNGS = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}


def render(size: int, out: Path) -> None:
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", str(out), str(svg)], check=True)


def write_ico(pngs: list[tuple[int, bytes]], out: Path) -> None:
    # ICONDIR, then one ICONDIRENTRY per image, then the PNG images themselves.
    head = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(head) + 16 * len(pngs)
    entries, data = b"", b""
    for size, png in pngs:
        side = 0 if size >= 256 else size  # 0 means 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    out.write_bytes(head + entries + data)


def main() -> int:
    for name, size in PNGS.items():
        render(size, icons / name)
    sized = [(size, (icons / name).read_bytes()) for name, size in PNGS.items()]
    write_ico(sized, icons / "icon.ico")
    subprocess.run(["png2icns", str(icons / "icon.icns"), str(icons / "32x32.png"), str(icons / "128x128.png"),
                    str(icons / "128x128@2x.png")], check=True, stdout=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
