// The interaction view over a frame channel written in this process: synthetic Qt mouse, wheel
// and key events go in, and what reached the input ring is read back with the ring's reader.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QWindow>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Channels/OverlayInputReader.h"
#include "dorediz/Drawing/DrawingModel.h"
#include "dorediz/Drawing/OverlayInputBridge.h"
#include "dorediz/OverlayView/OverlayInteractionView.h"
#include "dorediz/OverlayView/StageInput.h"
#include "dorediz/OverlayView/tests/PumpEvents.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::overlayview {
namespace {

using Event = core::OverlayInputEvent;
using Kind = Event::Kind;
using Button = Event::Button;
using Modifiers = Event::Modifiers;
using testing::pumpUntil;

// The stage selection's side, recorded.
struct RecordingStage final : StageInput {
    std::optional<std::string> cueHere;
    bool withMenu = false;
    std::vector<std::optional<QPointF>> clicks;
    std::vector<bool> drags;
    std::optional<std::string> cue(QPointF) override { return cueHere; }
    void stageClicked(std::optional<QPointF> at) override { clicks.push_back(at); }
    std::unique_ptr<QMenu> stageMenu(QPointF) override {
        if (!withMenu) {
            return nullptr;
        }
        auto menu = std::make_unique<QMenu>();
        menu->addAction("Hide");
        return menu;
    }
    void stageDragging(bool dragging) override { drags.push_back(dragging); }
};

class InteractionView : public ::testing::Test {
  protected:
    static constexpr int cardX = 240, cardY = 180, cardW = 480, cardH = 300;

