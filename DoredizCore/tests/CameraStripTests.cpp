/*
 * Checks the camera strip from plain numbers up to pixels. The layout turns a progress value into
 * rectangles, the transition turns time into progress, and the stage uses both to draw frames or
 * hand them through. Times are seconds passed in by the caller, so no test waits. Transition and
 * stage remember the last layout between calls, which makes the order of calls in a test part of
 * its meaning.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Pipeline/CameraLayout.h"
#include "DoredizCore/Pipeline/CameraLayoutTransition.h"
#include "DoredizCore/Pipeline/CameraStripLayout.h"
#include "DoredizCore/Pipeline/CameraStripStage.h"
#include "TestImages.h"

using namespace dorediz::core;

namespace {

// The tables give values to two decimals, so 0.01 is as close as they can be checked.
void expectRect(const FrameRect& actual, const FrameRect& expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 0.01) << what;
    EXPECT_NEAR(actual.y, expected.y, 0.01) << what;
    EXPECT_NEAR(actual.width, expected.width, 0.01) << what;
    EXPECT_NEAR(actual.height, expected.height, 0.01) << what;
}

// Red rises from 0 at the left edge to 255 at the right edge.
PixelBufferRef gradient(int width, int height) {
    // The width must be at least 2, since the ramp divides by width - 1. At width 1920 column 960
    // gets 960 * 255 / 1919 = 127, rounded down.
    PixelBufferRef frame = PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            frame->pixelRow(y)[x] =
                packBGRA(static_cast<std::uint8_t>(x * 255 / (width - 1)), 60, 90);
        }
    }
    return frame;
}

// Red sits in bits 16 to 23, below alpha and above green and blue.
int red(std::uint32_t pixel) {
    return static_cast<int>((pixel >> 16) & 0xFF);
}

}  // namespace

TEST(CameraLayout, WordsAndAmounts) {
    EXPECT_EQ(toString(CameraLayout::full), "full");
    EXPECT_EQ(toString(CameraLayout::strip), "strip");
    EXPECT_EQ(cameraLayoutFromString("strip"), CameraLayout::strip);
    EXPECT_EQ(cameraLayoutFromString("full"), CameraLayout::full);
    // Words must match exactly, including case. Unknown text gives an empty result, so the caller
    // has to pick a fallback.
    EXPECT_FALSE(cameraLayoutFromString("Strip"));
    EXPECT_FALSE(cameraLayoutFromString(""));
    EXPECT_EQ(stripAmount(CameraLayout::full), 0);
    EXPECT_EQ(stripAmount(CameraLayout::strip), 1);
}

TEST(CameraStripLayout, GeometryTable) {
    struct Case {
        const char* name;
        int width, height;
        double progress;
        FrameRect destination;
        double radius;
        FrameRect source;
    };
    // The strip is set out for 1080 lines and scales with height: at 720 the margin 36 becomes 24.
    // The source is centred and has the shape of the destination: 568 * 1080 / 1008 = 608.57 wide,
    // starting at (1920 - 608.57) / 2 = 655.71. Half way, the destination is the mean of both
    // ends, (1920 + 568) / 2 = 1244 wide. For 4:3 the centred 16:9 area starts at (1440 - 1920) /
    // 2 = -240, and adding the margin gives -204.
    const Case cases[] = {
        {"1080p strip", 1920, 1080, 1, {36, 36, 568, 1008}, 44, {655.71, 0, 608.57, 1080}},
        {"720p strip", 1280, 720, 1, {24, 24, 378.67, 672}, 29.33, {437.14, 0, 405.71, 720}},
        {"1080p half way", 1920, 1080, 0.5, {18, 18, 1244, 1044}, 22, {316.55, 0, 1286.90, 1080}},
        {"full frame", 1920, 1080, 0, {0, 0, 1920, 1080}, 0, {0, 0, 1920, 1080}},
        {"progress is clamped", 1920, 1080, 7, {36, 36, 568, 1008}, 44, {655.71, 0, 608.57, 1080}},
        {"below zero is full", 1920, 1080, -1, {0, 0, 1920, 1080}, 0, {0, 0, 1920, 1080}},
        // 4:3 keeps the column in place relative to a centred 16:9 area.
        {"4:3 strip", 1440, 1080, 1, {-204, 36, 568, 1008}, 44, {415.71, 0, 608.57, 1080}},
        {"empty frame counts as 1 x 1", 0, 0, 0, {0, 0, 1, 1}, 0, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        auto placement = CameraStripLayout::placement(c.width, c.height, c.progress);
        expectRect(placement.destination, c.destination, c.name);
        expectRect(placement.source, c.source, c.name);
        EXPECT_NEAR(placement.cornerRadius, c.radius, 0.01) << c.name;
    }
    // Equals 36 + 568 + 36, the strip with its margin on both sides at 1080 lines.
    EXPECT_EQ(CameraStripLayout::canvasWidth, 640);
}

TEST(CameraLayoutTransition, TimelineTable) {
    // Each row: an optional layout change at `at`, then the progress and settled state there.
    struct Row {
        double at;
        std::optional<CameraLayout> change;
        double progress;
        bool settledOnStrip;
        bool settledOnFull;
    };
    // A start other than zero shows that progress depends on the time since the change, not on the
    // time itself.
    const double t0 = 50;
    // Moving to the strip takes 0.5 s on a cubic curve, slow at both ends: after 0.1 s a fifth of
    // the time is gone and progress is 4 * 0.2^3 = 0.032. Moving to full drops progress to 0 at
    // once, yet it counts as settled only after the same 0.5 s.
    const Row rows[] = {
        {t0, CameraLayout::strip, 0, false, false},
        {t0 + 0.1, CameraLayout::strip, 4 * 0.2 * 0.2 * 0.2, false, false},  // no restart
        {t0 + 0.25, std::nullopt, 0.5, false, false},
        {t0 + 0.4, std::nullopt, 1 - std::pow(2 - 1.6, 3) / 2, false, false},
        {t0 + 0.5, std::nullopt, 1, true, false},
        {t0 + 2, CameraLayout::full, 0, false, false},  // at once
        {t0 + 2.49, std::nullopt, 0, false, false},
        {t0 + 2.5, std::nullopt, 0, false, true},
        {t0 + 3, CameraLayout::strip, 0, false, false},
        {t0 + 3.25, CameraLayout::full, 0, false, false},  // back to full mid-way
        {t0 + 3.3, CameraLayout::strip, 0, false, false},  // and to strip again, from 0
        {t0 + 3.55, std::nullopt, 0.5, false, false},
    };
    // Starts 10 s before the first row, so the full layout is long settled when the first change
    // comes.
    CameraLayoutTransition transition(CameraLayout::full, t0 - 10);
    for (const Row& row : rows) {
        // The change goes in before the checks, so a row describes the state right after it.
        if (row.change) {
            transition.setLayout(*row.change, row.at);
        }
        EXPECT_NEAR(transition.progress(row.at), row.progress, 1e-9) << row.at - t0;
        EXPECT_EQ(transition.isSettled(CameraLayout::strip, row.at), row.settledOnStrip)
            << row.at - t0;
        EXPECT_EQ(transition.isSettled(CameraLayout::full, row.at), row.settledOnFull)
            << row.at - t0;
    }
}

TEST(CameraLayoutTransition, RedirectMidwayStartsFromTheCurrentAmount) {
    CameraLayoutTransition transition(0.0, 1.0, 0.0);
    // The field is set directly because setLayout() aims at 0 or 1 and drops to 0 at once for
    // full, so it would not leave a partial amount to start from.
    transition.to = 0.5;  // pretend a partial target, then go to the strip again
    transition.setLayout(CameraLayout::strip, 0.25);
    EXPECT_NEAR(transition.from, 0.25, 1e-12);  // half of the way to 0.5
    EXPECT_EQ(transition.to, 1);
    EXPECT_EQ(transition.startedAt, 0.25);
    // Built from a layout, a transition has equal ends and is at rest from the start.
    EXPECT_EQ(CameraLayoutTransition(CameraLayout::strip, 3),
              CameraLayoutTransition(1.0, 1.0, 3.0));
}

TEST(CameraStripStage, FullFramePassesThroughAndStripAnimates) {
    CameraStripStage stage;
    PixelBufferRef frame = gradient(320, 180);
    EXPECT_FALSE(stage.isSettled(CameraLayout::full, 0)) << "false before the first frame";
    // Compares the references, not the pixels: at progress 0 the stage hands back the same buffer
    // without a copy.
    EXPECT_EQ(stage.apply(frame, CameraLayout::full, 10), frame);
    EXPECT_EQ(stage.apply(frame, CameraLayout::strip, 11), frame) << "progress 0 at the switch";
    PixelBufferRef half = stage.apply(frame, CameraLayout::strip, 11.25);
    EXPECT_NE(half, frame);
    // isSettled() answers for the time it is given, with no new frame needed: the switch at 11
    // settles at 11.5.
    EXPECT_FALSE(stage.isSettled(CameraLayout::strip, 11.49));
    EXPECT_TRUE(stage.isSettled(CameraLayout::strip, 11.5));
    EXPECT_EQ(stage.apply(frame, CameraLayout::full, 12), frame) << "full at once";
    EXPECT_FALSE(stage.isSettled(CameraLayout::full, 12.49));
    EXPECT_TRUE(stage.isSettled(CameraLayout::full, 12.5));
}

TEST(CameraStripStage, StripShowsTheCentredColumnInARoundedRectangle) {
    CameraStripStage stage;
    PixelBufferRef frame = gradient(1920, 1080);
    PixelBufferRef out = stage.apply(frame, CameraLayout::strip, 0);  // at rest on the strip
    ASSERT_NE(out, frame);
    ASSERT_EQ(out->width(), 1920);
    ASSERT_EQ(out->height(), 1080);
    auto at = [&](int x, int y) { return out->pixelRow(y)[x]; };
    const std::uint32_t bg = CameraStripStage::background;
    EXPECT_EQ(bg, packBGRA(18, 18, 20));
    // Outside the strip and in the cut corners: background.
    for (auto [x, y] : {std::pair{0, 0},
                        {35, 540},
                        {604, 540},
                        {1000, 500},
                        {1919, 1079},
                        {300, 35},
                        {300, 1044},
                        {37, 37},
                        {602, 1042}}) {
        EXPECT_EQ(at(x, y), bg) << x << "," << y;
    }
    // Inside: the camera's centred column, scaled by 1008 / 1080.
    for (int x : {40, 320, 600}) {
        // Maps a pixel centre back to the source. For x = 320: 284.5 * 1080 / 1008 = 304.82, plus
        // 655.71 - 0.5 gives 960.03, so red is about 128. The tolerance of 2 takes up rounding in
        // the gradient and in the scaling.
        double sourceX = 655.71 + (x + 0.5 - 36) * 1080.0 / 1008.0 - 0.5;
        int expected = static_cast<int>(std::lround(sourceX * 255 / 1919));
        EXPECT_NEAR(red(at(x, 540)), expected, 2) << x;
        EXPECT_EQ(at(x, 540) >> 24, 255u);
    }
    // Red depends on the column alone, so two rows of one column must agree.
    EXPECT_NEAR(red(at(320, 40)), red(at(320, 540)), 1);
    // The rounded corner blends: just inside the arc lies between camera and background.
    // Pixel (48, 49): its centre lies 0.15 px inside the arc around (80, 80).
    const int blue = static_cast<int>(at(48, 49) & 0xFF);
    // Blue is 20 in the background and 90 throughout the gradient, so a value more than 10 away
    // from both proves a mix.
    EXPECT_GT(blue, 20 + 10);
    EXPECT_LT(blue, 90 - 10);
    EXPECT_EQ(at(48, 49) >> 24, 255u);
    EXPECT_EQ(frame->pixelRow(0)[0], packBGRA(0, 60, 90)) << "the input is not touched";
}

TEST(CameraStripStage, TheSettledStripReadsNoColumnOutsideItsSettledColumns) {
    for (const auto& [width, height] :
         {std::pair{1920, 1080}, {1280, 720}, {640, 360}, {1001, 563}, {600, 1000}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        PixelBufferRef frame = testimages::noise(width, height, true, 4);
        // The same frame with every column outside the settled ones scrawled over.
        PixelBufferRef scrawled = PixelBuffer::create(width, height);
        // The range is half open: first is read, last is not. The scrawling below follows the same
        // rule.
        const auto [first, last] = CameraStripStage::settledColumns(width, height);
        ASSERT_LE(0, first);
        ASSERT_LT(first, last);
        ASSERT_LE(last, width);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                scrawled->pixelRow(y)[x] =
                    x >= first && x < last ? frame->pixelRow(y)[x] : packBGRA(255, 0, 255);
            }
        }
        CameraStripStage stage;
        PixelBufferRef expected = PixelBuffer::create(width, height);
        PixelBufferRef out = PixelBuffer::create(width, height);
        stage.render(*frame, *expected, 1.0);
        stage.render(*scrawled, *out, 1.0);
        for (int y = 0; y < height; ++y) {
            // Compares width * 4 bytes row by row, which leaves out whatever padding a row may end
            // with.
            ASSERT_EQ(std::memcmp(out->row(y), expected->row(y), std::size_t(width) * 4), 0) << y;
        }
        if (width > 1000) {
            EXPECT_LT(last - first, width / 2) << "most of a wide frame is never seen";
        }
    }
}

TEST(CameraStripStage, InvalidFramesAndPools) {
    CameraStripStage stage;
    EXPECT_EQ(stage.apply(nullptr, CameraLayout::full, 0), nullptr);
    // A fresh stage starts at rest on the strip, so it has to lay the frame out and throws. Coming
    // from full it would be at progress 0, where a frame passes through.
    CameraStripStage strip;
    try {
        strip.apply(nullptr, CameraLayout::strip, 0);
        ADD_FAILURE() << "an empty frame was laid out";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error, CaptureError::invalidDimensions(0, 0));
    }
    // Output buffers come from a pool of three that follows the frame size.
    PixelBufferRef small = testimages::noise(64, 36, true, 4);
    PixelBufferRef large = testimages::noise(128, 72, true, 4);
    for (int i = 0; i < 10; ++i) {
        // Widths run 64, 64, 128 and repeat, so the pool is both kept for an equal size and
        // replaced in either direction. The stage that threw above goes on working.
        const int width = i % 3 == 2 ? 128 : 64;
        PixelBufferRef out = strip.apply(width == 128 ? large : small, CameraLayout::strip, 1);
        EXPECT_EQ(out->width(), width);
        ASSERT_TRUE(strip.currentPool());
        EXPECT_TRUE(strip.currentPool()->owns(*out));
        EXPECT_EQ(strip.currentPool()->width(), width);
        EXPECT_EQ(strip.currentPool()->minimumBufferCount(), 3);
    }
    // The output must have the frame's size.
    PixelBufferRef wrong = PixelBuffer::create(10, 10);
    // render() refuses a buffer of another size with an exception.
    EXPECT_THROW(strip.render(*small, *wrong, 1), CaptureError);
}
