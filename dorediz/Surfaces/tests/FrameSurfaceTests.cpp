// Frame displays and their live surfaces in real windows: offscreen, and on a private Xvfb
// display where covering, minimising and clicks go through the X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Views/Screenshot.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::surfaces {
namespace {

// The offscreen plugin has no X server that could cover a window or deliver a pointer click, so
// tests that need either check this first.
bool onX11() {
    return QGuiApplication::platformName() == "xcb";
}

// Expose and window state changes reach the widgets through the Qt event loop, so a plain sleep
// would never see them. Each try handles events for up to 20 ms and then asks the condition again;
// the result is false if it did not come true in time.
template <typename Condition>
bool pumpUntil(Condition condition) {
    return platform::testing::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    });
}

// A null from PixelBuffer::create is passed on, so a test can check what follows from a size that
// gives no buffer. Colours read as 0xAARRGGBB: 0x80000000 is half-transparent black.
core::PixelBufferRef filled(int width, int height, std::uint32_t argb) {
    core::PixelBufferRef buffer = core::PixelBuffer::create(width, height);
    if (buffer) {
        buffer->fill(argb);
    }
    return buffer;
}

// A top-level window holding one surface over its whole area.
struct SurfaceWindow {
    // Must stay declared before the surface: members are initialised in declaration order, and the
    // surface takes this widget as its parent.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by its parent widget, not by this struct. A test that takes the surface out of its
    // window has to delete it itself.
    FrameSurfaceView* surface = new FrameSurfaceView(window.get());

    explicit SurfaceWindow(QRect geometry) {
        window->setGeometry(geometry);
        surface->setGeometry(0, 0, geometry.width(), geometry.height());
    }
    // Waits until the window is exposed, because show() alone only asks for that. The handle is
    // tested first, as it is null until the native window exists.
    bool shown() {
        window->show();
        return pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
    }
};

// Visibility changes of the shared display are logged in calls, so comparing the whole vector
// checks the order and the number of notifications at once: {true, false} means seen once and lost
// once, with no repeats.
class FrameSurfaces : public ::testing::Test {
  protected:
    void SetUp() override {
        display.onVisibilityChange = [this](bool visible) { calls.push_back(visible); };
    }

    FrameDisplay display;
    std::vector<bool> calls;
};

TEST_F(FrameSurfaces, ADisplayIsVisibleWhileOneSurfaceIsAndMinimisingTheLastCallsTheOwnerOnce) {
    SurfaceWindow shown({40, 40, 320, 180});
    SurfaceWindow minimised({400, 40, 320, 180});
    ASSERT_TRUE(shown.shown());
    ASSERT_TRUE(minimised.shown());
    minimised.window->showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return minimised.window->isMinimized(); }));

    EXPECT_FALSE(display.anyVisible()) << "nothing attached yet";
    // The minimised surface goes first: the display is unseen before and after, so there is no
    // change to report.
    minimised.surface->setDisplay(&display);
    EXPECT_FALSE(display.anyVisible());
    EXPECT_TRUE(calls.empty());
    // One visible surface out of two is enough to turn anyVisible() true, and that change gives a
    // single call.
    shown.surface->setDisplay(&display);
    EXPECT_TRUE(display.anyVisible());
    EXPECT_EQ(calls, std::vector<bool>{true});

    // The other window is still minimised, so this takes away the last visible surface.
    shown.window->showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return shown.window->isMinimized(); }));
    EXPECT_FALSE(display.anyVisible());
    // The extra parentheses stop the comma in the braces from splitting the macro's arguments; the
    // one-element lists do without them.
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));

    // Restored: visible again, told once more.
    minimised.window->showNormal();
    ASSERT_TRUE(pumpUntil([&] { return display.anyVisible(); }));
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true}));
}

TEST_F(FrameSurfaces, ASurfaceMovedToAnotherWindowFollowsThatWindowOnly) {
    SurfaceWindow first({40, 40, 320, 180});
    SurfaceWindow second({400, 40, 320, 180});
    ASSERT_TRUE(first.shown() && second.shown());
    second.window->showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return second.window->isMinimized(); }));
    first.surface->setDisplay(&display);
    ASSERT_EQ(calls, std::vector<bool>{true});

    // Into the minimised window: no longer seen.
    first.surface->setParent(second.window.get());
    // Qt hides a widget when its parent changes. Without this show() the surface would be unseen
    // merely for being hidden, and the test would say nothing about the window it is now in.
    first.surface->show();
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    // The window it left no longer counts, the new one does.
    first.window->showMinimized();
    first.window->showNormal();
    // The result is left unused. The wait lets the old window's events come through, so a surface
    // still following that window would add an entry to calls before the next check.
    pumpUntil([&] { return first.window->windowHandle()->isExposed(); });
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    second.window->showNormal();
    EXPECT_TRUE(pumpUntil([&] { return display.anyVisible(); }));
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true}));

    // Out of every window (a window of its own, never shown): not seen.
    first.surface->setParent(nullptr);
    EXPECT_FALSE(display.anyVisible());
    // With no parent left, nothing else frees the surface.
    delete first.surface;
}

