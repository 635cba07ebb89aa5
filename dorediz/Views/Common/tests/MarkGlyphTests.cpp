// The mark drawn at 36 points into an image and read back pixel by pixel, and the menu-bar
// images made once per combination.
#include "dorediz/Views/Common/MarkGlyph.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {
namespace {

constexpr qreal side = 36;
// Wide enough for the badge, which reaches to 1.04 × side.
constexpr qreal width = 40;

// Drawn at scale 1, so a point in the mark's geometry is also a pixel position in the image.
QImage mark(bool lit, bool templateImage, bool badge) {
    return MarkGlyph::render(side, lit, templateImage, badge, width, 1);
}

// Compares channel by channel, alpha included, so rounding in the blending doesn't fail a match.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

TEST(MarkGlyph, TheBadgeKnocksOutARingAroundItselfAndNothingOutsideItsDisc) {
    for (bool templateImage : {true, false}) {
        SCOPED_TRACE(templateImage ? "template" : "colour");
        const QImage plain = mark(true, templateImage, false);
        const QImage badged = mark(true, templateImage, true);
        // At side 36 the badge centre is (31.68, 6.12), the dot's radius 5.76 and the knocked-out
        // radius 9. The ring would start at y = -2.88, so the image top cuts it.
        const QPointF badge(side / 2 + 0.38 * side, side / 2 - 0.33 * side);
        const qreal dotRadius = 0.16 * side;
        const qreal knockOutRadius = 0.25 * side;
        int ringPixels = 0;
        int erasedStroke = 0;
        for (int y = 0; y < badged.height(); ++y) {
            for (int x = 0; x < badged.width(); ++x) {
                // Measured from the pixel's centre, hence the 0.5.
                const qreal d = std::hypot(x + 0.5 - badge.x(), y + 0.5 - badge.y());
                const QColor got = badged.pixelColor(x, y);
                // Pixels within one of either radius are left unchecked, because antialiasing
                // blends them. That leaves d above 10 for the outside, 6.76 to 8 for the ring and
                // below 4.76 for the dot.
                if (d > knockOutRadius + 1) {
                    ASSERT_EQ(got, plain.pixelColor(x, y)) << x << "," << y;
                } else if (d > dotRadius + 1 && d < knockOutRadius - 1) {
                    ASSERT_EQ(got.alpha(), 0) << x << "," << y;
                    ++ringPixels;
                    // Counts ring pixels that were painted in the plain mark. Without this count a
                    // ring lying over blank background would pass as knocked out.
                    erasedStroke += plain.pixelColor(x, y).alpha() > 0;
                } else if (d < dotRadius - 1) {
                    ASSERT_TRUE(near(got, templateImage ? QColor(Qt::black) : Theme::brand())) << x << "," << y;
                }
            }
        }
        EXPECT_GT(ringPixels, 30);  // the image top cuts the ring
        // The ring crosses the frame's corner, whose stroke it removes.
        EXPECT_GT(erasedStroke, 5);
    }
}

TEST(MarkGlyph, TheCentreDotFollowsLitTemplateAndContrast) {
    struct Case {
        const char* name;
        bool lit;
        bool templateImage;
        bool contrast;
        QColor dot;
    };
    // The 30 % dot has alpha 0.3 × 255 = 76.5, rounded to 77.
    const Case cases[] = {
        {"template unlit keeps a 30 % black dot", false, true, false, QColor(0, 0, 0, 77)},
        {"template lit is opaque black", true, true, false, QColor(0, 0, 0, 255)},
        {"widget unlit is the faint grey", false, false, false, QColor::fromRgbF(0.61f, 0.61f, 0.65f)},
        {"widget unlit under contrast is ink", false, false, true, Theme::ink()},
        {"widget lit is brand", true, false, false, Theme::brand()},
        {"widget lit under contrast stays brand", true, false, true, Theme::brand()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Contrast is a setting shared by the process, so it is on only while the mark is drawn
        // and is back off before the checks.
        Accessibility::shared().setIncreaseContrast(c.contrast);
        const QImage image = mark(c.lit, c.templateImage, false);
        Accessibility::shared().setIncreaseContrast(false);
        const QColor centre = image.pixelColor(18, 18);
        EXPECT_TRUE(near(centre, c.dot)) << centre.name(QColor::HexArgb).toStdString();
        // The frame's left stroke, at mid height.
        const QColor frame = image.pixelColor(static_cast<int>(0.1 * side), 18);
        EXPECT_GT(frame.alpha(), 0);
        // Only the colour is compared, since the edge of a stroke may be partly transparent.
        EXPECT_EQ(frame.rgb() & 0xffffff, (c.templateImage ? QColor(Qt::black) : Theme::ink()).rgb() & 0xffffff);
    }
}

TEST(MarkGlyph, MenuBarImagesAreMadeOncePerCombinationAndReturnedAsTheSameObject) {
    struct Case {
        bool lit;
        bool badge;
        QSize pixels;
    };
    // The images hold two pixels per point: 36 pixels are 18 points, and the badge widens the
    // image to 22 points.
    const Case cases[] = {{false, false, {36, 36}}, {true, false, {36, 36}}, {false, true, {44, 36}},
                          {true, true, {44, 36}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "lit " << c.lit << " badge " << c.badge);
        const QImage& first = MarkGlyph::menuBarImage(c.lit, c.badge);
        const QImage& second = MarkGlyph::menuBarImage(c.lit, c.badge);
        // Equal addresses show that the cached image itself is returned and not an equal copy.
        EXPECT_EQ(&first, &second);
        EXPECT_EQ(first.cacheKey(), second.cacheKey());
        EXPECT_EQ(first.size(), c.pixels);
        EXPECT_EQ(first.deviceIndependentSize(), QSizeF(c.pixels) / 2);
        EXPECT_TRUE(MarkGlyph::isTemplateImage(first));
        // Template drawing: black only; the unlit dot stays visible at 30 %.
        const QColor dot = first.pixelColor(18, 18);
        EXPECT_EQ(dot.rgb() & 0xffffff, 0u);
        EXPECT_NEAR(dot.alpha(), c.lit ? 255 : 77, 3);
    }
    // Counted for the whole process: each combination was drawn exactly once, whoever asked first.
    EXPECT_EQ(MarkGlyph::menuBarRenders(), 4);
    // With the badge, the badge dot sits whole inside the wider image.
    const QImage& badged = MarkGlyph::menuBarImage(true, true);
    EXPECT_EQ(MarkGlyph::menuBarRenders(), 4);
    // In points the badge is at (15.84, 3.06), doubled to (31.68, 6.12), so pixel (31, 6) is read.
    // Its right edge, 15.84 + 2.88 = 18.72 points, would not fit in the 18-point image.
    const QPointF badge = QPointF(9 + 0.38 * 18, 9 - 0.33 * 18) * 2;
    EXPECT_EQ(badged.pixelColor(static_cast<int>(badge.x()), static_cast<int>(badge.y())).alpha(), 255);
    // Drawing in template style is not enough: an image made by render() is not taken for a
    // template image.
    EXPECT_FALSE(MarkGlyph::isTemplateImage(mark(true, true, true)));
}

}  // namespace
}  // namespace dorediz::views
