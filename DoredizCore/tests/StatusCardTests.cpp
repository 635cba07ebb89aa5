/*
 * Renders status cards and judges them by their pixels instead of comparing them with a stored
 * picture. A baseline fraction becomes a row, the rows around it are scanned for ink, and the
 * extent and brightness of that ink tell whether a line has the right place, size and shade. The
 * 1080-row card is checked for four lines of text, blank space around them and a mirrored upper
 * pair; a second test compares the lettering at two heights.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "DoredizCore/Cards/StatusCard.h"
#include "DoredizCore/Imaging/PngFile.h"

namespace dorediz::core {
namespace {

int brightness(std::uint32_t pixel) {
    // The strongest of the three low channels; the top byte, alpha, is left out.
    return std::max({int(pixel & 0xFF), int((pixel >> 8) & 0xFF), int((pixel >> 16) & 0xFF)});
}

// The rows of a band that hold ink (pixels clearly brighter than the card), and the brightest.
struct Band {
    // -1 stands for no ink found, so the two rows mean something only when inkPixels is above
    // zero.
    int firstRow = -1;
    int lastRow = -1;
    int brightest = 0;
    int inkPixels = 0;
};

Band inkIn(const PixelBuffer& card, int fromRow, int toRow) {
    Band band;
    // The range is half-open and cut to the card, so callers may pass rows beyond its edges.
    for (int y = std::max(fromRow, 0); y < std::min(toRow, card.height()); ++y) {
        const std::uint32_t* row = card.pixelRow(y);
        for (int x = 0; x < card.width(); ++x) {
            const int b = brightness(row[x]);
            if (b > 60) {
                band.firstRow = band.firstRow < 0 ? y : band.firstRow;
                band.lastRow = y;
                ++band.inkPixels;
            }
            band.brightest = std::max(band.brightest, b);
        }
    }
    return band;
}

// Row of a baseline given as a fraction of the height from the bottom.
int baselineRow(int height, double fraction) {
    // For example, 0.38 of 1080 is 410.4, which leaves 669.6 and rounds to row 670.
    return int(std::lround(height - height * fraction));
}

TEST(StatusCardTest, DarkCardWithBothLinesTwiceTheUpperPairMirrored) {
    const PixelBufferRef card = StatusCard::render("Reconnecting your camera",
                                                   "dorediz is retrying automatically", 1920, 1080);
    ASSERT_TRUE(card);
    ASSERT_EQ(card->width(), 1920);
    ASSERT_EQ(card->height(), 1080);
    // The four corners and the centre, which lies in the gap between the two pairs.
    for (auto [x, y] : {std::pair{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}, {960, 540}}) {
        EXPECT_EQ(card->pixelRow(y)[x], StatusCard::background) << x << "," << y;
    }
    // Optional: with this variable set to a directory the card is written there to look at, and a
    // failed write does not fail the test.
    if (const char* out = std::getenv("DOREDIZ_TEST_ARTIFACTS")) {
        (void)writePng(std::filesystem::path(out) / "status-card-1080.png", *card);
    }

    struct Line {
        double baseline;
        double size;
        int brightestAtLeast;
        int brightestAtMost;
    };
    const Line lines[] = {
        {StatusCard::mirroredTitleBaseline, StatusCard::titleSize, 225, 240},
        {StatusCard::mirroredSubtitleBaseline, StatusCard::subtitleSize, 140, 170},
        {StatusCard::titleBaseline, StatusCard::titleSize, 225, 240},
        {StatusCard::subtitleBaseline, StatusCard::subtitleSize, 140, 170},
    };
    for (const Line& line : lines) {
        const int base = baselineRow(1080, line.baseline);
        // Capitals stand on the baseline and reach about 0.73 of the size above it.
        const Band band = inkIn(*card, base - int(line.size), base + int(line.size * 0.3));
        SCOPED_TRACE(line.baseline);
        // Fatal, because without ink firstRow and lastRow stay at -1 and the distances below mean
        // nothing.
        ASSERT_GT(band.inkPixels, 100);
        // The tails of g and y hang below the baseline, so the last ink row may lie up to 0.3 of
        // the size under it.
        EXPECT_NEAR(band.lastRow, base, line.size * 0.3);
        EXPECT_NEAR(base - band.firstRow, line.size * 0.75, line.size * 0.2);
        EXPECT_GE(band.brightest, line.brightestAtLeast);
        EXPECT_LE(band.brightest, line.brightestAtMost);
    }
    // Between the pairs and at the edges the card is empty.
    EXPECT_EQ(inkIn(*card, 0, baselineRow(1080, 0.68) - 70).inkPixels, 0);
    // The gap runs from row 443 + 15 = 458, past the tails of the upper pair, to 670 - 70 = 600,
    // above the capitals of the lower title.
    EXPECT_EQ(inkIn(*card, baselineRow(1080, 0.59) + 15, baselineRow(1080, 0.38) - 70).inkPixels,
              0);
    EXPECT_EQ(inkIn(*card, baselineRow(1080, 0.29) + 15, 1080).inkPixels, 0);

    // The upper title is the lower one flipped left to right: their column profiles of ink
    // match mirrored (glyph hinting may move single pixels).
    const int lowerBase = baselineRow(1080, StatusCard::titleBaseline);
    const int upperBase = baselineRow(1080, StatusCard::mirroredTitleBaseline);
    std::vector<double> lower(1920), upper(1920);
    for (int y = -64; y <= 16; ++y) {
        for (int x = 0; x < 1920; ++x) {
            lower[x] += brightness(card->pixelRow(lowerBase + y)[x]);
            // 1919 - x undoes the mirroring, so both arrays read from left to right.
            upper[1919 - x] += brightness(card->pixelRow(upperBase + y)[x]);
        }
    }
    double dot = 0, lowerNorm = 0, upperNorm = 0;
    for (int x = 0; x < 1920; ++x) {
        dot += lower[x] * upper[x];
        lowerNorm += lower[x] * lower[x];
        upperNorm += upper[x] * upper[x];
    }
    // Cosine similarity: 1 for profiles of the same shape, whatever their overall brightness.
    EXPECT_GT(dot / std::sqrt(lowerNorm * upperNorm), 0.97);
}

TEST(StatusCardTest, LetteringScalesWithTheHeight) {
    const auto titleHeight = [](int width, int height) {
        const PixelBufferRef card = StatusCard::render("No camera found", "", width, height);
        const int base = baselineRow(height, StatusCard::titleBaseline);
        const double size = StatusCard::titleSize * height / 1080.0;
        // The text has no letters with tails, so the ink runs from the tallest letter down to the
        // baseline and its height follows the font size.
        const Band band = inkIn(*card, base - int(size * 1.2), base + int(size * 0.3));
        return band.lastRow - band.firstRow;
    };
    const int full = titleHeight(1920, 1080);
    const int small = titleHeight(640, 360);
    ASSERT_GT(full, 30);
    // 360 / 1080 is one third. With more than 30 rows at full size, an error of one row in the
    // small card moves the ratio by about 0.03 at most, well inside 0.08.
    EXPECT_NEAR(double(small) / full, 1.0 / 3.0, 0.08);
}

TEST(StatusCardTest, NoCardForAnEmptySize) {
    for (auto [w, h] : {std::pair{0, 1080}, {1920, 0}, {-1, -1}}) {
        EXPECT_FALSE(StatusCard::render("a", "b", w, h)) << w << "x" << h;
    }
}

}  // namespace
}  // namespace dorediz::core
