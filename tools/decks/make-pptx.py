#!/usr/bin/python3
"""Writes PowerPoint (.pptx) test decks with LibreOffice Impress, scripted through UNO.

Usage: make-pptx.py DESCRIPTION.json

DESCRIPTION holds {"decks": [DECK, ...]}; each DECK is
  {"path": "/abs/out.pptx",
   "pdf": "/abs/out.pdf",              # optional: the written deck, read back, drawn as PDF
   "masters": 1,                       # number of slide masters (slides cycle through them)
   "slides": [SLIDE, ...]}
and each SLIDE may hold
  {"title": "...", "body": ["line", ...], "notes": "...", "hidden": true,
   "picture": {"width": 64, "height": 48, "rgb": [200, 30, 30]},
   "pictures": [PICTURE, ...],
   "textboxes": [TEXTBOX, ...],
   "panels": [{"x": 0, "y": 0, "w": 28000, "h": 15750, "rgb": [20, 30, 40]}],
   "background": [255, 255, 255],
   "table": [["a", "b"], ["c", "d"]]}
A PICTURE is {"width", "height", "rgb", "flat": true for one colour, "x", "y", "w", "h",
"description"}; equal pictures are one file in the deck. A TEXTBOX is {"x", "y", "w", "h",
"text", "rgb", "size" (points), "bold", "underline", "group": true to group it with the other
grouped boxes of the slide}, or with "runs": [{"text", "rgb", "size", "bold", "underline"}, ...]
in place of "text" for runs of their own formatting. A SLIDE's "chart": true adds a chart. Positions and sizes are in 1/100 mm on a 28000 x 15750 slide.

Every deck is written by one private, headless LibreOffice that this script starts and
stops itself; it runs with a throw-away profile and gives up after a time limit.
Run it with Debian's /usr/bin/python3, which has the uno module.
"""

import fcntl
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import uno
from com.sun.star.awt import Point, Size
from com.sun.star.beans import PropertyValue

