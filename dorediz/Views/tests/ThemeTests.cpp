/*
 * Checks the theme colours and how the brand button and the stage tools look and react to the
 * mouse. Widgets are rendered to an image over a known background, and the helpers then find,
 * blend and compare pixels in it. Mouse input is sent straight to the widget, so its state can be
 * read on the next line. Contrast and reduced motion are shared by the whole process, so tests
 * that depend on them hold a Flags object while they draw.
 */
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/StageToolStyle.h"
#include "dorediz/Views/Theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include <cmath>
#include <optional>

namespace dorediz::views {
namespace {

// Sets the flags for one test and puts them back.
struct Flags {
    // Motion is reduced unless a test asks otherwise, so state changes show at once and a render
    // does not catch a fade half way.
    Flags(bool contrast, bool motion = true) {
        Accessibility::shared().setIncreaseContrast(contrast);
        Accessibility::shared().setReduceMotion(motion);
    }
    // Both flags go to false whatever they held before, so keep only one Flags alive at a time.
    ~Flags() {
        Accessibility::shared().setIncreaseContrast(false);
        Accessibility::shared().setReduceMotion(false);
    }
};

// Source-over blending onto an opaque colour: each channel is top * a + bottom * (1 - a). The
// result is opaque, and the alpha of `bottom` is ignored.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Compares each colour channel on its own and leaves alpha out, so it suits pixels drawn over an
// opaque background.
void expectNear(const QColor& got, const QColor& want, int tolerance) {
    EXPECT_NEAR(got.red(), want.red(), tolerance) << got.name().toStdString() << " vs " << want.name().toStdString();
    EXPECT_NEAR(got.green(), want.green(), tolerance);
    EXPECT_NEAR(got.blue(), want.blue(), tolerance);
}

// The bounding box of the pixels close to `colour`.
QRect boxOf(const QImage& image, const QColor& colour, int tolerance) {
    // Uniting a null rectangle with a pixel gives just that pixel, so the first match starts the
    // box. Without a match it stays null, with a width of 0.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// sendEvent delivers before it returns, so callers can check the widget right away. A release
// reports no buttons held, as Qt does for a real one; a click needs a press followed by a release.
void press(QWidget* w, QPoint at, QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(Theme, PaletteColoursAreExactIntegerComponents) {
    EXPECT_EQ(Theme::well(), QColor(20, 20, 22));
    EXPECT_EQ(Theme::brand(), QColor(198, 230, 74));
    EXPECT_EQ(Theme::window(), QColor(28, 28, 31));
    EXPECT_EQ(Theme::bar(), QColor(34, 34, 38));
    EXPECT_EQ(Theme::raised(), QColor(43, 43, 48));
    EXPECT_EQ(Theme::ink(), QColor(237, 237, 240));
    EXPECT_EQ(Theme::well().alpha(), 255);
    // The tolerance leaves room for an alpha kept in 8 bits: 15 / 255 is about 0.0588.
    EXPECT_NEAR(Theme::hover().alphaF(), 0.06, 0.003);
    // Compares addresses, not colours: brand() must return a reference to the same object on each
    // call.
    EXPECT_EQ(&Theme::brand(), &Theme::brand()) << "made once";
}

TEST(Theme, DerivedGreysAndWhitesFollowTheContrastFlag) {
    using S = Theme::Shade;
    struct Case {
        S shade;
        QColor normal;
        QColor contrast;
    };
    const Case cases[] = {
        {S::softGrey, QColor::fromRgbF(0.76f, 0.76f, 0.80f), Theme::ink()},
        {S::mutedGrey, QColor::fromRgbF(0.66f, 0.66f, 0.70f), Theme::ink()},
        {S::dimGrey, QColor::fromRgbF(0.61f, 0.61f, 0.65f), Theme::ink()},
        {S::dividerWhite, QColor::fromRgbF(1, 1, 1, 0.14f), QColor::fromRgbF(1, 1, 1, 0.40f)},
        {S::hairlineWhite, QColor::fromRgbF(1, 1, 1, 0.07f), QColor::fromRgbF(1, 1, 1, 0.40f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.shade));
        // rgba() rounds to 8 bits per channel, so small floating-point differences do not matter.
        EXPECT_EQ(Theme::shade(c.shade, false).rgba(), c.normal.rgba());
        EXPECT_EQ(Theme::shade(c.shade, true).rgba(), c.contrast.rgba());
        // The shorter form of shade reads the shared flag instead of taking it as an argument. The
        // flag is set only now, and is cleared at the end of each round.
        Flags on(true);
        EXPECT_EQ(Theme::shade(c.shade).rgba(), c.contrast.rgba());
    }
}

TEST(BrandButton, FontAndPaddingFollowTheNearestControlSize) {
    struct Case {
        std::optional<ControlSize> size;
        int font, horizontal, vertical;
    };
    const Case cases[] = {
        {ControlSize::mini, 12, 10, 4},     {ControlSize::small, 12, 10, 4},
        {ControlSize::regular, 13, 14, 6},  {ControlSize::large, 15, 18, 9},
        {ControlSize::extraLarge, 15, 18, 9}, {std::nullopt, 13, 14, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size ? static_cast<int>(*c.size) : -1);
        QWidget outer;
        QWidget inner(&outer);
        if (c.size) {
            // The size is set on the grandparent, so the button must search up through its
            // ancestors and not just ask its parent. With std::nullopt nothing is set, and the
            // regular metrics apply.
            setControlSize(&outer, *c.size);
        }
        // Declared after its parents and so destroyed before them; the other way round, the parent
        // would try to delete an object on the stack.
        BrandButton button("Start call", &inner);
        const auto m = button.metrics();
        EXPECT_EQ(m.fontSize, c.font);
        EXPECT_EQ(m.horizontalPadding, c.horizontal);
        EXPECT_EQ(m.verticalPadding, c.vertical);

        button.resize(button.sizeHint());
        const QImage image = Screenshot::render(button, 1, Qt::white);
        // The white background matches neither colour, so one box holds the fill and the other the
        // text. The text gets the wider tolerance because smoothed glyph edges blend into the
        // fill.
        const QRect pill = boxOf(image, Theme::brand(), 2);
        const QRect ink = boxOf(image, Theme::well(), 40);
        const QFontMetrics fm(Fonts::system(c.font, QFont::DemiBold));
        // The pill is exactly the text plus its padding: at the regular size, the advance plus 28
        // wide and the font height plus 12 high.
        EXPECT_EQ(pill.width(), fm.horizontalAdvance("Start call") + 2 * c.horizontal);
        EXPECT_EQ(pill.height(), fm.height() + 2 * c.vertical);
        // The text sits inside the padding on both sides.
        EXPECT_GE(ink.left(), c.horizontal - 1);
        // right() is the last column inside the box, not one past it. A single pixel of slack is
        // allowed on either side.
        EXPECT_LE(ink.right(), pill.right() - c.horizontal + 1);
        EXPECT_LE(ink.height(), fm.height());
    }
}

TEST(BrandButton, PressedFillIsBrandAtSeventyEightPercent) {
    Flags motion(false, true);
    BrandButton button("Go");
    button.resize(button.sizeHint());
    // Four pixels in at mid height is inside the pill but still in the 14 px side padding, so the
    // sample is pure fill and never text.
    const QPoint edge(4, button.height() / 2);
    expectNear(Screenshot::render(button, 1, Theme::window()).pixelColor(edge), Theme::brand(), 0);
    press(&button, button.rect().center());
    EXPECT_TRUE(button.isDown());
    EXPECT_DOUBLE_EQ(button.fillOpacity(), 0.78);
    QColor pressed = Theme::brand();
    pressed.setAlphaF(0.78f);
    // Red, for example: 198 * 0.78 + 28 * 0.22 is about 160.6, so one step of tolerance covers the
    // rounding.
    expectNear(Screenshot::render(button, 1, Theme::window()).pixelColor(edge),
               over(pressed, Theme::window()), 1);
    press(&button, button.rect().center(), QEvent::MouseButtonRelease);
    EXPECT_DOUBLE_EQ(button.fillOpacity(), 1);
}

TEST(BrandButton, PressedDarkeningFadesInOverEightyMilliseconds) {
    // Motion is left on here, unlike in the other button tests that set the flags.
    Flags motion(false, false);
    BrandButton button("Go");
    button.resize(button.sizeHint());
    press(&button, button.rect().center());
    // No event loop runs between the press and this check, so the animation has had no chance to
    // reach 0.78. The length of the fade is not measured.
    EXPECT_GT(button.fillOpacity(), 0.78) << "fades, not at once";
}

TEST(BrandButton, DisabledIsDrawnFadedAndIgnoresPresses) {
    Flags motion(false, true);
    BrandButton button("Go");
    button.setEnabled(false);
    button.resize(button.sizeHint());
    const QPoint edge(4, button.height() / 2);
    QColor faded = Theme::brand();
    // The whole button fades to 0.38 when disabled; red comes to 198 * 0.38 + 28 * 0.62, about
    // 92.6.
    faded.setAlphaF(0.38f);
    expectNear(Screenshot::render(button, 1, Theme::window()).pixelColor(edge),
               over(faded, Theme::window()), 1);
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    press(&button, button.rect().center());
    // The disabled fade is separate from the pressed one: fillOpacity stays at 1, and the drawn
    // pixel does not darken further.
    EXPECT_DOUBLE_EQ(button.fillOpacity(), 1);
    expectNear(Screenshot::render(button, 1, Theme::window()).pixelColor(edge),
               over(faded, Theme::window()), 1);
    press(&button, button.rect().center(), QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 0);
}

TEST(BrandButton, OnlyTheRoundedShapeTakesClicks) {
    BrandButton button("Go");
    button.resize(button.sizeHint());
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // The corner is inside the widget's rectangle but outside the rounded shape, so the hit test
    // has to follow the shape.
    press(&button, QPoint(0, 0));
    press(&button, QPoint(0, 0), QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 0);
    // A click in the middle shows that the counter works and that the ignored press left nothing
    // stuck.
    press(&button, button.rect().center());
    press(&button, button.rect().center(), QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 1);
}

// The pixel of the glyphs furthest from the fill: a fully covered stem pixel.
QColor textColourOf(const QImage& image, QRect area, const QColor& fill) {
    QColor best = fill;
    // Starting below zero lets the first pixel win even when it equals the fill. On a tie the
    // earlier pixel is kept, and an empty area returns the fill itself.
    int bestDistance = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                          std::abs(c.blue() - fill.blue());
            if (d > bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
    }
    return best;
}

TEST(StageToolStyle, TextAndBorderFollowOnAndContrast) {
    struct Case {
        bool on, contrast;
        QColor text;
        QColor border;
    };
    // When the tool is on, its border is the same with and without contrast; only the off state
    // reacts to the flag.
    QColor brandBorder = Theme::brand();
    brandBorder.setAlphaF(0.40f);
    const Case cases[] = {
        {false, false, QColor::fromRgbF(0.76f, 0.76f, 0.80f), QColor::fromRgbF(1, 1, 1, 0.07f)},
        {false, true, Theme::ink(), QColor::fromRgbF(1, 1, 1, 0.40f)},
        {true, false, Theme::brand(), brandBorder},
        {true, true, Theme::brand(), brandBorder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.on ? "on" : "off") + (c.contrast ? " with contrast" : ""));
        // Set before the tool is styled and kept until it has been drawn, as both steps may read
        // the flag.
        Flags flags(c.contrast);
        QToolButton tool;
        tool.setText("Layout");
        tool.setMenu(new QMenu(&tool));
        StageToolStyle::apply(&tool, c.on);
        EXPECT_EQ(StageToolStyle::isOn(&tool), c.on);
        // The height comes from apply alone; the test never resizes the tool.
        EXPECT_EQ(tool.height(), 26);
        const QImage image = Screenshot::render(tool, 1, Theme::window());
        // Row 0 is the 1 px border over the half-covered edge of the fill.
        QColor halfBar = Theme::bar();
        halfBar.setAlphaF(0.5f);
        // Red without contrast: half bar over window is (34 + 28) / 2 = 31, and white at 0.07 on
        // top gives about 46.7. With contrast, white at 0.40 gives about 120.6.
        expectNear(image.pixelColor(tool.width() / 2, 0),
                   over(c.border, over(halfBar, Theme::window())), 3);
        // Rounded ends reach at most half the height, 13 px, so column 13 lies on the straight
        // part, and row 2 is below the border.
        expectNear(image.pixelColor(13, 2), Theme::bar(), 0);
        // The area leaves out the border rows and the last 28 columns, so neither the border nor
        // anything drawn at the right end can pass for the text colour. Thin strokes may not cover
        // a pixel fully, hence the wider tolerance.
        expectNear(textColourOf(image, QRect(12, 4, tool.width() - 40, 18), Theme::bar()), c.text, 14);
    }
}

TEST(StageToolStyle, PressesOutsideThePillDoNotCount) {
    QToolButton tool;
    tool.setText("Notes");
    StageToolStyle::apply(&tool, false);
    int clicks = 0;
    QObject::connect(&tool, &QToolButton::clicked, [&] { ++clicks; });
    // As with the brand button, the corner of the rectangle lies outside the drawn shape and must
    // not click.
    press(&tool, QPoint(0, 0));
    press(&tool, QPoint(0, 0), QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 0);
    press(&tool, tool.rect().center());
    press(&tool, tool.rect().center(), QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 1);
    // A second apply on a tool that is already styled must switch its state, not just leave the
    // first one in place.
    StageToolStyle::apply(&tool, true);
    EXPECT_TRUE(StageToolStyle::isOn(&tool)) << "applying again changes the look at once";
}

}  // namespace
}  // namespace dorediz::views
