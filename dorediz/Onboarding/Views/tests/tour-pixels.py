# tour-pixels.py RGB WIDTH HEIGHT QUESTION...: answers about a raw RGB picture for the tour's
# later stages.
#   boxes X Y0 MIN         the cards down column X below Y0: runs of the bar or the raised
#                          colour (a hovered card), at least MIN high, as "TOP BOTTOM" lines
#   marks X0 X1 Y0 Y1 BG   the marks (text, symbols) in the band: columns unlike BG by more
#                          than 40, grouped where less than 10 columns apart, as "LEFT RIGHT"
#   share COLOUR           the share of the picture within 40 of COLOUR, 0 to 1
#   flat                   "yes" when a sample of every 97th pixel is within 8 of the first (blank)
import sys

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
if len(data) != width * height * 3:
    sys.exit("the picture is not %d x %d" % (width, height))


def pixel(x, y):
    i = (y * width + x) * 3
    return data[i], data[i + 1], data[i + 2]


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def within(a, b, limit):
    return all(abs(p - q) <= limit for p, q in zip(a, b))


question = sys.argv[4]
if question == "boxes":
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
