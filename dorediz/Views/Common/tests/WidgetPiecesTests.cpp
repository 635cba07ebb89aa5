// The floating widget's status line, send glyph and icon buttons, over a model on virtual time.
#include <QLabel>
#include <QSignalSpy>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/MarkGlyph.h"
#include "dorediz/Views/Common/SendGlyph.h"
#include "dorediz/Views/Common/WidgetIconButton.h"
#include "dorediz/Views/Common/WidgetStatusLine.h"
#include "dorediz/Views/Common/tests/SharedViewsTesting.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {
namespace {

using Kind = WidgetStatusLine::Kind;
using namespace std::chrono_literals;

class WidgetStatusTest : public testing::ModelHarness {
  protected:
    void setActive(bool active) {
        core::ActivityState state;
        state.active = active;
        model->activity.set(state);
    }
};

TEST_F(WidgetStatusTest, TheStatusShowsAttentionThenTheCallClockThenReady) {
    const QColor soft = QColor::fromRgbF(0.76f, 0.76f, 0.80f);
    struct Case {
        const char* name;
        std::optional<std::string> attention;
        bool active;
        std::optional<platform::Clock::Duration> startedAgo;  // negative: in the future
        bool contrast;
        Kind kind;
        const char* text;
        QColor colour;
    };
    const Case cases[] = {
        {"an attention label wins over a running call", "Camera needs a restart", true, 90s, false,
         Kind::attention, "Camera needs a restart", Theme::ink()},
        {"the camera in use without a tracked call", std::nullopt, true, std::nullopt, false, Kind::elapsed,
         "Camera in use", soft},
        {"minutes are not folded into hours", std::nullopt, true, 75min + 3s, false, Kind::elapsed, "75:03",
         soft},
        {"a start in the future reads 0:00", std::nullopt, true, -5s, false, Kind::elapsed, "0:00", soft},
        {"ready without the camera, with a call", std::nullopt, false, 10s, false, Kind::ready, "Ready", soft},
        {"ready without the camera or a call", std::nullopt, false, std::nullopt, false, Kind::ready, "Ready",
         soft},
        {"increase contrast draws the soft text in ink", std::nullopt, false, std::nullopt, true, Kind::ready,
         "Ready", Theme::ink()},
    };
    WidgetStatusLine view(*model, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Accessibility::shared().setIncreaseContrast(c.contrast);
        model->callStartedAt.set(c.startedAgo ? std::optional(clock.now() - *c.startedAgo) : std::nullopt);
        setActive(c.active);
        view.setAttentionLabel(c.attention);
        const auto content = view.content();
        Accessibility::shared().setIncreaseContrast(false);
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.text.toStdString(), c.text);
        EXPECT_EQ(content.colour, c.colour);
        // The mark is lit exactly while the camera is in use.
        EXPECT_EQ(content.markLit, c.active);
        EXPECT_EQ(view.mark()->lit(), c.active);
        EXPECT_EQ(view.text()->text().toStdString(), c.text);
        // Never cut short: the label is as wide as its text.
        EXPECT_GE(view.text()->width(), QFontMetrics(content.font).horizontalAdvance(content.text));
    }
}

