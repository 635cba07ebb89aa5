// The floating panel on a real X server (a private Xvfb): its geometry read back from the
// server, drags made with xdotool, window states read with xprop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QCursor>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Surfaces/FloatingPanelController.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Surfaces/NoMoveFramesKey.h"
#include "dorediz/Surfaces/WindowMoveGesture.h"
#include "dorediz/Surfaces/tests/ServerGeometry.h"
#include "dorediz/Surfaces/X11Connection.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::surfaces {
namespace {

using platform::testing::eventually;
using testing::Geometry;
using testing::run;
using Screens = std::vector<FloatingPanelController::DeviceScreen>;

// Two screens side by side, as the controller is told of them: the main one (the Xvfb screen)
// with a 30-pixel bar on top and a 40-pixel dock at the bottom, and a lower one to its right.
// Xvfb cannot lay out two screens side by side; X windows may lie beyond its screen, and only
// the geometry of those is read back.
const Screens twoScreens{
    {{0, 0, 1280, 800}, {0, 30, 1280, 730}},
    {{1280, 0, 1024, 768}, {1280, 0, 1024, 768}},
};

// A stand-in for a call widget: a brand-coloured pill of a settable ideal size.
class TestView : public QWidget {
  public:
    explicit TestView(QSize ideal) : ideal_(ideal) {}
    QSize sizeHint() const override { return ideal_; }
    void setIdeal(QSize ideal) {
        ideal_ = ideal;
        updateGeometry();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        p.setPen(QColor(20, 20, 22));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Dorediz"));
    }

  private:
    QSize ideal_;
};

void pump() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

template <typename Condition>
bool pumpUntil(Condition condition) {
    return eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    });
}

class FloatingPanelX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "needs an X display (scripts/with-services with \"xvfb\")";
        }
        if (QStandardPaths::findExecutable("xdotool").isEmpty() ||
            QStandardPaths::findExecutable("xprop").isEmpty()) {
            GTEST_SKIP() << "needs xdotool and xprop";
        }
        folder = std::filesystem::temp_directory_path() /
                 ("dorediz-panel-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        relaunch();
        // Nothing pressed, the pointer out of the way.
        run("xdotool", {"mouseup", "1"});
        run("xdotool", {"mousemove", "5", "795"});
    }
    void TearDown() override {
        controller.reset();
        defaults.reset();
        pump();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A new owner over the same stored defaults, as after a restart of the app.
    void relaunch() {
        controller.reset();
        pump();
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", folder);
        controller = std::make_unique<FloatingPanelController>("widget.topRight", *defaults,
                                                               [] { return twoScreens; });
        controller->onSizeChange = [this](PanelSize size) {
            sizes.push_back(size);
            reports.push_back(fmt::format("size {}x{}", size.width, size.height));
        };
        controller->onKeyChange = [this](bool key) {
            keys.push_back(key);
            reports.push_back(fmt::format("key {}", key));
        };
    }

    TestView* present(QSize ideal = QSize(240, 64)) {
        auto view = std::make_unique<TestView>(ideal);
        TestView* raw = view.get();
        presentView(std::move(view), ideal);
        return raw;
    }

    // Shows `view` (of size `ideal`) with the move gesture on it, once the server has the panel.
    WindowMoveGesture* presentView(std::unique_ptr<QWidget> view, QSize ideal) {
        auto* gesture = new WindowMoveGesture(view.get(), *controller);
        controller->present(std::move(view));
        const QSize frame = ideal + QSize(48, 48);
        EXPECT_TRUE(pumpUntil([&] {
            const Geometry g = serverGeometry();
            return controller->panel() && controller->panel()->isVisible() && g.width == frame.width() &&
                   g.height == frame.height() && g.x == controller->panel()->x() &&
                   g.y == controller->panel()->y();
        })) << serverGeometry();
        return gesture;
    }

    std::string window() const { return std::to_string(controller->panel()->winId()); }

    // The panel's frame as the X server has it.
    Geometry serverGeometry() const {
        if (!controller->panel()) {
            return {};
        }
        return testing::serverGeometry(window());
    }

    // A left-button drag from the content's middle: a first small step (where the grab is
    // taken), then the whole way. The steps are handed over one at a time, as a hand makes
    // them, since the toolkit merges motions that arrive together.
    void drag(int dx, int dy) {
        const Geometry g = serverGeometry();
        const int x = g.x + g.width / 2;
        const int y = g.y + g.height / 2;
        run("xdotool", {"mousemove", QString::number(x), QString::number(y), "mousedown", "1",
                        "mousemove", QString::number(x + 4), QString::number(y + 4)});
        EXPECT_TRUE(pumpUntil([&] { return controller->grabOffset.has_value(); }));
        run("xdotool", {"mousemove", QString::number(x + dx), QString::number(y + dy)});
        const Geometry expected{g.x + dx - 4, g.y + dy - 4, g.width, g.height};
        EXPECT_TRUE(pumpUntil([&] { return serverGeometry() == expected; })) << serverGeometry();
        run("xdotool", {"mouseup", "1"});
        EXPECT_TRUE(pumpUntil([&] { return !controller->grabOffset; }));
    }

    std::optional<std::string> stored() const { return defaults->getString("widget.topRight"); }

    std::filesystem::path folder;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<FloatingPanelController> controller;
    std::vector<PanelSize> sizes;
    std::vector<bool> keys;
    std::vector<std::string> reports;  // both callbacks, in order
};

