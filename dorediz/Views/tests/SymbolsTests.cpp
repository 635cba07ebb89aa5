/*
 * Follows a symbol name from the table lookup to the theme icon and on to the tinted pixels.
 * Symbols::iconName turns the name into a theme icon name, and an empty result means the name is
 * unknown. Symbols::pixmap draws the icon at a size, colour and pixel ratio, and the tests read
 * the result back pixel by pixel. An unknown name must still give something visible to draw.
 */
#include "dorediz/Views/Symbols.h"

#include <gtest/gtest.h>

#include <QImage>

namespace dorediz::views {
namespace {

// Every symbol the app's screens name.
constexpr const char* kSymbolsOfTheScreens[] = {
    "arrow.down", "arrow.down.right.and.arrow.up.left", "arrow.left.and.right", "arrow.right",
    "arrow.up", "arrow.up.doc", "arrow.up.left.and.arrow.down.right", "arrow.up.right",
    "arrow.up.right.square", "arrow.up.square.fill", "arrow.uturn.backward", "bubble.left",
    "bubble.left.fill", "calendar", "calendar.badge.plus", "camera", "checkmark",
    "checkmark.circle.fill", "checkmark.shield.fill", "chevron.down", "chevron.left",
    "chevron.right", "chevron.up", "circle.dotted", "circle.fill", "clock.arrow.circlepath",
    "doc.on.doc", "doc.richtext", "ellipsis", "exclamationmark.circle", "eye.fill", "eye.slash",
    "face.smiling", "flag", "globe", "house.fill", "line.diagonal", "mic.fill", "paintpalette", "paperclip",
    "pencil.tip", "pencil.tip.crop.circle", "person.2", "person.2.fill", "phone",
    "person.and.background.dotted", "person.crop.circle", "person.fill", "plus",
    "plus.square.on.square", "record.circle", "rectangle.compress.vertical",
    "rectangle.on.rectangle", "rectangle.split.3x1", "slider.horizontal.3", "sparkles",
    "square.and.arrow.down", "square.and.pencil", "square.grid.2x2.fill", "square.on.square",
    "stop.fill", "text.alignleft", "trash", "tray", "video.fill", "xmark",
};

TEST(Symbols, EverySymbolTheScreensNameHasAnInstalledIcon) {
    // The fallback theme has to be in place before QIcon::fromTheme is asked for any icon below.
    Symbols::installFallbackTheme();
    for (const char* symbol : kSymbolsOfTheScreens) {
        SCOPED_TRACE(symbol);
        const QString name = Symbols::iconName(symbol);
        // A name without a table entry ends the test at once, as there is no icon to look up; an
        // icon missing from the theme is only recorded, so one run lists them all.
        ASSERT_FALSE(name.isEmpty()) << "missing from the symbol table";
        EXPECT_FALSE(QIcon::fromTheme(name).isNull()) << name.toStdString();
    }
}

TEST(Symbols, IconsAreTintedWithTheGivenColour) {
    for (qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const QImage image =
            Symbols::pixmap("xmark", 16, QColor(200, 10, 20), dpr).toImage();
        // The size is in logical pixels: 16 at a ratio of 2 gives an image 32 pixels wide.
        EXPECT_EQ(image.width(), static_cast<int>(16 * dpr));
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Smoothed edge pixels are partly transparent, and their colour can be off by
                // rounding, so only fully opaque ones are compared.
                if (c.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(c.rgb(), QColor(200, 10, 20).rgb());
                }
            }
        }
        // Without this, a blank image would pass, since the loop would have compared nothing.
        EXPECT_GT(opaque, 0);
    }
}

TEST(Symbols, AMissingNameDrawsAnEmptySquare) {
    EXPECT_TRUE(Symbols::iconName("no.such.symbol").isEmpty());
    const QImage image = Symbols::pixmap("no.such.symbol", 16, Qt::white).toImage();
    ASSERT_EQ(image.width(), 16);
    // The placeholder is an outline: the pixel halfway down the left edge is painted, while the
    // centre at (8, 8) stays clear.
    EXPECT_GT(image.pixelColor(0, 8).alpha(), 0);
    EXPECT_EQ(image.pixelColor(8, 8).alpha(), 0);
    // Drawn again: no second log line, no crash.
    EXPECT_FALSE(Symbols::icon("no.such.symbol", 16, Qt::white).isNull());
}

}  // namespace
}  // namespace dorediz::views