TEST_F(WidgetStatusTest, TheCallClockIsRedrawnEverySecondFromItsFirstDrawingWhileItIsShown) {
    WidgetStatusLine view(*model, 16);
    model->callStartedAt.set(clock.now() - 59s);
    setActive(true);
    EXPECT_EQ(view.text()->text(), "0:59");
    // Not drawn yet: nothing waits.
    clock.advance(3s);
    EXPECT_EQ(view.text()->text(), "0:59");
    view.show();
    testing::drainEvents();
    clock.advance(999ms);
    EXPECT_EQ(view.text()->text(), "0:59");
    clock.advance(1ms);
    EXPECT_EQ(view.text()->text(), "1:03");
    testing::drainEvents();
    clock.advance(1s);
    EXPECT_EQ(view.text()->text(), "1:04");
    testing::drainEvents();
    // An attention label stops the clock; nothing is left waiting on it.
    view.setAttentionLabel("Listening failed");
    testing::drainEvents();
    EXPECT_EQ(clock.pendingTimers(), 0u) << "no redraw pending behind the label";
    clock.advance(5s);
    EXPECT_EQ(view.text()->text(), "Listening failed");
    view.setAttentionLabel(std::nullopt);
    EXPECT_EQ(view.text()->text(), "1:09");
    // Hidden, the line stops redrawing once its last wait is over.
    testing::drainEvents();
    view.hide();
    clock.advance(1s);
    testing::drainEvents();
    clock.advance(3s);
    EXPECT_EQ(view.text()->text(), "1:10");
}

TEST(SendGlyph, TheGlyphLightsUpForOneVisibleCharacter) {
    struct Case {
        const char* name;
        QString composer;
        bool contrast;
        bool canSend;
        SendGlyph::Look look;
    };
    const QColor faint = QColor::fromRgbF(0.61f, 0.61f, 0.65f);
    const Case cases[] = {
        {"empty", "", false, false, {Theme::raised(), faint}},
        {"spaces and line ends", "  \n\t \r\n", false, false, {Theme::raised(), faint}},
        {"one character among spaces", "  x \n", false, true, {Theme::brand(), Qt::black}},
        {"disabled under increase contrast", " ", true, false, {Theme::raised(), Theme::ink()}},
        {"enabled under increase contrast", "ok", true, true, {Theme::brand(), Qt::black}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendGlyph::canSend(c.composer), c.canSend);
        EXPECT_EQ(SendGlyph::lookFor(SendGlyph::canSend(c.composer), c.contrast), c.look);
        Accessibility::shared().setIncreaseContrast(c.contrast);
        SendGlyph glyph;
        glyph.setCanSend(c.canSend);
        const QImage image = Screenshot::render(glyph, 2, Theme::window());
        Accessibility::shared().setIncreaseContrast(false);
        EXPECT_EQ(image.size(), QSize(44, 44));
        // The circle's rim, clear of the arrow.
        EXPECT_EQ(Screenshot::at(image, 11, 3).rgb(), c.look.circle.rgb());
    }
}

TEST(WidgetIconButton, TheHelpIsTheTipAndTheNameAndAPressRunsTheAction) {
    int opened = 0;
    std::unique_ptr<WidgetIconButton> open(
        iconButton("arrow.up.left.and.arrow.down.right", "Open the full app", [&] { ++opened; }));
    std::unique_ptr<WidgetIconButton> collapse(iconButton("chevron.down", "Collapse", {}));
    for (auto* button : {open.get(), collapse.get()}) {
        EXPECT_EQ(button->size(), QSize(26, 26));
        EXPECT_EQ(button->toolTip(), button->accessibleName());
    }
    EXPECT_EQ(open->toolTip(), "Open the full app");
    EXPECT_EQ(collapse->accessibleName(), "Collapse");
    open->click();
    collapse->click();
    EXPECT_EQ(opened, 1);
    // The glyph is drawn in the soft grey, or ink under increase contrast.
    for (bool contrast : {false, true}) {
        SCOPED_TRACE(contrast);
        Accessibility::shared().setIncreaseContrast(contrast);
        const QImage image = Screenshot::render(*collapse, 2, Qt::black);
        Accessibility::shared().setIncreaseContrast(false);
        QColor brightest = Qt::black;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.lightness() > brightest.lightness()) {
                    brightest = c;
                }
            }
        }
        const QColor want = contrast ? Theme::ink() : Theme::shade(Theme::Shade::softGrey, false);
        EXPECT_NEAR(brightest.red(), want.red(), 4);
        EXPECT_NEAR(brightest.blue(), want.blue(), 4);
    }
}

}  // namespace
}  // namespace dorediz::views