TEST_F(FloatingPanelX11, TheFirstPanelSitsTwelveInAndOneHundredFourteenUpOnTheMainScreen) {
    TestView* view = present();
    // Content 240 × 64: right edge 1280 − 12, top 114 above the dock's edge at 760; the frame
    // is 24 larger on every side.
    EXPECT_EQ(serverGeometry(), (Geometry{1268 + 24 - 288, 760 - 114 - 24, 288, 112}));
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), (PanelSize{240, 64}));
    EXPECT_FALSE(stored()) << "settling remembers nothing";

    // The content grows: the frame follows and keeps its top-right corner.
    view->setIdeal(QSize(300, 80));
    EXPECT_TRUE(pumpUntil([&] { return serverGeometry().width == 348; })) << serverGeometry();
    EXPECT_EQ(serverGeometry(), (Geometry{1292 - 348, 622, 348, 128}));
    EXPECT_EQ(sizes.back(), (PanelSize{300, 80}));

    controller->dismiss();
    EXPECT_EQ(sizes.back(), (PanelSize{0, 0}));
    EXPECT_EQ(controller->panel(), nullptr);
}

TEST_F(FloatingPanelX11, ADragMovesThePanelStoresItsCornerAndARelaunchPutsItBack) {
    present();
    const Geometry before = serverGeometry();
    drag(-300, -200);
    const Geometry after = serverGeometry();
    EXPECT_EQ(after, (Geometry{before.x - 304, before.y - 204, 288, 112}));
    // Top-right corner, y up from the main screen's bottom edge.
    EXPECT_EQ(stored(), "{" + std::to_string(after.x + after.width) + ", " + std::to_string(800 - after.y) + "}");

    relaunch();
    present();
    EXPECT_EQ(serverGeometry(), after);
}

