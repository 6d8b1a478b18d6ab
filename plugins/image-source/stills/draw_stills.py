#!/usr/bin/env python3
"""Draws the still pictures of idle camera tiles (800x450 PNG files):
loading, empty, disconnected, timed out and power saving. Flat shapes on a
dark background, drawn from distance functions, written with zlib only.

usage: draw_stills.py OUTPUT_FOLDER
"""
import math
import os
import struct
import sys
import zlib

W, H = 800, 450
BACKGROUND = (32, 34, 38)


def write_png(path, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(shapes):
    """shapes: list of (distance(x, y) -> float, colour); a pixel takes the
    colour of the first shape whose distance is below 0.5 (with a one-pixel
    blend at the edge)."""
    rows = []
    for y in range(H):
        row = bytearray()
        for x in range(W):
            r, g, b = BACKGROUND
            for dist, colour in shapes:
                d = dist(x + 0.5, y + 0.5)
                if d < 0.5:
                    a = min(1.0, 0.5 - d) if d > -0.5 else 1.0
                    r = round(r + (colour[0] - r) * a)
                    g = round(g + (colour[1] - g) * a)
                    b = round(b + (colour[2] - b) * a)
                    break
            row += bytes((r, g, b))
        rows.append(row)
    return rows


def circle(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) - radius


def ring(cx, cy, radius, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - radius) - width / 2


def box(x0, y0, x1, y1, corner=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - corner, (y1 - y0) / 2 - corner

    def dist(x, y):
        dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(dx, 0), max(dy, 0)) + min(max(dx, dy), 0) - corner

    return dist


def segment(x0, y0, x1, y1, width):
    def dist(x, y):
        vx, vy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * vx + (y - y0) * vy) / (vx * vx + vy * vy)))
        return math.hypot(x - x0 - t * vx, y - y0 - t * vy) - width / 2

    return dist


def arc(cx, cy, radius, width, gap_deg):
    """A ring open at the top by gap_deg degrees."""
    def dist(x, y):
        angle = math.degrees(math.atan2(x - cx, -(y - cy)))  # 0 at the top
        if abs(angle) < gap_deg / 2:
            ex = cx + radius * math.sin(math.radians(math.copysign(gap_deg / 2, angle)))
            ey = cy - radius * math.cos(math.radians(gap_deg / 2))
            return math.hypot(x - ex, y - ey) - width / 2
        return abs(math.hypot(x - cx, y - cy) - radius) - width / 2

    return dist


CX, CY = W / 2, H / 2


def loading():
    shapes = []
    for i in range(8):
        a = math.radians(i * 45)
        shade = 90 + i * 20
        shapes.append((circle(CX + 60 * math.sin(a), CY - 60 * math.cos(a), 12), (shade, shade, shade)))
    return shapes


def empty():
    grey = (110, 114, 120)
    return [(box(CX - 60, CY - 8, CX + 60, CY + 8, 4), grey), (box(CX - 8, CY - 60, CX + 8, CY + 60, 4), grey)]


def disconnected():
    red = (214, 72, 64)
    return [
        (segment(CX - 110, CY + 40, CX + 110, CY - 40, 14), (230, 230, 230)),
        (box(CX - 150, CY - 22, CX - 20, CY + 22, 22), red),
        (box(CX + 20, CY - 22, CX + 150, CY + 22, 22), red),
    ]


def timed_out():
    amber = (230, 170, 40)
    return [
        (segment(CX, CY, CX, CY - 60, 12), amber),
        (segment(CX, CY, CX + 45, CY + 20, 12), amber),
        (ring(CX, CY, 90, 14), amber),
    ]


def power_saving():
    green = (70, 190, 110)
    return [(segment(CX, CY - 100, CX, CY - 10, 16), green), (arc(CX, CY, 80, 16, 70), green)]


PICTURES = {
    "loaddingFrame.png": loading,
    "emptySource800x450.png": empty,
    "disconnectFrame.png": disconnected,
    "time_out.png": timed_out,
    "power_saving_off.png": power_saving,
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, shapes in PICTURES.items():
        write_png(os.path.join(out, name), render(shapes()))


if __name__ == "__main__":
    main()
