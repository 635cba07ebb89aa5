/*
 * Checks how a frame is scaled and cropped to a target size, and how the resizing stage manages
 * its output pool. The placement arithmetic is tested on its own; the stage tests then compare
 * output bytes with the source or with a second stage's output. The pool appears with the first
 * frame that needs real work, stays while the target size stays, and is replaced when that size
 * changes. Refused targets must leave it as it was.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Pipeline/FrameResizeStage.h"
#include "TestImages.h"

using namespace dorediz::core;

// The scale is the larger of tw/sw and th/sh, so the scaled source covers the target, and each
// origin is half of target size minus scaled size. For 640x480 into 1920x1080 the ratios are 3 and
// 2.25; scale 3 gives 1440 rows, and (1080 - 1440) / 2 = -180. The unusable sizes in the last rows
// yield scale 1 at origin 0, 0.
TEST(AspectFill, PlacementTable) {
    struct Case {
        int sw, sh, tw, th;
        AspectFill expected;
    };
    const Case cases[] = {
        {1920, 1080, 1280, 720, {2.0 / 3.0, 0, 0}},
        {1280, 960, 1280, 720, {1, 0, -120}},
        {640, 480, 1920, 1080, {3, 0, -180}},
        {1000, 1000, 1920, 1080, {1.92, 0, -420}},
        {1080, 1920, 1920, 1080, {16.0 / 9.0, 0, -1167}},  // -1166.67
        {3, 1, 2, 2, {2, -2, 0}},                          // -2 exactly
        {0, 1000, 1920, 1080, {1, 0, 0}},
        {100, 100, 0, 1080, {1, 0, 0}},
        {100, -5, 1920, 1080, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        AspectFill fill = AspectFill::placement(c.sw, c.sh, c.tw, c.th);
        EXPECT_NEAR(fill.scale, c.expected.scale, 1e-12) << c.sw << "x" << c.sh;
        EXPECT_EQ(fill.originX, c.expected.originX) << c.sw << "x" << c.sh;
        EXPECT_EQ(fill.originY, c.expected.originY) << c.sw << "x" << c.sh;
    }
    // Half a pixel rounds away from zero: (5 - 2 × 3) / 2 = -0.5.
    EXPECT_EQ(AspectFill::placement(3, 2, 5, 4).originX, -1);
}

TEST(FrameResizeStage, SameSizeReturnsTheVeryBuffer) {
    FrameResizeStage stage;
    PixelBufferRef frame = PixelBuffer::create(1920, 1080);
    EXPECT_EQ(stage.resize(frame, 1920, 1080), frame);
    EXPECT_FALSE(stage.currentPool()) << "no pool for a passthrough";
}

// The widths agree, so the scale is 1 and pixels must come through unchanged. Of 240 surplus rows,
// 120 go at the top: output row 0 is source row 120, and row 719 is source row 839.
TEST(FrameResizeStage, CropOnlyCutsEqualRowsAtTopAndBottom) {
    FrameResizeStage stage;
    PixelBufferRef frame = testimages::noise(1280, 960, true, 5);
    PixelBufferRef out = stage.resize(frame, 1280, 720);
    ASSERT_EQ(out->width(), 1280);
    ASSERT_EQ(out->height(), 720);
    for (int y = 0; y < 720; ++y) {
        ASSERT_EQ(std::memcmp(out->row(y), frame->row(y + 120), 1280 * 4), 0) << y;
    }
}

TEST(FrameResizeStage, InvalidTargetsThrowWithTheRequestedNumbers) {
    FrameResizeStage stage;
    PixelBufferRef frame = PixelBuffer::create(64, 64);
    for (auto [w, h] : {std::pair{0, 720}, {1280, -1}, {-3, -4}}) {
        try {
            stage.resize(frame, w, h);
            ADD_FAILURE() << w << "x" << h << " was accepted";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error, CaptureError::invalidDimensions(w, h));
            EXPECT_EQ(std::string(error.what()), "Invalid camera source dimensions " +
                                                     std::to_string(w) + "x" + std::to_string(h));
        }
    }
    EXPECT_FALSE(stage.currentPool());
}

TEST(FrameResizeStage, SteadySizeReusesThePoolAndAlternatingSizesReplaceIt) {
    FrameResizeStage stage;
    PixelBufferRef frame = testimages::noise(320, 240, true, 9);
    stage.resize(frame, 160, 90);
    std::shared_ptr<PixelBufferPool> first = stage.currentPool();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->minimumBufferCount(), 3);
    for (int i = 0; i < 30; ++i) {
        PixelBufferRef out = stage.resize(frame, 160, 90);
        EXPECT_TRUE(first->owns(*out));
    }
    // Each output is released before the next request, so three buffers serve all 31 frames.
    EXPECT_EQ(first->allocatedCount(), 3u);

    // Holding the old pool keeps its address in use, so a new pool can't compare equal to it by
    // chance.
    std::shared_ptr<PixelBufferPool> previous = first;
    for (int i = 0; i < 6; ++i) {
        auto [w, h] = i % 2 ? std::pair{160, 90} : std::pair{100, 200};
        PixelBufferRef out = stage.resize(frame, w, h);
        EXPECT_EQ(out->width(), w);
        EXPECT_EQ(out->height(), h);
        EXPECT_NE(stage.currentPool(), previous) << "frame " << i;
        previous = stage.currentPool();
    }
}

TEST(FrameResizeStage, FailedPoolCreationKeepsThePreviousPool) {
    FrameResizeStage stage;
    PixelBufferRef frame = testimages::noise(320, 240, true, 2);
    stage.resize(frame, 160, 120);
    std::shared_ptr<PixelBufferPool> pool = stage.currentPool();
    try {
        // One above the limit makes pool creation fail while a working pool exists. That pool must
        // stay in place, so the next 160x120 frame can still use it.
        stage.resize(frame, PixelBuffer::maxDimension + 1, 100);
        ADD_FAILURE() << "an oversized pool was made";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error, CaptureError::pixelBufferPoolFailed(EINVAL));
    }
    EXPECT_EQ(stage.currentPool(), pool);
    PixelBufferRef out = stage.resize(frame, 160, 120);
    EXPECT_EQ(stage.currentPool(), pool);
    EXPECT_TRUE(pool->owns(*out));
}

TEST(FrameResizeStage, EnlargingFillsTheWholeOutput) {
    FrameResizeStage stage;
    PixelBufferRef frame = PixelBuffer::create(640, 480);
    frame->fill(packBGRA(200, 100, 50));
    PixelBufferRef out = stage.resize(frame, 1920, 1080);
    // Scale 3 cuts 180 rows at top and bottom. The nine samples cover corners, edge middles and
    // centre, where blending with anything outside the source would alter the solid colour.
    for (int y : {0, 539, 1079}) {
        for (int x : {0, 960, 1919}) {
            EXPECT_EQ(out->pixelRow(y)[x], packBGRA(200, 100, 50)) << x << "," << y;
        }
    }
}

TEST(FrameResizeStage, CallsFromSeveralThreadsGiveTheSameFrames) {
    PixelBufferRef frame = testimages::noise(640, 360, true, 11);
    FrameResizeStage reference;
    PixelBufferRef expected = reference.resize(frame, 426, 240);
    FrameResizeStage shared;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                PixelBufferRef out = shared.resize(frame, 426, 240);
                for (int y = 0; y < 240; ++y) {
                    // One differing row settles a frame, so each of the 80 frames adds at most one
                    // to the count.
                    if (std::memcmp(out->row(y), expected->row(y), 426 * 4) != 0) {
                        ++mismatches;
                        break;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}