TEST_F(FrameSurfaces, AttachingAnotherSurfaceToAVisibleDisplayCallsNothing) {
    SurfaceWindow first({40, 40, 320, 180});
    SurfaceWindow second({400, 40, 320, 180});
    SurfaceWindow third({40, 300, 320, 180});
    ASSERT_TRUE(first.shown() && second.shown() && third.shown());
    first.surface->setDisplay(&display);
    ASSERT_EQ(calls, std::vector<bool>{true});
    second.surface->setDisplay(&display);
    third.surface->setDisplay(&display);
    // Visible surfaces go from one to three, but only a change between none and some is reported.
    EXPECT_EQ(calls, std::vector<bool>{true});
    EXPECT_EQ(display.surfaces().size(), 3u);
}

TEST_F(FrameSurfaces, AssigningTheSameDisplayAgainChangesNothingAndAnotherMovesTheSurface) {
    SurfaceWindow one({40, 40, 320, 180});
    ASSERT_TRUE(one.shown());
    const QImage frame = FrameDisplay::wrap(filled(64, 36, 0xff2050a0));
    // Gives the first display a picture, so the null frame checked after the move shows that the
    // surface took on the new display's state and did not keep the old one.
    display.show(frame);
    one.surface->setDisplay(&display);
    ASSERT_EQ(calls, std::vector<bool>{true});
    // An assignment that detached and attached again would log false and true on each round, or
    // list the surface twice.
    for (int i = 0; i < 1000; ++i) {
        one.surface->setDisplay(&display);
    }
    EXPECT_EQ(calls, std::vector<bool>{true});
    EXPECT_EQ(display.surfaces().size(), 1u);

    // To another display: the old one is no longer visible and says so; the new one shows
    // its own (empty) frame.
    FrameDisplay other;
    std::vector<bool> otherCalls;
    other.onVisibilityChange = [&](bool visible) { otherCalls.push_back(visible); };
    // One assignment does both halves, leaving the old display and joining the new one, so both
    // owners hear of it.
    one.surface->setDisplay(&other);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(otherCalls, std::vector<bool>{true});
    EXPECT_TRUE(display.surfaces().empty());
    EXPECT_TRUE(one.surface->frame().isNull());

    // The surface is still on screen here, but the display has no surface left, which counts as
    // not visible.
    one.surface->setDisplay(nullptr);
    EXPECT_EQ(otherCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(one.surface->display(), nullptr);
}

TEST_F(FrameSurfaces, ASurfaceFreedWithoutDetachingDropsOutAndShowSkipsIt) {
    SurfaceWindow kept({40, 40, 320, 180});
    SurfaceWindow freed({400, 40, 320, 180});
    ASSERT_TRUE(kept.shown() && freed.shown());
    kept.surface->setDisplay(&display);
    freed.surface->setDisplay(&display);
    display.show(FrameDisplay::wrap(filled(16, 9, 0xff000000)));

    // Qt takes a deleted child out of its parent, so resetting the window afterwards does not free
    // the surface a second time.
    delete freed.surface;
    freed.window.reset();
    const QImage next = FrameDisplay::wrap(filled(16, 9, 0xffffffff));
    // Showing reaches the attached surfaces, so a freed one still in the list would be a dangling
    // pointer here.
    display.show(next);
    ASSERT_EQ(display.surfaces().size(), 1u);
    EXPECT_EQ(display.surfaces().front(), kept.surface);
    // Equal addresses mean that the surface shares the image's pixels and holds no copy.
    EXPECT_EQ(kept.surface->frame().constBits(), next.constBits());
    EXPECT_TRUE(display.anyVisible());
}

TEST_F(FrameSurfaces, ClearThenAttachLeavesTheNewSurfaceEmpty) {
    SurfaceWindow first({40, 40, 320, 180});
    SurfaceWindow later({400, 40, 320, 180});
    ASSERT_TRUE(first.shown() && later.shown());
    first.surface->setDisplay(&display);
    display.show(FrameDisplay::wrap(filled(16, 9, 0xff102030)));
    // The second show moves the first frame into previous(), so clear() has both places to empty.
    display.show(FrameDisplay::wrap(filled(16, 9, 0xff405060)));
    ASSERT_FALSE(display.previous().isNull());
    ASSERT_FALSE(first.surface->frame().isNull());

    display.clear();
    EXPECT_TRUE(display.current().isNull());
    EXPECT_TRUE(display.previous().isNull());
    EXPECT_TRUE(first.surface->frame().isNull());
    later.surface->setDisplay(&display);
    EXPECT_TRUE(later.surface->frame().isNull());

    // A surface attached to a display with a frame shows it at once.
    const QImage frame = FrameDisplay::wrap(filled(16, 9, 0xff708090));
    display.show(frame);
    // This window is never shown, so the surface gets its frame from being attached and not from
    // becoming visible.
    SurfaceWindow third({40, 300, 320, 180});
    third.surface->setDisplay(&display);
    EXPECT_EQ(third.surface->frame().constBits(), frame.constBits());
}

TEST_F(FrameSurfaces, TheImageASurfacePaintsIsTheBuffersOwnMemoryAndKeepsItAlive) {
    SurfaceWindow one({40, 40, 336, 189});
    ASSERT_TRUE(one.shown());
    one.surface->setDisplay(&display);
    core::PixelBufferRef buffer = filled(1920, 1080, core::packBGRA(200, 40, 20));
    // Taken while buffer still holds the memory; the move into wrap() leaves buffer empty.
    const std::uint8_t* pixels = buffer->data();
    // Watches the memory without keeping it alive, so expired() tells when the last image using it
    // has gone.
    std::weak_ptr<core::PixelBuffer> watch = buffer;
    display.show(FrameDisplay::wrap(std::move(buffer)));

    EXPECT_EQ(display.current().constBits(), pixels);
    EXPECT_EQ(one.surface->frame().constBits(), pixels);
    EXPECT_EQ(display.current().colorSpace(), FrameDisplay::sRGB());
    EXPECT_EQ(display.current().format(), QImage::Format_ARGB32_Premultiplied);
    // Painting reads the frame in place.
    one.surface->repaint();
    EXPECT_EQ(one.surface->frame().constBits(), pixels);

    // Kept as the previous frame for one more show, then let go.
    display.show(FrameDisplay::wrap(filled(16, 9, 0)));
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(display.previous().constBits(), pixels);
    // Call the large buffer A and the small ones B and C. After this show current is C and
    // previous is B, so nothing may still refer to A. A surface that held on to an older frame
    // would keep its 1920 × 1080 × 4 bytes alive and fail the next check.
    display.show(FrameDisplay::wrap(filled(16, 9, 0)));
    EXPECT_TRUE(watch.expired());
}

TEST_F(FrameSurfaces, FramesAreDrawnWholeAndLetterboxedInsideTheRoundedClip) {
    struct Case {
        const char* name;
        QSizeF frame;
        QRectF bounds;
        QRectF expected;
    };
    // The smaller of the two side ratios sets the scale, and the result is centred. For 1080 ×
    // 1920 in 336 × 189 that is 189 / 1920, giving a width of 106.3125 and bars of about 114.8 on
    // each side. An empty frame or empty bounds gives an empty rectangle.
    const Case cases[] = {
        {"same aspect", {1920, 1080}, {0, 0, 336, 189}, {0, 0, 336, 189}},
        {"tall into wide: bars left and right", {1080, 1920}, {0, 0, 336, 189}, {(336 - 106.3125) / 2, 0, 106.3125, 189}},
        {"wide into square: bars above and below", {200, 100}, {10, 10, 100, 100}, {10, 35, 100, 50}},
        {"one pixel", {1, 1}, {0, 0, 336, 189}, {(336 - 189) / 2.0, 0, 189, 189}},
        {"no frame", {0, 0}, {0, 0, 336, 189}, {}},
        {"no room", {1920, 1080}, {0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameSurfaceView::fittedRect(c.frame, c.bounds), c.expected);
    }

    // Drawn: a tall red frame in a wide surface with rounded corners, then a wide blue one.
    FrameSurfaceView surface;
    surface.resize(336, 189);
    surface.setCornerRadius(20);
    // Attaches first and shows afterwards, so the frame arrives through show(). The background is
    // transparent, so alpha 0 in the result means that the surface painted nothing there.
    auto drawn = [&](FrameDisplay& source, int width, int height, std::uint32_t argb) {
        surface.setDisplay(&source);
        source.show(FrameDisplay::wrap(filled(width, height, argb)));
        return views::Screenshot::render(surface, 1, Qt::transparent);
    };
    FrameDisplay tall;
    const QImage picture = drawn(tall, 1080, 1920, core::packBGRA(255, 0, 0));
    // The picture spans x from about 114.8 to 221.2: 168 falls inside it, 20 and 300 in the bars.
    EXPECT_EQ(views::Screenshot::at(picture, 168, 94).rgba(), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(views::Screenshot::at(picture, 20, 94).rgba()), 0) << "the bar is left clear";
    EXPECT_EQ(qAlpha(views::Screenshot::at(picture, 300, 94).rgba()), 0);
    views::Screenshot::save(picture, QStringLiteral(DOREDIZ_TEST_BINARY_DIR), "frame-surface");

    FrameDisplay wide;
    const QImage full = drawn(wide, 1920, 1080, core::packBGRA(0, 0, 255));
    EXPECT_EQ(views::Screenshot::at(full, 168, 94).rgba(), qRgba(0, 0, 255, 255));
    // This frame fills the whole surface, so only the clip can leave the point clear. It lies
    // about 27.6 from the corner arc's centre at (20, 20), beyond the radius of 20.
    EXPECT_EQ(qAlpha(views::Screenshot::at(full, 0.5, 0.5).rgba()), 0) << "outside the rounded corner";
}

// One-pixel black and white squares: any filtering shows as grey.
core::PixelBufferRef checkerboard(int width, int height) {
    core::PixelBufferRef buffer = core::PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            buffer->pixelRow(y)[x] = (x + y) % 2 ? 0xffffffff : 0xff000000;
        }
    }
    return buffer;
}