    void SetUp() override {
        ASSERT_NE(bridge.open(), nullptr);
        reader.drain(clock.now());  // joins the writer's generation
        paint([](int x, int y) { return x >= cardX && x < cardX + cardW && y >= cardY && y < cardY + cardH ? 255 : 0; });
        view = makeView(false, nullptr);
    }
    std::unique_ptr<OverlayInteractionView> makeView(bool floating, model::Drawing* drawing,
                                                     bool withWriter = true) {
        OverlayInteractionView::Environment environment;
        environment.frameURL = folder / "overlay.frame";
        environment.clock = &clock;
        if (withWriter) {
            environment.writer = [this] { return bridge.open(); };
        } else {
            environment.writer = [] { return static_cast<core::OverlayInputWriter*>(nullptr); };
        }
        auto made = std::make_unique<OverlayInteractionView>(floating, drawing, nullptr, std::move(environment));
        made->resize(640, 360);  // a third of the canvas
        made->setSelection(stage);
        return made;
    }
    // A 1920 × 1080 frame whose alpha at each pixel is `alpha(x, y)` (premultiplied white).
    template <typename Alpha>
    void paint(Alpha alpha, int width = 1920, int height = 1080, int scaleMilli = 1000) {
        if (!frames || frames->width() != width || frames->height() != height) {
            frames.emplace(folder / "overlay.frame", width, height, scaleMilli, clock);
        }
        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int a = alpha(x, y);
                std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
                p[0] = p[1] = p[2] = p[3] = std::uint8_t(a);
            }
        }
        frames->publish(pixels.data(), std::size_t(width) * 4);
    }
    // View points for canvas points (the view shows the canvas at a third).
    static QPointF at(double canvasX, double canvasY) { return {canvasX / 3, canvasY / 3}; }

    void mouse(QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier, OverlayInteractionView* target = nullptr) {
        target = target ? target : view.get();
        QMouseEvent event(type, point, target->mapToGlobal(point), button, held, modifiers);
        event.setTimestamp(stamp_ += 5);
        QApplication::sendEvent(target, &event);
    }
    void press(QPointF point, Qt::MouseButton button = Qt::LeftButton, OverlayInteractionView* target = nullptr) {
        mouse(QEvent::MouseButtonPress, point, button, button, Qt::NoModifier, target);
    }
    void drag(QPointF point, Qt::MouseButton button = Qt::LeftButton, OverlayInteractionView* target = nullptr) {
        mouse(QEvent::MouseMove, point, Qt::NoButton, button, Qt::NoModifier, target);
    }
    void release(QPointF point, Qt::MouseButton button = Qt::LeftButton, OverlayInteractionView* target = nullptr) {
        mouse(QEvent::MouseButtonRelease, point, button, Qt::NoButton, Qt::NoModifier, target);
    }
    bool wheel(QPointF point, QPoint pixels, QPoint angle, OverlayInteractionView* target = nullptr) {
        target = target ? target : view.get();
        QWheelEvent event(point, target->mapToGlobal(point), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        event.setAccepted(false);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
    std::vector<Event> sent() { return reader.drain(clock.now()); }
    static std::vector<Kind> kinds(const std::vector<Event>& events) {
        std::vector<Kind> out;
        for (const Event& e : events) {
            out.push_back(e.kind);
        }
        return out;
    }

    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    model::OverlayInputBridge bridge{folder / "overlay.input", [](const std::string&) {}};
    core::OverlayInputReader reader{folder / "overlay.input"};
    std::optional<core::OverlayFrameWriter> frames;
    std::shared_ptr<RecordingStage> stage = std::make_shared<RecordingStage>();
    std::unique_ptr<OverlayInteractionView> view;
    ulong stamp_ = 1000;
};

TEST_F(InteractionView, PointsMapOntoTheCanvasAndAWideSurfaceClampsToItsEdges) {
    struct Case {
        QSize viewSize;
        QPointF point;
        QPointF canvas;
    };
    for (const Case c : {Case{{640, 360}, {320, 180}, {960, 540}},
                         Case{{640, 360}, {0, 0}, {0, 0}},
                         // 1000 × 200 shows the canvas's full height in its middle 355.6 points.
                         Case{{1000, 200}, {500, 100}, {960, 540}},
                         Case{{1000, 200}, {10, 50}, {0, 270}},
                         Case{{1000, 200}, {990, 250}, {1920, 1080}}}) {
        SCOPED_TRACE(::testing::Message() << c.viewSize.width() << "x" << c.viewSize.height() << " at "
                                        << c.point.x() << "," << c.point.y());
        view->resize(c.viewSize);
        const QPointF canvas = view->canvasPoint(c.point);
        EXPECT_NEAR(canvas.x(), c.canvas.x(), 0.01);
        EXPECT_NEAR(canvas.y(), c.canvas.y(), 0.01);
    }
}

TEST_F(InteractionView, AnAlphaOfTenIsAHitAndNineIsNot) {
    for (const int alpha : {9, 10}) {
        SCOPED_TRACE(alpha);
        paint([alpha](int x, int y) { return x == 1500 && y == 900 ? alpha : 0; });
        EXPECT_EQ(view->overlayHit(at(1500, 900)), alpha >= 10);
    }
    // A channel with no live frame: no hit.
    clock.advance(std::chrono::seconds(4));
    EXPECT_FALSE(view->overlayHit(at(1500, 900)));
}

TEST_F(InteractionView, TheHitRadiusIsNeverBelowTwoAndGrowsOnASmallSurface) {
    struct Case {
        double scale, frameHeight, viewHeight;
        int radius;
    };
    for (const Case c : {Case{1, 1080, 1080, 3}, Case{1, 1080, 4000, 2}, Case{1, 1080, 0, 12},
                         Case{1, 1080, 360, 9}, Case{2, 2160, 100, 24}, Case{0.05, 54, 1000, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.scale << " " << c.frameHeight << " " << c.viewHeight);
        EXPECT_EQ(OverlayInteractionView::hitRadius(c.scale, c.frameHeight, c.viewHeight), c.radius);
    }
    // A painted pixel 6 frame pixels off: reached on the 360-point surface (radius 9), not on a
    // 1080-point one (radius 3).
    paint([](int x, int y) { return x == 1506 && y == 900 ? 255 : 0; });
    EXPECT_TRUE(view->overlayHit(at(1500, 900)));
    view->resize(1920, 1080);
    EXPECT_FALSE(view->overlayHit({1500, 900}));
}

TEST_F(InteractionView, AClickOnACardSendsDownAndUpThenSelectsAtThePressAndAMoveOverThreePointsIsADrag) {
    struct Case {
        double moveBy;  // view points
        bool drag;
    };
    for (const Case c : {Case{3, false}, Case{4, true}}) {
        SCOPED_TRACE(c.moveBy);
        stage->clicks.clear();
        stage->drags.clear();
        const QPointF start = at(400, 300);
        press(start);
        drag(start + QPointF(c.moveBy, 0));
        release(start + QPointF(c.moveBy, 0));
        const std::vector<Event> events = sent();
        ASSERT_EQ(kinds(events), (std::vector<Kind>{Kind::down, Kind::move, Kind::up}));
        EXPECT_EQ(events[0].button, Button::left);
        EXPECT_EQ(events[0].modifiers, Modifiers::leftButton);
        EXPECT_EQ(events[1].modifiers, Modifiers::leftButton);
        EXPECT_EQ(events[2].modifiers, Modifiers{});
        EXPECT_FLOAT_EQ(events[0].x, 400);
        EXPECT_FLOAT_EQ(events[0].y, 300);
        EXPECT_FLOAT_EQ(events[2].x, float(400 + 3 * c.moveBy));
        EXPECT_EQ(events[0].clickCount, 1u);
        EXPECT_EQ(events[0].timestampMs, std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           clock.now().time_since_epoch())
                                                           .count()));
        if (c.drag) {
            EXPECT_EQ(stage->drags, (std::vector<bool>{true, false}));
            EXPECT_TRUE(stage->clicks.empty()) << "a drag does not select";
        } else {
            EXPECT_TRUE(stage->drags.empty());
            ASSERT_EQ(stage->clicks.size(), 1u);
            ASSERT_TRUE(stage->clicks[0]);
            EXPECT_NEAR(stage->clicks[0]->x(), 400, 0.01) << "selected where the press began";
            EXPECT_NEAR(stage->clicks[0]->y(), 300, 0.01);
        }
        EXPECT_EQ(view->pressedButtons(), Modifiers{});
        clock.advance(std::chrono::seconds(1));  // the next press counts from one again
        stamp_ += 1000;
    }
}

