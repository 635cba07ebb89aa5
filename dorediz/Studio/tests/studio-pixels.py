# studio-pixels.py RGB WIDTH HEIGHT QUESTION...: answers about a raw RGB picture of the window.
#   frame X0 Y0 X1 Y1           the synthetic camera's picture in the box, found by its yellow and
#                               blue bars: "LEFT TOP RIGHT BOTTOM", or nothing
#   find COLOUR TOL X0 Y0 X1 Y1 the bounds "LEFT TOP RIGHT BOTTOM COUNT" of the pixels within TOL of
#                               COLOUR (#rrggbb) in the box, or nothing
#   lines X0 Y0 X1 Y1           the runs of rows holding text (pixels far from the box's first
#                               pixel), one "TOP BOTTOM" a line
#   ink X0 Y0 X1 Y1             "LEFT RIGHT" of those pixels in the box, or nothing
#   block COLOUR TOL RUN X0 Y0 X1 Y1
#                               the bounds "LEFT TOP RIGHT BOTTOM" of the rows holding RUN pixels
#                               in a row within TOL of COLOUR (a button's face, not text), or nothing
#   blocks COLOUR TOL RUN X0 Y0 X1 Y1
#                               the same for each group of adjacent such rows, one line each, top first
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


def row_near(y, x0, x1, want, tolerance):
    segment = data[(y * width + x0) * 3:(y * width + x1) * 3]
    wr, wg, wb = want
    return [abs(r - wr) <= tolerance and abs(g - wg) <= tolerance and abs(b - wb) <= tolerance
            for r, g, b in zip(segment[0::3], segment[1::3], segment[2::3])]


def bounds(want, tolerance, x0, y0, x1, y1):
    left = top = None
    right = bottom = count = 0
    for y in range(y0, y1):
        xs = [x for x, inside in enumerate(row_near(y, x0, x1, want, tolerance), start=x0) if inside]
        if xs:
            left = xs[0] if left is None else min(left, xs[0])
            top = y if top is None else top
            right, bottom = max(right, xs[-1]), y
            count += len(xs)
    return (left, top, right, bottom, count) if left is not None else None


def far(a, b):
    return sum(abs(p - q) for p, q in zip(a, b)) > 90


question = sys.argv[4]
def bar(want, x0, y0, x1, y1):
    # The bounds "LEFT TOP RIGHT" of the runs of at least 20 pixels of the bar's colour: cards
    # and toolbars may cover parts of the bar, and smaller marks of the colour (a toolbar's
    # swatch) do not count.
    left = top = right = None
    for y in range(y0, y1):
        length = 0
        for x, inside in enumerate(row_near(y, x0, x1, want, 36) + [False], start=x0):
            if inside:
                length += 1
                continue
            if length >= 20:
                left = x - length if left is None else min(left, x - length)
                right = x - 1 if right is None else max(right, x - 1)
                top = y if top is None else top
            length = 0
    return (left, top, right) if left is not None else None


if question == "frame":
    x0, y0, x1, y1 = box(sys.argv[5:9])
    # The bars are 0xc0 strong; scaling softens their edges, so only their cores count.
    yellow = bar((192, 192, 0), x0, y0, x1, y1)
    blue = bar((0, 0, 192), x0, y0, x1, y1)
    if yellow and blue and yellow[2] - yellow[0] >= 20 and blue[2] - blue[0] >= 20:
        width_ = yellow[2] - yellow[0] + 1
        if yellow[0] < blue[0]:
            left, right = yellow[0] - width_, blue[2] + width_
        else:
            left, right = blue[0] - width_, yellow[2] + width_
        top = min(yellow[1], blue[1])
        print(left, top, right, top + round((right - left + 1) * 9 / 16) - 1)
elif question == "find":
    found = bounds(colour(sys.argv[5]), int(sys.argv[6]), *box(sys.argv[7:11]))
    if found:
        print(*found)
elif question in ("block", "blocks"):
    want, tolerance, run = colour(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
    x0, y0, x1, y1 = box(sys.argv[8:12])
    found = []
    for y in range(y0, y1):
        length = 0
        for x in range(x0, x1):
            length = length + 1 if all(abs(p - q) <= tolerance for p, q in zip(pixel(x, y), want)) else 0
            if length >= run:
                found.append((x - run + 1, y))
                break
    # "blocks": one line per group of adjacent rows, top first.
    groups = [found] if question == "block" else []
    if question == "blocks":
        for x, y in found:
            if groups and y == groups[-1][-1][1] + 1:
                groups[-1].append((x, y))
            else:
                groups.append([(x, y)])
    for group in groups:
        if group:
            ys = [y for _, y in group]
            print(min(x for x, _ in group), min(ys), max(x for x, _ in group) + run - 1, max(ys))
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
