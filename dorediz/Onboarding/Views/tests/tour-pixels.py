# tour-pixels.py RGB WIDTH HEIGHT QUESTION...: answers about a raw RGB picture for the tour's steps.
#   buttons COLOUR X0 Y0 X1 Y1   the faces of that colour's buttons in the box, top first: one
#                                "LEFT TOP RIGHT BOTTOM" per group of adjacent rows holding at
#                                least 40 pixels of it (within 6), so a label across the face
#                                keeps it whole and small marks of the colour do not count
#   rows X Y0 Y1                 the checklist's row cards down column X: "TOP BOTTOM done" for
#                                the bar colour, "TOP BOTTOM todo" for the raised one, 40 high or more
#   mean X0 Y0 X1 Y1             the box's mean colour, "R G B"
#   boxes X Y0 MIN               the cards down column X below Y0: runs of the bar or the raised
#                                colour (a hovered card), at least MIN high, as "TOP BOTTOM" lines
#   marks X0 X1 Y0 Y1 BG         the marks (text, symbols) in the band: columns unlike BG by more
#                                than 40, grouped where less than 10 columns apart, as "LEFT RIGHT"
#   share COLOUR                 the share of the picture within 40 of COLOUR, 0 to 1
#   flat                         "yes" when a sample of every 97th pixel is within 8 of the first (blank)
# The picture is read once, in time linear in its size.
import sys

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
if len(data) != width * height * 3:
    sys.exit("the picture is not %d x %d" % (width, height))


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def box(values):
    x0, y0, x1, y1 = (int(v) for v in values)
    return max(0, x0), max(0, y0), min(width, x1), min(height, y1)


def near(p, want, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(p, want))


def pixel(x, y):
    i = (y * width + x) * 3
    return data[i], data[i + 1], data[i + 2]



def within(a, b, limit):
    return all(abs(p - q) <= limit for p, q in zip(a, b))


question = sys.argv[4]
if question == "buttons":
    want = colour(sys.argv[5])
    x0, y0, x1, y1 = box(sys.argv[6:10])
    group = None
    for y in range(y0, y1 + 1):
        xs = [x for x in range(x0, x1) if near(pixel(x, y), want, 6)] if y < y1 else []
        if len(xs) >= 40:
            group = [min(xs), y, max(xs), y] if group is None else \
                [min(group[0], min(xs)), group[1], max(group[2], max(xs)), y]
        elif group is not None:
            print(*group)
            group = None
elif question == "rows":
    x, y0, y1 = int(sys.argv[5]), int(sys.argv[6]), min(height, int(sys.argv[7]))
    kinds = (("done", (34, 34, 38)), ("todo", (43, 43, 48)))
    start, kind = None, None
    for y in range(y0, y1 + 1):
        now = None
        if y < y1:
            now = next((name for name, want in kinds if near(pixel(x, y), want, 2)), None)
        if now != kind:
            if kind is not None and y - start >= 40:
                print(start, y - 1, kind)
            start, kind = y, now
elif question == "mean":
    x0, y0, x1, y1 = box(sys.argv[5:9])
    sums, count = [0, 0, 0], 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            for i, v in enumerate(pixel(x, y)):
                sums[i] += v
            count += 1
    print(*(round(s / max(count, 1)) for s in sums))
elif question == "boxes":
    x, top, least = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
    fills = (colour("#222226"), colour("#2b2b30"))
    start = None
    for y in range(max(0, top), height + 1):
        inside = y < height and any(within(pixel(x, y), f, 3) for f in fills)
        if inside and start is None:
            start = y
        elif not inside and start is not None:
            if y - start >= least:
                print(start, y - 1)
            start = None
elif question == "marks":
    x0, x1, y0, y1 = (int(v) for v in sys.argv[5:9])
    background = colour(sys.argv[9])
    columns = [x for x in range(max(0, x0), min(x1, width))
               if any(not within(pixel(x, y), background, 40) for y in range(max(0, y0), min(y1, height)))]
    groups = []
    for x in columns:
        if groups and x - groups[-1][1] < 10:
            groups[-1][1] = x
        else:
            groups.append([x, x])
    for left, right in groups:
        print(left, right)
elif question == "share":
    want = colour(sys.argv[5])
    count = sum(1 for i in range(0, len(data), 3) if within(data[i:i + 3], want, 40))
    print("%.4f" % (count / (width * height)))
elif question == "flat":
    first = data[0:3]
    print("yes" if all(within(data[i:i + 3], first, 8) for i in range(0, len(data), 3 * 97)) else "no")
else:
    sys.exit("unknown question " + question)