TEST_F(InteractionView, ClickCountsGrowWithinTheDoubleClickIntervalAndKeyboardModifiersAreCarried) {
    const QPointF point = at(400, 300);
    press(point);
    release(point);
    mouse(QEvent::MouseButtonDblClick, point, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier | Qt::MetaModifier);
    mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier | Qt::AltModifier);
    const std::vector<Event> events = sent();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].clickCount, 1u);
    EXPECT_EQ(events[2].clickCount, 2u);
    EXPECT_EQ(events[3].clickCount, 2u);
    EXPECT_EQ(events[2].modifiers, Modifiers::leftButton | Modifiers::shift | Modifiers::command);
    EXPECT_EQ(events[3].modifiers, Modifiers::control | Modifiers::alt);
}

TEST_F(InteractionView, AClickOnTransparentCanvasSendsNothingAndDeselectsAndADeadRingStillDeselects) {
    for (const bool withWriter : {true, false}) {
        SCOPED_TRACE(withWriter);
        view = makeView(false, nullptr, withWriter);
        stage->clicks.clear();
        press(at(1500, 900));
        release(at(1500, 900));
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(stage->clicks, (std::vector<std::optional<QPointF>>{std::nullopt}));
    }
    // Without a ring a press on a card still selects, and nothing is written.
    view = makeView(false, nullptr, false);
    stage->clicks.clear();
    press(at(400, 300));
    release(at(400, 300));
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(stage->clicks.size(), 1u);
    EXPECT_TRUE(stage->clicks[0]);
}

TEST_F(InteractionView, TheRingExistsWithTheViewSoARendererThatJoinedBeforeThePressGetsIt) {
    // A renderer joins the writer it finds and skips what that writer wrote before: were the
    // ring made by the press, the press would be lost.
    model::OverlayInputBridge fresh{folder / "later" / "overlay.input", [](const std::string&) {}};
    OverlayInteractionView::Environment environment;
    environment.frameURL = folder / "overlay.frame";
    environment.clock = &clock;
    environment.writer = [&fresh] { return fresh.open(); };
    OverlayInteractionView later(false, nullptr, nullptr, std::move(environment));
    later.resize(640, 360);
    core::OverlayInputReader renderer{folder / "later" / "overlay.input"};
    EXPECT_TRUE(renderer.drain(clock.now()).empty());
    press(at(400, 300), Qt::LeftButton, &later);
    release(at(400, 300), Qt::LeftButton, &later);
    EXPECT_EQ(kinds(renderer.drain(clock.now())), (std::vector<Kind>{Kind::down, Kind::up}));
}