// Whether `frame` appears in `picture` unchanged, at an offset of at most one pixel each way.
bool appearsPixelForPixel(const QImage& picture, const QImage& frame) {
    for (int dy = 0; dy <= 1; ++dy) {
        for (int dx = 0; dx <= 1; ++dx) {
            // Keeps the row reads inside the picture: in one 801 wide, an 800 wide frame may sit
            // at offset 0 or 1, an 801 wide one only at 0.
            bool same = picture.width() >= frame.width() + dx && picture.height() >= frame.height() + dy;
            for (int y = 0; same && y < frame.height(); ++y) {
                const auto* want = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
                const auto* got = reinterpret_cast<const QRgb*>(picture.constScanLine(y + dy)) + dx;
                // Compares raw 32-bit pixels, alpha included, so both images need the same 32-bit
                // layout.
                same = std::equal(want, want + frame.width(), got);
            }
            if (same) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(FrameSurfaces, AFrameMadeForTheLargestSurfaceIsPaintedThereUnscaled) {
    EXPECT_TRUE(display.largestPaintArea().isEmpty()) << "no surface";
    FrameSurfaceView large;
    large.resize(801, 451);
    FrameSurfaceView small;
    small.resize(320, 180);
    FrameSurfaceView tall;  // larger, but a wide frame is painted smaller in it
    tall.resize(400, 1200);
    small.setDisplay(&display);
    large.setDisplay(&display);
    tall.setDisplay(&display);
    // By plain area 400 × 1200 = 480000 beats 801 × 451 = 361251.
    EXPECT_EQ(display.largestPaintArea(), QSize(400, 1200)) << "no frame: the largest surface";
    display.show(FrameDisplay::wrap(checkerboard(16, 9)));
    // A 16:9 frame fills only 400 × 225 of the tall surface, so the large one now wins.
    EXPECT_EQ(display.largestPaintArea(), QSize(801, 451));
    // Once one is shown, only the shown ones count.
    small.show();
    EXPECT_EQ(display.largestPaintArea(), QSize(320, 180));
    small.hide();

    struct Case {
        const char* name;
        qreal ratio;
        QSize frame;  // device pixels
        bool unscaled;
    };
    // Filling the surface with 800 × 450 would take a factor of 1.00125, which is enough to blur
    // the squares, so a frame that close has to be drawn at its own size. 1280 × 720 must shrink
    // and cannot match.
    const Case cases[] = {
        {"a pixel narrower and shorter", 1, {800, 450}, true},
        {"exactly fitted", 1, {801, 451}, true},
        {"twice the pixels on a double-density device", 2, {1602, 902}, true},
        {"the camera's own size", 1, {1280, 720}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage frame = FrameDisplay::wrap(checkerboard(c.frame.width(), c.frame.height()));
        display.show(frame);
        const QImage picture = views::Screenshot::render(large, c.ratio, Qt::transparent);
        EXPECT_EQ(appearsPixelForPixel(picture, frame), c.unscaled);
    }

    // With rounded corners: unscaled all the same, the corners cut.
    large.setCornerRadius(20);
    const QImage frame = FrameDisplay::wrap(checkerboard(801, 451));
    display.show(frame);
    const QImage picture = views::Screenshot::render(large, 1, Qt::transparent);
    // A radius of 20 touches only the outer 20 pixels, so rows 30 to 420 and columns 30 to 770 are
    // clear of the arcs. Together the two crops cover all but a 30 pixel square in each corner.
    EXPECT_TRUE(appearsPixelForPixel(picture.copy(0, 30, 801, 391), frame.copy(0, 30, 801, 391)));
    EXPECT_TRUE(appearsPixelForPixel(picture.copy(30, 0, 741, 451), frame.copy(30, 0, 741, 451)));
    // These points lie next to the centres of the corner arcs and must survive the clip; the
    // outermost pixels below must not.
    for (const QPoint& inside : {QPoint(20, 20), QPoint(780, 20), QPoint(20, 430), QPoint(780, 430)}) {
        EXPECT_EQ(picture.pixel(inside), frame.pixel(inside)) << inside.x() << "," << inside.y();
    }
    for (const QPoint& cut : {QPoint(0, 0), QPoint(800, 0), QPoint(0, 450), QPoint(800, 450)}) {
        EXPECT_EQ(qAlpha(picture.pixel(cut)), 0) << cut.x() << "," << cut.y();
    }
}

TEST_F(FrameSurfaces, OddFrameSizesAreShownWithoutHarm) {
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {{"0 × 0", 0, 0}, {"1 × 1", 1, 1}, {"16384 × 16384", 16384, 16384}};
    FrameSurfaceView surface;
    surface.resize(336, 189);
    surface.setDisplay(&display);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::PixelBufferRef buffer = filled(c.width, c.height, core::packBGRA(0, 255, 0));
        const QImage frame = FrameDisplay::wrap(buffer);
        // A size may yield no buffer, and the largest one needs 1 GiB. The checks follow what
        // create() returned: a null buffer means a null frame and a clear picture.
        EXPECT_EQ(frame.isNull(), buffer == nullptr);
        display.show(frame);
        const QImage picture = views::Screenshot::render(surface, 1, Qt::transparent);
        const QRgb middle = views::Screenshot::at(picture, 168, 94).rgba();
        EXPECT_EQ(middle, buffer ? qRgba(0, 255, 0, 255) : qRgba(0, 0, 0, 0));
        // Empties current and previous, so no earlier frame can stand in for the next size.
        display.clear();
    }
}

TEST_F(FrameSurfaces, ClicksOnASurfaceReachTheButtonUnderIt) {
    QWidget window;
    window.setGeometry(60, 60, 300, 200);
    auto* button = new QPushButton("Under", &window);
    button->setGeometry(50, 50, 200, 100);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    auto* surface = new FrameSurfaceView(&window);
    surface->setGeometry(0, 0, 300, 200);
    surface->raise();
    surface->setDisplay(&display);
    display.show(FrameDisplay::wrap(filled(16, 9, 0x80000000)));
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.windowHandle()->isExposed(); }));
    // childAt() passes over widgets that are transparent to the mouse, so this checks the raised
    // surface without a pointer, offscreen too.
    EXPECT_EQ(window.childAt(150, 100), button);

    if (!onX11() || QStandardPaths::findExecutable("xdotool").isEmpty()) {
        return;  // the pointer itself needs an X server
    }
    // The button's centre, 50 + 200 / 2 by 50 + 100 / 2, in the screen coordinates that xdotool
    // takes.
    const QPoint at = window.mapToGlobal(QPoint(150, 100));
    QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
}

TEST_F(FrameSurfaces, AWindowCoveredByAnotherReadsAsNotVisible) {
    if (!onX11()) {
        GTEST_SKIP() << "covering is the X server's (Xvfb, no compositing manager)";
    }
    SurfaceWindow under({100, 100, 320, 180});
    ASSERT_TRUE(under.shown());
    under.surface->setDisplay(&display);
    ASSERT_TRUE(display.anyVisible());

    QWidget cover;
    // Spans 50 to 550 by 50 to 450 and so encloses the window at 100 to 420 by 100 to 280. A strip
    // left uncovered would keep that window exposed.
    cover.setGeometry(50, 50, 500, 400);
    cover.show();
    EXPECT_TRUE(pumpUntil([&] { return !display.anyVisible(); }));
    cover.hide();
    EXPECT_TRUE(pumpUntil([&] { return display.anyVisible(); }));
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace dorediz::surfaces
