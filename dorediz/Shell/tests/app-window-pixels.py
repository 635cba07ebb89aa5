# app-window-pixels.py RGB WIDTH HEIGHT QUESTION...: answers about a raw RGB window picture.
#   save PNG                 the picture as a PNG, written under a temporary name
#   at X Y                   "R G B" of one pixel
#   near X Y COLOUR          "yes" when that pixel is COLOUR (#rrggbb, within 3), else "no"
#   runs X COLOUR            the vertical runs of COLOUR (#rrggbb, within 3) down column X: "TOP BOTTOM" lines
#   find COLOUR X0 Y0 X1 Y1  the bounds "LEFT TOP RIGHT BOTTOM" of the pixels of COLOUR in the box, or nothing
import os, struct, sys, zlib

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
if len(data) != width * height * 3:
    sys.exit("the picture is not %d x %d" % (width, height))


def pixel(x, y):
    i = (y * width + x) * 3
    return data[i], data[i + 1], data[i + 2]


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def near(a, b):
    return all(abs(p - q) <= 3 for p, q in zip(a, b))


question = sys.argv[4]
if question == "save":
    out = sys.argv[5]
    rows = b"".join(b"\0" + data[y * width * 3:(y + 1) * width * 3] for y in range(height))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    open(out + ".tmp", "wb").write(png)
    os.replace(out + ".tmp", out)
elif question == "at":
    print("%d %d %d" % pixel(int(sys.argv[5]), int(sys.argv[6])))
elif question == "near":
    print("yes" if near(pixel(int(sys.argv[5]), int(sys.argv[6])), colour(sys.argv[7])) else "no")
elif question == "runs":
    x, want = int(sys.argv[5]), colour(sys.argv[6])
    start = None
    for y in range(height + 1):
        inside = y < height and near(pixel(x, y), want)
        if inside and start is None:
            start = y
        elif not inside and start is not None:
            print(start, y - 1)
            start = None
elif question == "find":
    want = colour(sys.argv[5])
    x0, y0, x1, y1 = (max(0, int(v)) for v in sys.argv[6:10])
    xs, ys = [], []
    for y in range(y0, min(y1, height)):
        for x in range(x0, min(x1, width)):
            if near(pixel(x, y), want):
                xs.append(x)
                ys.append(y)
    if xs:
        print(min(xs), min(ys), max(xs), max(ys))