TEST_F(FloatingPanelX11, StoredCornersLandOnTheScreenTheyOverlapMost) {
    struct Case {
        const char* name;
        const char* stored;
        Geometry expected;
    };
    const Case cases[] = {
        // Frame top right at device (2200, 200): wholly on the second screen.
        {"on the second screen", "{2200, 600}", {2200 - 288, 200, 288, 112}},
        // Past the second screen's right edge: pulled back onto it.
        {"beyond the second screen", "{2500, 600}", {2304 - 240 - 24, 200, 288, 112}},
        // On no screen: onto the main screen, inside its visible area.
        {"beyond every screen", "{9000, -9000}", {1280 - 240 - 24, 760 - 64 - 24, 288, 112}},
        // Unreadable: the origin, clamped into the main screen's bottom left.
        {"not a point", "{x, y}", {-24, 760 - 64 - 24, 288, 112}},
        {"not a number", "{nan, 600}", {-24, 760 - 64 - 24, 288, 112}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->set("widget.topRight", std::string(c.stored));
        relaunch();
        present();
        EXPECT_EQ(serverGeometry(), c.expected);
        EXPECT_EQ(stored(), c.stored) << "a clamp alone rewrites nothing";
        controller->dismiss();
    }
}

TEST_F(FloatingPanelX11, ADockOverridesTheCornerAndAPersonsDragReleasesItOnlyWhenAsked) {
    controller->dockTopRight = PanelPoint{900, 500};
    present();
    const Geometry docked{924 - 288, 800 - 524, 288, 112};
    EXPECT_EQ(serverGeometry(), docked);

    // Held: the drag moves the panel, but nothing is remembered and a settle returns it.
    int personMoves = 0;
    controller->onPersonMove = [&] { ++personMoves; };
    drag(-200, 100);
    EXPECT_NE(serverGeometry(), docked);
    EXPECT_FALSE(stored());
    EXPECT_TRUE(controller->dockTopRight);
    controller->settle();
    EXPECT_TRUE(pumpUntil([&] { return serverGeometry() == docked; })) << serverGeometry();

    // Released by the person's move: told once, and the new corner is remembered.
    controller->releasesDockWhenMoved = true;
    drag(-200, 100);
    EXPECT_EQ(personMoves, 1);
    EXPECT_FALSE(controller->dockTopRight);
    const Geometry moved = serverGeometry();
    EXPECT_EQ(moved, (Geometry{docked.x - 204, docked.y + 96, 288, 112}));
    EXPECT_EQ(stored(), "{" + std::to_string(moved.x + 288) + ", " + std::to_string(800 - moved.y) + "}");
}

TEST_F(FloatingPanelX11, ThePanelIsAboveStickyAndOutOfTheTaskbarAndPager) {
    present();
    const std::string states =
        run("xprop", {"-id", QString::fromStdString(window()), "_NET_WM_STATE"});
    for (const char* const* name = WidgetPanel::windowStateNames(); *name; ++name) {
        SCOPED_TRACE(*name);
        EXPECT_NE(states.find(*name), std::string::npos) << states;
    }
    const std::string desktop =
        run("xprop", {"-id", QString::fromStdString(window()), "_NET_WM_DESKTOP"});
    EXPECT_NE(desktop.find("4294967295"), std::string::npos) << desktop;
}

TEST_F(FloatingPanelX11, ThePanelNeverTakesTheFocusUntilItIsAskedForTheKeyboard) {
    QWidget other;
    other.setWindowTitle("call application");
    other.setGeometry(100, 100, 400, 300);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return other.isActiveWindow(); }));
    const std::string otherId = std::to_string(other.winId());
    auto focused = [] {
        std::string out = run("xdotool", {"getwindowfocus"});
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
            out.pop_back();
        }
        return out;
    };
    ASSERT_EQ(focused(), otherId);

    present();
    drag(-100, -50);
    pump();
    EXPECT_EQ(focused(), otherId);
    EXPECT_TRUE(other.isActiveWindow());
    EXPECT_TRUE(keys.empty());

    // Asked for the keyboard: it takes the focus and says so; a dismiss says it lost it
    // before the zero size.
    controller->setKeyboardWanted(true);
    EXPECT_TRUE(pumpUntil([&] { return !keys.empty(); }));
    EXPECT_EQ(keys, std::vector<bool>{true});
    EXPECT_EQ(focused(), window());
    reports.clear();
    controller->dismiss();
    pump();
    EXPECT_EQ(reports, (std::vector<std::string>{"key false", "size 0x0"}));
}