TIME_LIMIT_S = 120
AUTOLAYOUT_TITLE = 0
AUTOLAYOUT_TITLE_CONTENT = 1
AUTOLAYOUT_ONLY_TITLE = 19


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def write_png(path, width, height, rgb, flat=False):
    """A plain RGB PNG with a two-colour diagonal, so the picture is not flat (unless asked)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            if flat or x * height > y * width:
                rows.extend(rgb)
            else:
                rows.extend((255 - rgb[0], 255 - rgb[1], 255 - rgb[2]))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows)))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def rgb_int(rgb):
    return (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]


def shapes_of(page, kind):
    return [page.getByIndex(i) for i in range(page.getCount())
            if page.getByIndex(i).getShapeType() == kind]


def connect(pipe_name, process):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + 60
    while True:
        try:
            return resolver.resolve(
                "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe_name)
        except Exception:
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("LibreOffice did not start")
            time.sleep(0.1)


def add_picture(doc, ctx, page, item, png):
    write_png(png, item.get("width", 64), item.get("height", 48), item.get("rgb", [200, 30, 30]),
              item.get("flat", False))
    provider = ctx.ServiceManager.createInstanceWithContext(
        "com.sun.star.graphic.GraphicProvider", ctx)
    graphic = provider.queryGraphic((prop("URL", uno.systemPathToFileUrl(png)),))
    shape = doc.createInstance("com.sun.star.drawing.GraphicObjectShape")
    page.add(shape)
    shape.Graphic = graphic
    shape.setSize(Size(item["w"], item["h"]))
    shape.setPosition(Point(item["x"], item["y"]))
    shape.Description = item.get("description", "")


def fill_slide(doc, ctx, page, item, work, index):
    title = item.get("title")
    body = item.get("body")
    if body is not None:
        page.Layout = AUTOLAYOUT_TITLE_CONTENT
    elif title is not None:
        page.Layout = AUTOLAYOUT_ONLY_TITLE
    if title is not None:
        for shape in shapes_of(page, "com.sun.star.presentation.TitleTextShape"):
            shape.setString(title)
    if body is not None:
        for shape in shapes_of(page, "com.sun.star.presentation.OutlinerShape"):
            shape.setString("\n".join(body))
    if item.get("hidden"):
        page.Visible = False
    notes = item.get("notes")
    if notes is not None:
        notes_page = page.getNotesPage()
        for shape in shapes_of(notes_page, "com.sun.star.presentation.NotesShape"):
            shape.setString(notes)
    picture = item.get("picture")
    if picture is not None:
        add_picture(doc, ctx, page, dict(picture, x=18000, y=12000, w=6000, h=4500,
                                         description=item.get("pictureDescription",
                                                              "test picture")),
                    os.path.join(work, "picture-%d.png" % index))
    for n, extra in enumerate(item.get("pictures", [])):
        add_picture(doc, ctx, page, extra, os.path.join(work, "picture-%d-%d.png" % (index, n)))
    for panel in item.get("panels", []):
        shape = doc.createInstance("com.sun.star.drawing.RectangleShape")
        page.add(shape)
        shape.setSize(Size(panel["w"], panel["h"]))
        shape.setPosition(Point(panel["x"], panel["y"]))
        shape.FillColor = rgb_int(panel["rgb"])
        shape.LineStyle = uno.Enum("com.sun.star.drawing.LineStyle", "NONE")
    grouped = []
    for box in item.get("textboxes", []):
        shape = doc.createInstance("com.sun.star.drawing.TextShape")
        page.add(shape)
        shape.setSize(Size(box["w"], box["h"]))
        shape.setPosition(Point(box["x"], box["y"]))
        shape.TextAutoGrowHeight = False
        runs = box.get("runs", [dict(box)])
        shape.setString("".join(run["text"] for run in runs))
        offset = 0
        for run in runs:
            # Offsets count UTF-16 units, as the text cursor does.
            length = len(run["text"].encode("utf-16-le")) // 2
            cursor = shape.createTextCursor()
            cursor.gotoStart(False)
            cursor.goRight(offset, False)
            cursor.goRight(length, True)
            offset += length
            if "rgb" in run:
                cursor.CharColor = rgb_int(run["rgb"])
            if "size" in run:
                cursor.CharHeight = run["size"]
            if run.get("bold"):
                cursor.CharWeight = 150.0
            if run.get("underline"):
                cursor.CharUnderline = 1
        if box.get("group"):
            grouped.append(shape)
    if len(grouped) > 1:
        collection = ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.drawing.ShapeCollection", ctx)
        for shape in grouped:
            collection.add(shape)
        page.group(collection)
    background = item.get("background")
    if background is not None:
        fill = doc.createInstance("com.sun.star.drawing.Background")
        fill.FillStyle = uno.Enum("com.sun.star.drawing.FillStyle", "SOLID")
        fill.FillColor = rgb_int(background)
        page.Background = fill
    if item.get("chart"):
        shape = doc.createInstance("com.sun.star.drawing.OLE2Shape")
        page.add(shape)
        shape.CLSID = "12dcae26-281f-416f-a234-c3086127382e"
        shape.setSize(Size(10000, 7000))
        shape.setPosition(Point(16000, 6000))
    table = item.get("table")
    if table:
        shape = doc.createInstance("com.sun.star.drawing.TableShape")
        page.add(shape)
        shape.setSize(Size(14000, 4000))
        shape.setPosition(Point(2000, 12000))
        model = shape.Model
        rows, cols = len(table), max(len(r) for r in table)
        if model.Rows.getCount() < rows:
            model.Rows.insertByIndex(model.Rows.getCount(), rows - model.Rows.getCount())
        if model.Columns.getCount() < cols:
            model.Columns.insertByIndex(model.Columns.getCount(), cols - model.Columns.getCount())
        for r, row in enumerate(table):
            for c, text in enumerate(row):
                model.getCellByPosition(c, r).setString(text)


def write_deck(desktop, ctx, deck, work):
    doc = desktop.loadComponentFromURL("private:factory/simpress", "_blank", 0,
                                       (prop("Hidden", True),))
    slides = deck.get("slides", [])
    pages = doc.getDrawPages()
    while pages.getCount() < max(1, len(slides)):
        pages.insertNewByIndex(pages.getCount())
    masters = doc.getMasterPages()
    while masters.getCount() < deck.get("masters", 1):
        masters.insertNewByIndex(masters.getCount())
    for i, item in enumerate(slides):
        page = pages.getByIndex(i)
        page.MasterPage = masters.getByIndex(i % masters.getCount())
        fill_slide(doc, ctx, page, item, work, i)
    out = os.path.abspath(deck["path"])
    doc.storeToURL(uno.systemPathToFileUrl(out),
                   (prop("FilterName", "Impress MS PowerPoint 2007 XML"),))
    try:
        doc.close(True)
    except Exception:
        pass  # the deck is stored; an office that falls over now is replaced for the next one


def write_pdf(desktop, deck):
    """Draws the .pptx as written, so the PDF shows what a reader of the file sees."""
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(deck["path"])),
                                       "_blank", 0, (prop("Hidden", True),))
    doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(deck["pdf"])),
                   (prop("FilterName", "impress_pdf_Export"),))
    try:
        doc.close(True)
    except Exception:
        pass


class Office:
    """One private headless LibreOffice with a throw-away profile."""

    def __init__(self, work, number):
        self.pipe = "dorediz-pptx-%d-%d" % (os.getpid(), number)
        profile = os.path.join(work, "profile-%d" % number)
        soffice = shutil.which("soffice") or "/usr/bin/soffice"
        self.process = subprocess.Popen(
            [soffice, "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
             "--nolockcheck", "-env:UserInstallation=" + uno.systemPathToFileUrl(profile),
             "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.ctx = connect(self.pipe, self.process)
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", self.ctx)

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            try:
                self.desktop.terminate()
            except Exception:
                pass  # the bridge may drop while LibreOffice quits
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass
        self.kill()

    def kill(self):
        if self.alive():
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        description = json.load(f)
    work = tempfile.mkdtemp(prefix="dorediz-pptx-")
    offices = []

    def give_up(*_):
        for office in offices:
            office.kill()
        sys.exit("LibreOffice took longer than %d s" % TIME_LIMIT_S)

    # One LibreOffice at a time on this machine: parallel test binaries starting several
    # offices at once is what makes them crash on start or close.
    lock = open(os.path.join(tempfile.gettempdir(), "dorediz-make-pptx.lock"), "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(TIME_LIMIT_S)
    try:
        def attempt(step):
            # LibreOffice now and then dies under load, often while closing a document: each
            # step gets up to three tries, each after a dead office on a fresh one.
            for n in range(3):
                try:
                    if not offices or not offices[-1].alive():
                        offices.append(Office(work, len(offices)))
                    step(offices[-1])
                    return
                except Exception:
                    if offices:
                        offices[-1].kill()
                    if n == 2:
                        raise

        for deck in description["decks"]:
            attempt(lambda office: write_deck(office.desktop, office.ctx, deck, work))
            if deck.get("pdf"):
                attempt(lambda office: write_pdf(office.desktop, deck))
        if offices:
            offices[-1].stop()
    finally:
        signal.alarm(0)
        for office in offices:
            office.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