TEST_F(InteractionView, TheSelectionsCueCountsAsAHitWhereThePageIsTransparent) {
    stage->cueHere = "agenda";
    press(at(1500, 900));
    release(at(1500, 900));
    EXPECT_EQ(kinds(sent()), (std::vector<Kind>{Kind::down, Kind::up}));
    ASSERT_EQ(stage->clicks.size(), 1u);
    EXPECT_TRUE(stage->clicks[0]);
}

TEST_F(InteractionView, DrawingSendsToolAndInkBeforeDownKeepsTheLeftButtonAndLeavesWheelAndRightPressAlone) {
    platform::Defaults defaults("com.revudizer.dorediz", folder / "defaults");
    model::DrawingModel drawing({.defaults = &defaults, .clock = &clock, .bridge = &bridge, .report = {}});
    auto drawingView = makeView(false, &drawing);
    drawing.enter();
    drawingView->setDrawingActive(true);
    sent();  // what entering wrote
    EXPECT_EQ(drawingView->cursor().shape(), Qt::CrossCursor);
    EXPECT_NE(drawingView->focusPolicy(), Qt::NoFocus) << "the drawing's keys reach the view";

    press(at(1500, 900), Qt::LeftButton, drawingView.get());
    drag(at(1530, 920), Qt::LeftButton, drawingView.get());
    release(at(1530, 920), Qt::LeftButton, drawingView.get());
    const std::vector<Event> events = sent();
    ASSERT_EQ(kinds(events), (std::vector<Kind>{Kind::draw, Kind::draw, Kind::down, Kind::move, Kind::up}));
    EXPECT_EQ(events[0].drawCommand(), Event::DrawCommand::begin);
    EXPECT_EQ(events[1].drawCommand(), Event::DrawCommand::color);
    EXPECT_EQ(events[2].modifiers, Modifiers::leftButton);
    EXPECT_EQ(events[3].modifiers, Modifiers::leftButton);
    EXPECT_TRUE(stage->clicks.empty()) << "drawing leaves the selection alone";

    EXPECT_FALSE(wheel(at(400, 300), {}, {0, 120}, drawingView.get())) << "the wheel goes on while drawing";
    press(at(400, 300), Qt::RightButton, drawingView.get());
    release(at(400, 300), Qt::RightButton, drawingView.get());
    EXPECT_TRUE(sent().empty());

    // Escape is the drawing's: it leaves drawing mode.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(drawingView.get(), &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_FALSE(drawing.isActive());
    drawingView->setDrawingActive(false);
    EXPECT_EQ(drawingView->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(drawingView->focusPolicy(), Qt::NoFocus);
    // Without a drawing model, drawing mode takes no keys and keeps the arrow.
    view->setDrawingActive(true);
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(InteractionView, ARightPressWithAMenuShowsItAndSendsNothingWithoutOneItIsARightGesture) {
    stage->withMenu = true;
    press(at(400, 300), Qt::RightButton);
    release(at(400, 300), Qt::RightButton);
    EXPECT_TRUE(sent().empty());
    ASSERT_NE(view->shownMenu(), nullptr);
    view->shownMenu()->close();

    stage->withMenu = false;
    press(at(400, 300), Qt::RightButton);
    drag(at(410, 300), Qt::RightButton);
    release(at(410, 300), Qt::RightButton);
    const std::vector<Event> events = sent();
    ASSERT_EQ(kinds(events), (std::vector<Kind>{Kind::down, Kind::move, Kind::up}));
    for (const Event& e : events) {
        EXPECT_EQ(e.button, Button::right);
    }
    EXPECT_EQ(events[0].modifiers, Modifiers::rightButton);
    EXPECT_EQ(events[2].modifiers, Modifiers{});

    // On transparent canvas a right press does nothing at all.
    press(at(1500, 900), Qt::RightButton);
    release(at(1500, 900), Qt::RightButton);
    EXPECT_TRUE(sent().empty());
}

TEST_F(InteractionView, WheelTurnsOverPaintedPixelsGoToThePageAndElsewhereToTheEnclosingView) {
    struct Case {
        const char* what;
        QPoint pixels, angle;
        float dx, dy;
    };
    for (const Case c : {Case{"notches, ×40", {}, {0, -240}, 0, -80},
                         Case{"pixel deltas as they are", {3, -7}, {0, -120}, 3, -7},
                         Case{"huge deltas, as floats", {}, {0, 120 * 100000}, 0, 4'000'000}}) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(wheel(at(400, 300), c.pixels, c.angle));
        const std::vector<Event> events = sent();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Kind::wheel);
        EXPECT_EQ(events[0].clickCount, 0u);
        EXPECT_FLOAT_EQ(events[0].deltaX, c.dx);
        EXPECT_FLOAT_EQ(events[0].deltaY, c.dy);
    }
    EXPECT_FALSE(wheel(at(1500, 900), {}, {0, 120}));
    EXPECT_TRUE(sent().empty());
}

