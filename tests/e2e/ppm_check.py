#!/usr/bin/env python3
"""Checks a page rendered at 72 dpi (PPM) against the label printed 100 mm wide
at the top left corner of the printable area: a red left half, a transparent
(white) top right quarter, a blue bottom right quarter, white beyond.
Usage: ppm_check.py PAGE.ppm LEFT_PT TOP_PT"""
import sys


def read_ppm(path):
    data = open(path, "rb").read()
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    pos += 1
    w, h = int(parts[1]), int(parts[2])
    return w, h, data[pos:]


w, h, px = read_ppm(sys.argv[1])
left, top = float(sys.argv[2]), float(sys.argv[3])
width = 100 / 25.4 * 72  # 100 mm in points, one pixel each at 72 dpi
unit = width / 400  # one image pixel


def at(x, y):
    i = (int(y) * w + int(x)) * 3
    return tuple(px[i:i + 3])


def near(c, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(c, want))


failures = []
checks = [
    ("red half", left + 100 * unit, top + 100 * unit, (200, 30, 30)),
    ("transparent quarter is white", left + 300 * unit, top + 50 * unit, (255, 255, 255)),
    ("blue quarter", left + 300 * unit, top + 150 * unit, (20, 40, 220)),
    ("white right of the image", left + width + 10, top + 100 * unit, (255, 255, 255)),
    ("white below the image", left + 100 * unit, top + 200 * unit + 10, (255, 255, 255)),
]
for name, x, y, want in checks:
    if not near(at(x, y), want):
        failures.append(f"{name}: {at(x, y)} at ({x:.0f},{y:.0f}), want {want}")
# The printed width: the last blue pixel of a row through the blue quarter.
row = top + 150 * unit
right = max((x for x in range(w) if near(at(x, row), (20, 40, 220))), default=-1)
if abs((right + 1 - left) - width) > 3:
    failures.append(f"printed {right + 1 - left:.1f} pt wide, want {width:.1f} pt (100 mm)")
first = min((x for x in range(w) if near(at(x, top + 100 * unit), (200, 30, 30))), default=-1)
if abs(first - left) > 2:
    failures.append(f"the image starts at x={first}, want {left:.0f}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("page ok")
