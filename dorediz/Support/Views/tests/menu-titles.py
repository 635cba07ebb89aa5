# menu-titles.py RGB WIDTH HEIGHT N: the middle "X Y" of the menu bar's Nth title in a raw RGB
# window picture (the bar's first rows; a title is a run of inked columns, words apart).
import sys

path, width, height, wanted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = open(path, "rb").read()
if len(data) != width * height * 3:
    sys.exit("the picture is not %d x %d" % (width, height))
rows = range(2, 22)


def px(x, y):
    i = (y * width + x) * 3
    return data[i:i + 3]


fill = px(width - 4, 12)
ink = [any(max(abs(a - b) for a, b in zip(px(x, y), fill)) > 30 for y in rows) for x in range(width)]
titles, start, end, gap = [], None, 0, 0
for x, inked in enumerate(ink):
    if inked:
        if start is None:
            start = x
        gap, end = 0, x
    elif start is not None:
        gap += 1
        if gap > 8:
            titles.append((start, end))
            start = None
if start is not None:
    titles.append((start, end))
if len(titles) < wanted:
    sys.exit(1)
print((titles[wanted - 1][0] + titles[wanted - 1][1]) // 2, 12)
