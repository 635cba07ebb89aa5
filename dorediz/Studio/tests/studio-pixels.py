# studio-pixels.py RGB WIDTH HEIGHT QUESTION...: answers about a raw RGB picture of the window.
#   frame X0 Y0 X1 Y1           the synthetic camera's picture in the box, found by its yellow and
#                               blue bars: "LEFT TOP RIGHT BOTTOM", or nothing
#   find COLOUR TOL X0 Y0 X1 Y1 the bounds "LEFT TOP RIGHT BOTTOM COUNT" of the pixels within TOL of
#                               COLOUR (#rrggbb) in the box, or nothing
#   lines X0 Y0 X1 Y1           the runs of rows holding text (pixels far from the box's first
#                               pixel), one "TOP BOTTOM" a line
#   ink X0 Y0 X1 Y1             "LEFT RIGHT" of those pixels in the box, or nothing
#   differs OTHER X0 Y0 X1 Y1   how many pixels of the box differ (by more than 40) from the
#                               picture OTHER of the same size
# The picture is read once, in time linear in its size.
import sys

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
if len(data) != width * height * 3:
    sys.exit("the picture is not %d x %d" % (width, height))


def pixel(x, y, source=data):
    i = (y * width + x) * 3
    return source[i], source[i + 1], source[i + 2]


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def box(values):
    x0, y0, x1, y1 = (int(v) for v in values)
    return max(0, x0), max(0, y0), min(width, x1), min(height, y1)


def bounds(want, tolerance, x0, y0, x1, y1):
    left = top = None
    right = bottom = count = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            if all(abs(p - q) <= tolerance for p, q in zip(pixel(x, y), want)):
                left = x if left is None else min(left, x)
                top = y if top is None else top
                right, bottom = max(right, x), y
                count += 1
    return (left, top, right, bottom, count) if left is not None else None


def far(a, b):
    return sum(abs(p - q) for p, q in zip(a, b)) > 90


question = sys.argv[4]
if question == "frame":
    x0, y0, x1, y1 = box(sys.argv[5:9])
    # The bars are 0xc0 strong; scaling softens their edges, so only their cores count.
    yellow = bounds((192, 192, 0), 36, x0, y0, x1, y1)
    blue = bounds((0, 0, 192), 36, x0, y0, x1, y1)
    if yellow and blue and yellow[4] > 200 and blue[4] > 200:
        bar = (yellow[2] - yellow[0] + 1)
        if yellow[0] < blue[0]:
            left, right = yellow[0] - bar, blue[2] + bar
        else:
            left, right = blue[0] - bar, yellow[2] + bar
        top = min(yellow[1], blue[1])
        print(left, top, right, top + round((right - left + 1) * 9 / 16) - 1)
elif question == "find":
    found = bounds(colour(sys.argv[5]), int(sys.argv[6]), *box(sys.argv[7:11]))
    if found:
        print(*found)
elif question in ("lines", "ink"):
    x0, y0, x1, y1 = box(sys.argv[5:9])
    background = pixel(x0, y0)
    rows, xs = [], []
    for y in range(y0, y1):
        hits = [x for x in range(x0, x1) if far(pixel(x, y), background)]
        rows.append(bool(hits))
        xs += hits
    if question == "ink":
        if xs:
            print(min(xs), max(xs))
    else:
        start = None
        for i, inked in enumerate(rows + [False]):
            if inked and start is None:
                start = i
            elif not inked and start is not None:
                print(y0 + start, y0 + i - 1)
                start = None
elif question == "differs":
    other = open(sys.argv[5], "rb").read()
    if len(other) != len(data):
        print(width * height)
        sys.exit()
    x0, y0, x1, y1 = box(sys.argv[6:10])
    print(sum(1 for y in range(y0, y1) for x in range(x0, x1)
              if max(abs(p - q) for p, q in zip(pixel(x, y), pixel(x, y, other))) > 40))
else:
    sys.exit("unknown question " + question)
