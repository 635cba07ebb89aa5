# screen-crop.py SCREEN WIDTH HEIGHT X Y W H OUT: the W x H box at (X, Y) of a raw RGB screen
# picture, as raw RGB written to OUT; the parts past the screen's edges are black.
import sys

path, sw, sh, x0, y0, w, h, out = sys.argv[1], *map(int, sys.argv[2:8]), sys.argv[8]
data = open(path, "rb").read()
if len(data) != sw * sh * 3:
    sys.exit("the screen picture is not %d x %d" % (sw, sh))
rows = []
for y in range(y0, y0 + h):
    left, right = min(max(x0, 0), sw), max(min(x0 + w, sw), 0)
    if 0 <= y < sh and left < right:
        rows.append(bytes(3 * (left - x0)) + data[(y * sw + left) * 3:(y * sw + right) * 3] +
                    bytes(3 * (x0 + w - right)))
    else:
        rows.append(bytes(3 * w))
open(out, "wb").write(b"".join(rows))
