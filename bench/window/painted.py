#!/usr/bin/env python3
# Waits until the welcome screen is painted on the virtual display: Xvfb
# keeps its screen in a file (-fbdir), and the welcome's button is the first
# large patch of the accent colour (#0a64c8) to appear there. Exits 0 once
# seen; 1 when `limit` seconds pass first.
#   painted.py FRAMEBUFFER_FILE [limit] [--gone]
# With --gone it waits for the colour to leave the screen instead (the
# previous window has closed).
import mmap
import struct
import sys
import time

path = sys.argv[1]
limit = float(sys.argv[2]) if len(sys.argv) > 2 and not sys.argv[2].startswith("-") else 120.0
gone = "--gone" in sys.argv
# The accent colour as Xvfb stores a pixel: B, G, R, then a byte that WebKit
# and Chromium fill differently.
accent = bytes([0xC8, 0x64, 0x0A])


def has_patch(screen, start):
    """Whether 24 pixels in a row have the accent colour."""
    at = start
    while True:
        at = screen.find(accent, at)
        if at < 0:
            return False
        if (at - start) % 4 == 0 and all(screen[at + 4 * k : at + 4 * k + 3] == accent for k in range(24)):
            return True
        at += 1


with open(path, "rb") as f:
    screen = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    header_size = struct.unpack(">I", screen[:4])[0]
    colours = struct.unpack(">I", screen[76:80])[0]
    start = header_size + colours * 12
    end_at = time.monotonic() + limit
    while time.monotonic() < end_at:
        seen = has_patch(screen, start)
        if seen != gone:
            sys.exit(0)
        time.sleep(0.005)
sys.exit(1)