TEST_F(FloatingPanelX11, APictureOfThePanelIsSavedForReview) {
    present();
    const Geometry g = serverGeometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QImage picture =
        screen->grabWindow(0, g.x - 16, g.y - 16, g.width + 32, g.height + 32).toImage();
    ASSERT_FALSE(picture.isNull());
    // The content's middle shows the brand colour where the server put the panel.
    const QColor middle = picture.pixelColor(16 + g.width / 2 - 40, 16 + g.height / 2);
    EXPECT_EQ(middle.rgb(), views::Theme::brand().rgb());

    const QString dir = QStringLiteral(DOREDIZ_TEST_BINARY_DIR) + "/test-artifacts";
    QDir().mkpath(dir);
    const QString path = dir + "/floating-panel.png";
    const QString partial = path + ".partial";
    ASSERT_TRUE(picture.save(partial, "PNG"));
    ASSERT_TRUE(QFile::exists(partial));
    std::filesystem::rename(partial.toStdString(), path.toStdString());
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(FloatingPanelX11, WithoutACompositorTheMarginAndCornersShowWhatIsBehindThePanel) {
    if (x11Compositing()) {
        GTEST_SKIP() << "a compositing manager draws the margin itself";
    }
    // A window of one colour over the whole screen, under the panel.
    const QColor blue(0x33, 0x66, 0xcc);
    QWidget behind(nullptr, Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    QPalette palette = behind.palette();
    palette.setColor(QPalette::Window, blue);
    behind.setPalette(palette);
    behind.setAutoFillBackground(true);
    behind.setGeometry(QGuiApplication::primaryScreen()->geometry());
    behind.show();
    ASSERT_TRUE(pumpUntil([&] { return behind.isVisible(); }));
    pump();

    present();
    const Geometry g = serverGeometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    const auto at = [&](int x, int y) { return screen->grabWindow(0, g.x + x, g.y + y, 1, 1).toImage().pixelColor(0, 0); };
    EXPECT_TRUE(pumpUntil([&] { return at(4, 4).rgb() == blue.rgb(); })) << at(4, 4).name().toStdString();
    // The content's corner is rounded away too; its middle is the panel's own.
    EXPECT_EQ(at(int(panel_geometry::margin) + 1, int(panel_geometry::margin) + 1).rgb(), blue.rgb());
    EXPECT_EQ(at(g.width / 2 - 40, g.height / 2).rgb(), views::Theme::brand().rgb());
}

// A card like the call widget's: a button, two overlapping marked regions (a cue row and the
// deck controls), and room around them that drags the panel.
class TestCard : public QWidget {
  public:
    static constexpr QSize ideal{300, 140};
    TestCard() {
        button = new QPushButton("Show", this);
        button->setGeometry(20, 20, 100, 40);
        row = new QWidget(this);
        row->setGeometry(160, 20, 80, 60);
        markNoMove(row);
        controls = new QWidget(this);
        controls->setGeometry(200, 40, 80, 60);
        markNoMove(controls);
        // A region inside a plain container, which moves with it.
        box = new QWidget(this);
        box->setGeometry(20, 90, 100, 40);
        inner = new QWidget(box);
        inner->setGeometry(10, 10, 30, 20);
        markNoMove(inner);
    }
    QSize sizeHint() const override { return ideal; }

    QPushButton* button;
    QWidget* row;
    QWidget* controls;
    QWidget* box;
    QWidget* inner;
};

class PanelMoveGestureX11 : public FloatingPanelX11 {
  protected:
    void SetUp() override {
        FloatingPanelX11::SetUp();
        if (IsSkipped()) {
            return;
        }
        auto view = std::make_unique<TestCard>();
        card = view.get();
        QObject::connect(card->button, &QPushButton::clicked, [this] { ++clicks; });
        gesture = presentView(std::move(view), TestCard::ideal);
        ASSERT_NE(gesture, nullptr);
    }

    // A left-button drag from `start` (card points) by `by`, in single steps the toolkit sees
    // one at a time; `during` runs after the first step. Gives how far a panel that follows
    // moves: the grab is taken at the first step.
    QPoint dragFrom(QPoint start, QPoint by, const std::function<void()>& during = {}) {
        const QPoint at = card->mapToGlobal(start);
        run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown", "1"});
        pump();
        // A first step of about 4 points (the whole way when shorter), then three more.
        const int length = std::max(std::abs(by.x()), std::abs(by.y()));
        const QPoint first = length > 4 ? by * 4 / length : by;
        const int steps = length > 4 ? 4 : 1;
        for (int i = 1; i <= steps; ++i) {
            const QPoint to = at + (i == 1 ? first : first + (by - first) * (i - 1) / (steps - 1));
            run("xdotool", {"mousemove", QString::number(to.x()), QString::number(to.y())});
            EXPECT_TRUE(pumpUntil([&] { return QCursor::pos() == to; }));
            pump();
            if (i == 1 && during) {
                during();
            }
        }
        run("xdotool", {"mouseup", "1"});
        pump();
        EXPECT_TRUE(pumpUntil([&] { return !(QGuiApplication::mouseButtons() & Qt::LeftButton); }));
        pump();
        return by - first;
    }

    TestCard* card = nullptr;
    WindowMoveGesture* gesture = nullptr;
    int clicks = 0;
};

TEST_F(PanelMoveGestureX11, AShortDragOnAButtonClicksItAndALongOneMovesThePanelInstead) {
    // A drag either stays the button's click or moves the panel, never both.
    struct Case {
        const char* name;
        QPoint by;
        bool click;
    };
    const Case cases[] = {
        {"2 points: the button's click", {2, 0}, true},
        {"10 points: a move, no click", {-10, 0}, false},
        {"12 points up, ending on the button: still a move", {0, -12}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clicks = 0;
        defaults->remove("widget.topRight");
        const Geometry before = serverGeometry();
        const QPoint moved = dragFrom({70, 40}, c.by);
        EXPECT_EQ(clicks, c.click ? 1 : 0);
        if (c.click) {
            EXPECT_EQ(serverGeometry(), before);
            EXPECT_FALSE(stored());
        } else {
            EXPECT_TRUE(pumpUntil([&] { return serverGeometry().x == before.x + moved.x() &&
                                               serverGeometry().y == before.y + moved.y(); }))
                << serverGeometry();
            EXPECT_TRUE(stored());
        }
        EXPECT_FALSE(gesture->moving());
        EXPECT_FALSE(card->button->isDown());
    }
}

TEST_F(PanelMoveGestureX11, MarkedRegionsFollowTheirWidgetsInViewOrder) {
    const std::vector<QRectF> expected{{160, 20, 80, 60}, {200, 40, 80, 60}, {30, 100, 30, 20}};
    EXPECT_EQ(gesture->noMoveFrames(), expected);
    card->box->move(20, 95);
    card->controls->hide();
    EXPECT_EQ(gesture->noMoveFrames(), (std::vector<QRectF>{{160, 20, 80, 60}, {30, 105, 30, 20}}));
    card->controls->show();
    card->row->resize(40, 60);
    EXPECT_EQ(gesture->noMoveFrames(), (std::vector<QRectF>{{160, 20, 40, 60}, {200, 40, 80, 60}, {30, 105, 30, 20}}));
    delete card->inner;
    card->inner = nullptr;
    EXPECT_EQ(gesture->noMoveFrames(), (std::vector<QRectF>{{160, 20, 40, 60}, {200, 40, 80, 60}}));
    // A region added later counts too.
    auto* late = new QWidget(card->box);
    late->setGeometry(0, 0, 10, 10);
    markNoMove(late);
    late->show();
    EXPECT_EQ(gesture->noMoveFrames().size(), 3u);
}

TEST_F(PanelMoveGestureX11, ADragStartingInAMarkedRegionMovesAndStoresNothing) {
    struct Case {
        const char* name;
        QPoint start;
    };
    const Case cases[] = {
        {"the first region", {170, 30}},
        {"where both overlap", {220, 60}},
        {"the second region only", {270, 90}},
        {"a region inside a container", {40, 105}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry before = serverGeometry();
        // Out of the region and well beyond: the start decides.
        dragFrom(c.start, {-120, 60});
        EXPECT_EQ(serverGeometry(), before);
        EXPECT_FALSE(stored());
        EXPECT_FALSE(controller->grabOffset);
    }
    // Hidden, a region no longer holds the panel.
    card->row->hide();
    const Geometry before = serverGeometry();
    const QPoint moved = dragFrom({170, 30}, {-20, 10});
    EXPECT_TRUE(pumpUntil([&] { return serverGeometry().x == before.x + moved.x(); })) << serverGeometry();
    EXPECT_TRUE(stored());
}

TEST_F(PanelMoveGestureX11, ADragFromOutsideKeepsMovingOverRegionsAndOneDeletedMeanwhile) {
    const Geometry before = serverGeometry();
    // From the card's free edge (right of both regions) across both regions and the button.
    const QPoint moved = dragFrom({292, 24}, {-200, 0});
    EXPECT_TRUE(pumpUntil([&] { return serverGeometry().x == before.x + moved.x(); })) << serverGeometry();
    EXPECT_EQ(clicks, 0);

    const Geometry second = serverGeometry();
    const QPoint back = dragFrom({140, 70}, {-100, 0}, [&] {
        delete card->controls;
        card->controls = nullptr;
    });
    EXPECT_TRUE(pumpUntil([&] { return serverGeometry().x == second.x + back.x(); })) << serverGeometry();
    EXPECT_EQ(gesture->noMoveFrames().size(), 2u);
}

TEST_F(PanelMoveGestureX11, AtTheEndThePanelIsClampedIntoItsScreensVisibleAreaBeforeItsCornerIsStored) {
    // To the screen's top left corner: the panel follows off the left edge and up past the
    // 30-point bar, out of every screen's visible area.
    const QPoint start{140, 70};
    dragFrom(start, -card->mapToGlobal(start));
    // The content (24 in) lies inside the visible area: x from 0, y from 30.
    EXPECT_TRUE(pumpUntil([&] { return serverGeometry().x == -24 && serverGeometry().y == 30 - 24; }))
        << serverGeometry();
    const Geometry after = serverGeometry();
    EXPECT_EQ(stored(), "{" + std::to_string(after.x + after.width) + ", " + std::to_string(800 - after.y) + "}");
}

}  // namespace
}  // namespace dorediz::surfaces