TEST_F(InteractionView, MovesWithoutButtonsAreSentAndTheFloatingPanelAlwaysTracks) {
    auto floating = makeView(true, nullptr);
    EXPECT_TRUE(floating->hasMouseTracking());
    mouse(QEvent::MouseMove, at(100, 100), Qt::NoButton, Qt::NoButton, Qt::NoModifier, floating.get());
    const std::vector<Event> events = sent();
    ASSERT_EQ(kinds(events), (std::vector<Kind>{Kind::move}));
    EXPECT_EQ(events[0].button, Button::left);
    EXPECT_EQ(events[0].clickCount, 0u);
    EXPECT_EQ(events[0].modifiers, Modifiers{});
    EXPECT_FALSE(view->hasMouseTracking()) << "a window that is not active does not track";
}

TEST_F(InteractionView, TheCanvasSizeComesFromTheNewestFrameAndItsScale) {
    // A 2× frame of the same page: 3840 × 2160 pixels are 1920 × 1080 points.
    paint([](int x, int y) { return x >= 800 && x < 900 && y >= 600 && y < 700 ? 255 : 0; }, 3840, 2160, 2000);
    EXPECT_TRUE(view->overlayHit(at(425, 325)));
    EXPECT_EQ(view->canvasSize(), QSizeF(1920, 1080));
    paint([](int, int) { return 0; }, 1280, 720, 1000);
    EXPECT_FALSE(view->overlayHit(at(425, 325)));
    EXPECT_EQ(view->canvasSize(), QSizeF(1280, 720));
}

bool xdotool(const QStringList& arguments) {
    return QProcess::execute("xdotool", arguments) == 0;
}

// Through the X server and the window manager: the press reaches the view as X input, and the
// window manager moves the window.
TEST_F(InteractionView, OnX11APressOnEmptyCanvasInTheFloatingPanelMovesItsWindowAndDeselects) {
    if (QGuiApplication::platformName() != "xcb" || !xdotool({"version"})) {
        GTEST_SKIP() << "needs an X display with a window manager, and xdotool";
    }
    QWidget window;
    window.setGeometry(100, 100, 640, 360);
    auto floating = makeView(true, nullptr);
    floating->setParent(&window);
    floating->setGeometry(0, 0, 640, 360);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    // Settled where the window manager put it.
    QPoint before = window.pos();
    ASSERT_TRUE(pumpUntil([&] {
        const bool still = window.pos() == before;
        before = window.pos();
        return still;
    }));

    const QPoint start = floating->mapToGlobal(at(1500, 900).toPoint());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(start.x()), QString::number(start.y())}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return !stage->clicks.empty(); })) << "the press did not reach the view";
    for (int step = 1; step <= 6; ++step) {
        ASSERT_TRUE(xdotool({"mousemove", QString::number(start.x() + 10 * step), QString::number(start.y() + 5 * step)}));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    EXPECT_TRUE(pumpUntil([&] { return window.pos() - before == QPoint(60, 30); }))
        << "moved by " << (window.pos() - before).x() << "," << (window.pos() - before).y();
    EXPECT_EQ(stage->clicks, (std::vector<std::optional<QPointF>>{std::nullopt}));
    // The floating panel tracks the pointer, so hovering is sent; the press is not.
    for (const Event& e : sent()) {
        EXPECT_TRUE(e.kind == Kind::move || e.kind == Kind::leave) << "kind " << int(e.kind);
    }
}

}  // namespace
}  // namespace dorediz::overlayview
