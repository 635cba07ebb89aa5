/*
 * Checks how an overlay canvas is placed, scaled and blended onto camera frames, from the bare
 * placement arithmetic up to whole frames read through a channel file. A writer, in this process
 * or in a peer, publishes pages to the file; the stage takes in the newest and blends it, and the
 * result is held against a plain reference blend computed here, mostly within one level of
 * rounding. Work counters tell which path ran, the frame-size one or the fitted one, and how much
 * it touched. Tests with an in-process writer share one manual clock between writer and stage, so
 * an overlay goes stale only when a test advances it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Imaging/Resampler.h"
#include "DoredizCore/Pipeline/FrameResizeStage.h"
#include "DoredizCore/Pipeline/OverlayCompositeStage.h"
#include "DoredizCore/tests/TestImages.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "DoredizCore/tests/helpers/OverlayCard.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "platform/system/ManualClock.h"

namespace dorediz::core {
namespace {

using testing::ChannelTestFolder;
using testing::OverlayCard;
using Observation = OverlayCompositeStage::Observation;

// ---- Placement rule ---------------------------------------------------------------------

TEST(OverlayCanvasFit, PlacementTable) {
    struct Case {
        double cw, ch, fw, fh;
        double scale, originX, width, height;
        bool identity;
    };
    // The canvas is scaled to the frame's height and centred: scale = fh / ch, width = cw × scale,
    // originX = (fw − width) / 2. A 1080 × 1080 canvas on 1920 × 1080 has scale 1 and starts at
    // (1920 − 1080) / 2 = 420; one 2400 wide starts at −240 and is cut on both sides. An identity
    // fit means that the canvas fills the frame's width, whatever the scale, as the enlargement by
    // 2 shows.
    const Case cases[] = {
        {1920, 1080, 1280, 720, 2.0 / 3, 0, 1280, 720, true},
        {1080, 1080, 1920, 1080, 1, 420, 1080, 1080, false},
        {1440, 1080, 1920, 1080, 1, 240, 1440, 1080, false},
        {2400, 1080, 1920, 1080, 1, -240, 2400, 1080, false},
        {1920, 1080, 3840, 2160, 2, 0, 3840, 2160, true},
        {1920, 1081, 1920, 1080, 1080.0 / 1081, 1920 * (1 - 1080.0 / 1081) / 2,
         1920 * 1080.0 / 1081, 1080, false},  // originX ≈ 0.89: not identity
        {0, 0, 1, 1, 1, 0, 1, 1, true},       // sizes below 2 count as 1
        {1, 1, 1920, 1080, 1080, 420, 1080, 1080, false},
    };
    for (const Case& c : cases) {
        const auto fit = OverlayCanvasFit::placement(c.cw, c.ch, c.fw, c.fh);
        SCOPED_TRACE(::testing::Message() << c.cw << "x" << c.ch << " on " << c.fw << "x" << c.fh);
        EXPECT_NEAR(fit.scale, c.scale, 1e-12);
        EXPECT_NEAR(fit.originX, c.originX, 1e-9);
        EXPECT_NEAR(fit.width, c.width, 1e-9);
        // Compared exactly, unlike the others, because the height is the frame's own and passes
        // through no division.
        EXPECT_EQ(fit.height, c.height);
        EXPECT_EQ(fit.isIdentityFit(), c.identity);
        EXPECT_EQ(fit.rect(), (OverlayCanvasFit::Rect{fit.originX, 0, fit.width, fit.height}));
    }
}

TEST(OverlayCanvasFit, CanvasPointInvertsThePlacement) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double nx, ny, aspect, cw, ch, x, y;
    };
    // The frame is as high as the canvas and ch × aspect wide, centred on it, so x = cw / 2 + (nx
    // − 0.5) × ch × aspect and y = ny × ch. For 4:3 on 1920 × 1080 the frame is 1440 wide, and its
    // left edge lies at 960 − 720 = 240. An aspect that is zero, negative, infinite or NaN gives
    // way to the canvas's own.
    const Case cases[] = {
        {0, 0.5, 4.0 / 3, 1920, 1080, 240, 540},
        {1, 1, 4.0 / 3, 1920, 1080, 1680, 1080},
        {0, 0, 0, 1920, 1080, 0, 0},  // the canvas's own aspect
        {0, 0, inf, 1920, 1080, 0, 0},
        {0, 0, nan, 1920, 1080, 0, 0},
        {0.5, 0.25, -1, 1920, 1080, 960, 270},
        {-0.5, 2, 16.0 / 9, 1920, 1080, -960, 2160},  // not clamped
    };
    for (const Case& c : cases) {
        const auto point = OverlayCanvasFit::canvasPoint(c.nx, c.ny, c.aspect, c.cw, c.ch);
        EXPECT_NEAR(point.x, c.x, 1e-9) << c.nx << "," << c.ny << " aspect " << c.aspect;
        EXPECT_NEAR(point.y, c.y, 1e-9) << c.nx << "," << c.ny << " aspect " << c.aspect;
    }
}

// ---- Helpers ----------------------------------------------------------------------------

// The person photo filled into a camera frame of the given size.
PixelBufferRef cameraFrame(int width, int height) {
    // Loaded on the first call and kept for the later ones. If the photo cannot be loaded the
    // result is null, which the tests assert on before they use the frame.
    static const PixelBufferRef photo = testimages::loadAstronaut();
    if (!photo) {
        return nullptr;
    }
    FrameResizeStage resize;
    const PixelBufferRef resized = resize.resize(photo, width, height);
    // The frame gets a buffer of its own because tests blend into it in place. Rows are copied one
    // at a time, width × 4 bytes each, so the two buffers need not share a row stride.
    PixelBufferRef own = PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y) {
        std::memcpy(own->row(y), resized->row(y), static_cast<std::size_t>(width) * 4);
    }
    return own;
}

// The page is tightly packed, so row y starts at y × width × 4; the buffer is addressed through
// row() because its stride may be larger.
PixelBufferRef bufferFromPage(const std::vector<std::uint8_t>& page, int width, int height) {
    PixelBufferRef buffer = PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y) {
        std::memcpy(buffer->row(y), &page[static_cast<std::size_t>(y) * width * 4],
                    static_cast<std::size_t>(width) * 4);
    }
    return buffer;
}

// Premultiplied source-over in exact arithmetic: the canvas at column offset dx, row 0.
PixelBufferRef referenceBlend(const PixelBuffer& camera, const PixelBuffer& canvas, int dx) {
    // Camera pixels beside or below the canvas are copied unchanged. The result always goes into a
    // new buffer, so the camera frame can serve for further comparisons.
    PixelBufferRef out = PixelBuffer::create(camera.width(), camera.height());
    for (int y = 0; y < camera.height(); ++y) {
        for (int x = 0; x < camera.width(); ++x) {
            const std::uint8_t* d = camera.row(y) + x * 4;
            std::uint8_t* o = out->row(y) + x * 4;
            // Frame column to canvas column: with dx = −240, frame column 0 shows canvas column
            // 240; with dx = 240, the first 240 frame columns give a negative cx and keep the
            // camera.
            const int cx = x - dx;
            if (cx < 0 || cx >= canvas.width() || y >= canvas.height()) {
                std::memcpy(o, d, 4);
                continue;
            }
            const std::uint8_t* s = canvas.row(y) + cx * 4;
            for (int c = 0; c < 4; ++c) {
                // The canvas colour already carries its alpha, so only the camera is weighted: s =
                // 100 with alpha 128 over d = 200 gives 100 + 200 × 127 / 255 = 199.6, rounded to
                // 200. As a premultiplied s is at most its alpha, the sum stays within 255. Alpha
                // goes through the same formula, so an opaque camera pixel stays opaque.
                o[c] = static_cast<std::uint8_t>(std::lround(s[c] + d[c] * (255.0 - s[3]) / 255.0));
            }
        }
    }
    return out;
}

// The largest difference in any single colour or alpha byte. Unequal sizes are recorded as a
// failure, and then only the area both buffers have is compared, which keeps the reads in bounds.
int maxDifference(const PixelBuffer& a, const PixelBuffer& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    int worst = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()) * 4; ++x) {
            worst = std::max(worst, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
        }
    }
    return worst;
}

bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
    return maxDifference(a, b) == 0;
}

// Copies the memory as a whole, which relies on two buffers of the same size having the same row
// layout.
PixelBufferRef copyOf(const PixelBuffer& buffer) {
    PixelBufferRef copy = PixelBuffer::create(buffer.width(), buffer.height());
    std::memcpy(copy->data(), buffer.data(), buffer.byteCount());
    return copy;
}

// The canvas brought to a frame's size by the placement rule, with the resampler the stage
// is built on (tested on its own): the reference for the fitted path.
PixelBufferRef fittedReference(const PixelBuffer& canvas, int width, int height) {
    const auto fit = OverlayCanvasFit::placement(canvas.width(), canvas.height(), width, height);
    PixelBufferRef fitted = PixelBuffer::create(width, height);
    // The frame columns the canvas touches, even in part, cut to the frame. A 1920-wide canvas at
    // scale 1 on a 1080-wide frame starts at −420 and ends at 1500, which becomes 0 … 1080.
    // Clamping the end from x0 upwards keeps the width from going negative.
    const int x0 = std::clamp(static_cast<int>(std::floor(fit.originX)), 0, width);
    const int x1 = std::clamp(static_cast<int>(std::ceil(fit.originX + fit.width)), x0, width);
    Resampler resampler;
    // The filter must follow the stage's choice, Lanczos for shrinking and bilinear otherwise, or
    // the reference would differ by more than rounding.
    EXPECT_TRUE(resampler.resample(
        canvas, *fitted, {fit.scale, fit.scale, fit.originX, 0}, {x0, 0, x1 - x0, height},
        fit.scale < 1 ? ResampleFilter::lanczos3 : ResampleFilter::bilinear));
    return fitted;
}

// An in-process writer and stage sharing a manual clock, so heartbeats never go stale by
// accident of a slow machine.
struct ChannelFixture {
    // path is built from folder, so folder has to stay declared before it. The writer comes after
    // folder and clock and is therefore destroyed before them.
    ChannelTestFolder folder;
    platform::ManualClock clock;
    std::filesystem::path path = folder / "overlay.frame";
    std::unique_ptr<OverlayFrameWriter> writer;
    std::int64_t width = 0;
    std::int64_t height = 0;

    // Must come before any publish, which needs the writer made here and takes its row stride from
    // the width stored here.
    void open(std::int64_t w, std::int64_t h) {
        width = w;
        height = h;
        writer = std::make_unique<OverlayFrameWriter>(path, w, h, 1000, clock);
    }
    void publish(const std::vector<std::uint8_t>& page,
                 std::optional<OverlayPixelRect> dirty = std::nullopt) {
        writer->publish(page.data(), static_cast<std::size_t>(width * 4), dirty);
    }
    void publishCard(const OverlayPixelRect& rect,
                     std::optional<OverlayPixelRect> dirty = std::nullopt) {
        publish(OverlayCard{rect}.page(width, height), dirty);
    }
    // All bytes zero: colour 0 with alpha 0, which leaves the camera unchanged when blended.
    std::vector<std::uint8_t> empty() const {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 0);
    }
    // Each call makes a stage with its own caches and with counters at zero, on the clock that the
    // writer uses too.
    std::unique_ptr<OverlayCompositeStage> stage() {
        return std::make_unique<OverlayCompositeStage>(path, clock);
    }
};

// ---- A real renderer process, a real photo ----------------------------------------------

class CardFromPeerProcess : public ::testing::Test {
  protected:
    // The peer gets the same rectangle that card_ holds, so tests can redraw the expected page
    // here instead of reading it back. A failed assertion in SetUp keeps the test body from
    // running.
    void SetUp() override {
        peer_ = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
            OVERLAY_CARD_PEER, path_.string(), "1920", "1080", std::to_string(card_.rect.x),
            std::to_string(card_.rect.y), std::to_string(card_.rect.width),
            std::to_string(card_.rect.height)});
        const auto ready = peer_->readLine(std::chrono::seconds(30));
        ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << "the card writer did not start";
        // The pid follows the six characters of "ready ": "ready 4711" gives 4711. Observations
        // and canvas keys are compared with it.
        pid_ = static_cast<std::uint32_t>(std::stoul(ready->substr(6)));
    }

    ChannelTestFolder folder_;
    std::filesystem::path path_ = folder_ / "overlay.frame";
    OverlayCard card_{{600, 300, 720, 600}};
    std::unique_ptr<testing::PeerProcess> peer_;
    std::uint32_t pid_ = 0;
};

TEST_F(CardFromPeerProcess, FrameSizePathMatchesTheReferenceBlend) {
    const PixelBufferRef camera = cameraFrame(1920, 1080);
    ASSERT_TRUE(camera);
    // Kept because the in-place call further down overwrites camera, while both results are
    // checked against the unblended picture.
    const PixelBufferRef original = copyOf(*camera);
    const PixelBufferRef canvas = bufferFromPage(card_.page(1920, 1080), 1920, 1080);

    std::vector<Observation> seen;
    OverlayCompositeStage stage(path_);
    // Set before the first composite, since an observation is not repeated for later frames.
    stage.setOnOverlayObserved([&](const Observation& o) { seen.push_back(o); });

    // A copy first: the caller's buffer stays as it was.
    const PixelBufferRef copied = stage.composite(camera, false, false);
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, camera);
    EXPECT_TRUE(samePixels(*camera, *original));
    EXPECT_LE(maxDifference(*copied, *referenceBlend(*original, *canvas, 0)), 1);

    // In place: the very buffer comes back, blended.
    const PixelBufferRef blended = stage.composite(camera, false, true);
    // Compares which buffer came back, not the pixels in it.
    EXPECT_EQ(blended, camera);
    EXPECT_LE(maxDifference(*camera, *referenceBlend(*original, *canvas, 0)), 1);

    // Blending goes by tiles of 64 × 64. The card covers columns 600 … 1319 and rows 300 … 899,
    // which widen to tile columns 9 … 20 and tile rows 4 … 14: 12 × 11 tiles, or 768 × 704 pixels.
    const auto work = stage.workCounters();
    EXPECT_EQ(work.frameSizeComposites, 2u);
    EXPECT_EQ(work.fittedComposites, 0u);
    // Only the tiles under the card: columns 576 … 1343, rows 256 … 959, twice.
    EXPECT_EQ(work.blendedPixels, 2u * 768 * 704);
    EXPECT_EQ(work.wholeFrameCompares, 1u);  // the second frame was already in the mirror
    // The first composite reports both steps at once, the writer seen and then its content
    // visible; the second adds nothing.
    EXPECT_EQ(seen, (std::vector<Observation>{{pid_, false}, {pid_, true}}));
    EXPECT_EQ(stage.canvasKey(), (OverlayCompositeStage::CanvasKey{2, pid_}));
}

TEST_F(CardFromPeerProcess, FittedPathMatchesTheReferenceBlend) {
    const PixelBufferRef camera = cameraFrame(1280, 720);
    ASSERT_TRUE(camera);
    const PixelBufferRef original = copyOf(*camera);
    const PixelBufferRef canvas = bufferFromPage(card_.page(1920, 1080), 1920, 1080);

    OverlayCompositeStage stage(path_);
    const PixelBufferRef output = stage.composite(camera, false, true);
    ASSERT_TRUE(output);
    EXPECT_NE(output, camera);  // the fitted path never draws on the caller's buffer
    EXPECT_TRUE(samePixels(*camera, *original));
    ASSERT_EQ(output->width(), 1280);
    ASSERT_EQ(output->height(), 720);
    // The fitted reference already has the frame's size and position, so it is blended at column
    // offset 0.
    EXPECT_LE(
        maxDifference(*output, *referenceBlend(*original, *fittedReference(*canvas, 1280, 720), 0)),
        1);
    EXPECT_EQ(stage.workCounters().fittedComposites, 1u);
}

TEST_F(CardFromPeerProcess, MovingTheCardPatchesOnlyTheDamage) {
    const PixelBufferRef camera = cameraFrame(1920, 1080);
    ASSERT_TRUE(camera);
    OverlayCompositeStage stage(path_);
    // Fills the stage's mirror with the first page, so that the moves below can be taken in as
    // patches. The camera is not blended in place anywhere in this test and stays usable as the
    // reference's background.
    ASSERT_TRUE(stage.composite(camera, false, false));

    // A move within the same tiles, then one that crosses into new tiles.
    struct Move {
        int x, y;
        // The smallest rectangle around both positions. Moving from (600, 300) to (604, 302) spans
        // columns 600 … 1323 and rows 300 … 901, hence 724 × 602.
        OverlayPixelRect changed;  // the old and the new card together
        std::uint64_t rebuilds;
    };
    // At x = 604 the card still lies in tile columns 9 … 20, so the list of occupied tiles stands.
    // At x = 680 it covers columns 680 … 1399, tile columns 10 … 21, and the list has to be
    // rebuilt once.
    for (const Move& move :
         {Move{604, 302, {600, 300, 724, 602}, 0}, Move{680, 302, {604, 302, 796, 600}, 1}}) {
        // The peer's answer has to be awaited, or the stage could still find the previous frame
        // and count no patch.
        peer_->writeLine("move " + std::to_string(move.x) + " " + std::to_string(move.y));
        ASSERT_EQ(peer_->readLine(std::chrono::seconds(30)), "published");
        const auto before = stage.workCounters();
        const PixelBufferRef output = stage.composite(camera, false, false);
        ASSERT_TRUE(output);
        const auto after = stage.workCounters();
        EXPECT_EQ(after.damagePatches - before.damagePatches, 1u) << move.x;
        EXPECT_EQ(after.wholeFrameCompares, before.wholeFrameCompares) << move.x;
        EXPECT_EQ(after.runRebuilds - before.runRebuilds, move.rebuilds) << move.x;
        // The mirror takes over the damaged rectangle and nothing more: for the first move 724 ×
        // 602 × 4 = 1,743,392 bytes, against 8,294,400 for the whole canvas.
        EXPECT_EQ(after.mirrorBytesCopied - before.mirrorBytesCopied,
                  static_cast<std::uint64_t>(move.changed.width * move.changed.height * 4))
            << move.x;

        const OverlayCard moved{{move.x, move.y, 720, 600}};
        const PixelBufferRef page = bufferFromPage(moved.page(1920, 1080), 1920, 1080);
        EXPECT_LE(maxDifference(*output, *referenceBlend(*camera, *page, 0)), 1) << move.x;
    }

    peer_->writeLine("empty");
    ASSERT_EQ(peer_->readLine(std::chrono::seconds(30)), "published");
    EXPECT_FALSE(stage.composite(camera, false, false));
}

TEST_F(CardFromPeerProcess, StaleWriterCompositesNothing) {
    const PixelBufferRef camera = cameraFrame(1920, 1080);
    ASSERT_TRUE(camera);
    const PixelBufferRef original = copyOf(*camera);
    // The stage judges the real writer's heartbeat by a clock of its own.
    struct Case {
        std::chrono::milliseconds ahead;
        bool composites;
    };
    // A heartbeat counts as dead not only when it is too old (3.5 s and 60 s) but also when it
    // lies 30 s in the stage's future.
    for (const Case& c :
         {Case{std::chrono::milliseconds(0), true}, Case{std::chrono::milliseconds(60'000), false},
          Case{std::chrono::milliseconds(3'500), false},
          Case{std::chrono::milliseconds(-30'000), false}}) {
        peer_->kill(SIGSTOP);  // no heartbeat between reading the clock and compositing
        // The clock is read after the writer is stopped, and a manual clock stands still, so the
        // age being judged does not change between the two composites.
        platform::ManualClock clock(std::chrono::system_clock::now() + c.ahead);
        OverlayCompositeStage stage(path_, clock);
        for (bool preferring : {false, true}) {
            const PixelBufferRef output = stage.composite(camera, preferring, false);
            EXPECT_EQ(output != nullptr, c.composites) << c.ahead.count() << " " << preferring;
        }
        // A refused writer leaves no canvas key behind, so the stage does not claim to hold a
        // canvas it has not taken in.
        EXPECT_EQ(stage.canvasKey().has_value(), c.composites);
        EXPECT_TRUE(samePixels(*camera, *original));
        peer_->kill(SIGCONT);
    }
}

// ---- Frame-size path --------------------------------------------------------------------

TEST(OverlayCompositeStage, EmptyPageCostsNothing) {
    ChannelFixture channel;
    channel.open(1920, 1080);
    const PixelBufferRef camera = testimages::noise(1920, 1080, true, 5);
    const PixelBufferRef original = copyOf(*camera);
    auto stage = channel.stage();
    EXPECT_FALSE(stage->composite(camera, false, true));  // nothing published yet

    channel.publish(channel.empty());
    // Six composites of one published frame, half of them allowed to draw on the caller's buffer;
    // each must answer that there is nothing to show.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_FALSE(stage->composite(camera, false, true));
        EXPECT_FALSE(stage->composite(camera, false, false));
    }
    EXPECT_TRUE(samePixels(*camera, *original));
    const auto work = stage->workCounters();
    EXPECT_EQ(work.blendedPixels, 0u);
    EXPECT_EQ(work.frameSizeComposites, 0u);
    EXPECT_EQ(work.fittedComposites, 0u);
    EXPECT_EQ(work.mirrorBytesCopied, 0u);
    // The page is searched for content once. The other five calls recognise the frame as one
    // already known to be empty and do not search again.
    EXPECT_EQ(work.wholeFrameCompares, 1u);
}

TEST(OverlayCompositeStage, CanvasOfOtherWidthIsCentred) {
    // Canvas width → the column offset of its first pixel on a 1920 × 1080 frame.
    struct Case {
        std::int64_t canvasWidth;
        int dx;
    };
    // The offset is (1920 − canvas width) / 2, rounded down: 240 for 1440, −240 for 2400, and −0.5
    // becomes −1 for 1921.
    for (const Case& c : {Case{1440, 240}, Case{2400, -240}, Case{1921, -1}, Case{1920, 0}}) {
        ChannelFixture channel;
        channel.open(c.canvasWidth, 1080);
        // A card along the canvas's whole width, so the clipping shows.
        const OverlayCard card{{0, 100, c.canvasWidth, 300}};
        channel.publishCard(card.rect);
        const PixelBufferRef camera = testimages::noise(1920, 1080, true, 7);
        const PixelBufferRef original = copyOf(*camera);
        auto stage = channel.stage();
        const PixelBufferRef output = stage->composite(camera, false, false);
        ASSERT_TRUE(output) << c.canvasWidth;
        const PixelBufferRef canvas =
            bufferFromPage(card.page(c.canvasWidth, 1080), static_cast<int>(c.canvasWidth), 1080);
        EXPECT_LE(maxDifference(*output, *referenceBlend(*original, *canvas, c.dx)), 1)
            << c.canvasWidth;
        // Equal heights mean a scale of 1, so a different width alone is handled by shifting and
        // cutting, without the fitted path.
        EXPECT_EQ(stage->workCounters().fittedComposites, 0u) << c.canvasWidth;
    }
}

TEST(OverlayCompositeStage, SinglePixelIsBlendedButNotObservedVisible) {
    // Sampled pixels are every 16th column of every 16th row.
    struct Case {
        int x, y;
        bool visible;
    };
    // (17, 17) falls between the sampled pixels, and (16, 32) is one of them. The frame's last
    // pixel is missed as well, since neither 1919 nor 1079 is a multiple of 16.
    for (const Case& c : {Case{17, 17, false}, Case{16, 32, true}, Case{1919, 1079, false}}) {
        ChannelFixture channel;
        channel.open(1920, 1080);
        std::vector<std::uint8_t> page = channel.empty();
        // Four bytes per pixel in rows of 1920: (17, 17) starts at (17 × 1920 + 17) × 4 = 130,628.
        std::uint8_t* pixel = &page[static_cast<std::size_t>((c.y * 1920 + c.x) * 4)];
        // Bytes are in the order blue, green, red, alpha, so index 2 is red and index 3 alpha.
        pixel[2] = pixel[3] = 255;  // opaque red
        channel.publish(page);

        std::vector<Observation> seen;
        auto stage = channel.stage();
        stage->setOnOverlayObserved([&](const Observation& o) { seen.push_back(o); });
        const PixelBufferRef camera = testimages::noise(1920, 1080, true, 9);
        ASSERT_TRUE(stage->composite(camera, false, true));
        // An opaque pixel replaces the camera completely, so the result is exact even over noise.
        // It is read from camera itself because the stage was allowed to blend in place.
        EXPECT_EQ(camera->row(c.y)[c.x * 4 + 2], 255);
        EXPECT_EQ(camera->row(c.y)[c.x * 4 + 3], 255);
        // One tile (the last tile row is 1080 − 1024 = 56 rows high).
        EXPECT_EQ(stage->workCounters().blendedPixels, c.y < 1024 ? 64u * 64 : 64u * 56);
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
        // The writer is reported in any case; only the second observation, visible content,
        // depends on the sampling.
        std::vector<Observation> expected{{pid, false}};
        if (c.visible) {
            expected.push_back({pid, true});
        }
        EXPECT_EQ(seen, expected) << c.x << "," << c.y;
    }
}

TEST(OverlayCompositeStage, ObservationsPerWriter) {
    ChannelFixture channel;
    channel.open(640, 360);
    std::vector<Observation> seen;
    auto stage = channel.stage();
    stage->setOnOverlayObserved([&](const Observation& o) { seen.push_back(o); });
    const PixelBufferRef camera = testimages::noise(640, 360, true, 11);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());

    channel.publish(channel.empty());
    stage->composite(camera, false, false);
    EXPECT_EQ(seen, (std::vector<Observation>{{pid, false}}));
    channel.publishCard({32, 32, 100, 100});
    stage->composite(camera, false, false);
    channel.publish(channel.empty());  // the page empties again: no further word
    stage->composite(camera, false, false);
    channel.publishCard({64, 64, 100, 100});
    stage->composite(camera, false, false);
    // Visibility is reported once per writer: emptying the page and showing a card again adds no
    // entry.
    EXPECT_EQ(seen, (std::vector<Observation>{{pid, false}, {pid, true}}));

    // A new writer takes the channel over: the writer pid in the header changes.
    testing::RawMapping raw(channel.path, OverlayFrameChannel::headerSize);
    // Only the pid changes, and the card is still on the page, so the next composite reports the
    // new writer and its visible content together.
    raw.setU32(OverlayFrameChannel::Offset::writerPid, pid + 1);
    stage->composite(camera, false, false);
    EXPECT_EQ(seen, (std::vector<Observation>{
                        {pid, false}, {pid, true}, {pid + 1, false}, {pid + 1, true}}));
    // The fitted path observes the same way, without repeating itself.
    stage->composite(testimages::noise(320, 180, true, 12), false, false);
    EXPECT_EQ(seen.size(), 4u);
}

TEST(OverlayCompositeStage, TornReadKeepsThePreviousOverlay) {
    ChannelFixture channel;
    channel.open(640, 360);
    const OverlayCard card{{40, 40, 200, 120}};
    channel.publishCard(card.rect);
    const PixelBufferRef camera = testimages::noise(640, 360, true, 13);
    const PixelBufferRef canvas = bufferFromPage(card.page(640, 360), 640, 360);
    const PixelBufferRef expected = referenceBlend(*camera, *canvas, 0);

    testing::RawMapping raw(channel.path, OverlayFrameChannel::headerSize);
    const std::uint32_t front = raw.u32(OverlayFrameChannel::Offset::front);
    // Each buffer has its own sequence number. Raising that of the front buffer by 1 makes its
    // content look as if a write were under way; putting the old value back makes it readable
    // again.
    const std::size_t seqOffset = OverlayFrameChannel::seqOffset(front);
    const std::uint32_t seq = raw.u32(seqOffset);

    // Torn before anything was taken in: neither path has a canvas.
    {
        auto stage = channel.stage();
        raw.setU32(seqOffset, seq + 1);
        EXPECT_FALSE(stage->composite(camera, false, false));
        // Without a good read the stage has no canvas, which differs from the case below, where an
        // earlier one is kept.
        EXPECT_FALSE(stage->canvasKey());
        raw.setU32(seqOffset, seq);
    }
    // Frame-size path, then fitted path: after a good read a torn one shows the same.
    for (const int frameWidth : {640, 320}) {
        // A fresh stage for each path, so the overlay kept after the torn read can only come from
        // this stage's own good read.
        auto stage = channel.stage();
        const PixelBufferRef frame =
            frameWidth == 640 ? camera : testimages::noise(320, 180, true, 14);
        const PixelBufferRef good = stage->composite(frame, false, false);
        ASSERT_TRUE(good);
        // Kept as a copy, so the comparison holds even if the stage draws its next output into the
        // same buffer.
        const PixelBufferRef kept = copyOf(*good);
        raw.setU32(seqOffset, seq + 1);
        const PixelBufferRef torn = stage->composite(frame, false, false);
        // Restored before the checks, so the next path starts from a readable frame.
        raw.setU32(seqOffset, seq);
        ASSERT_TRUE(torn) << frameWidth;
        EXPECT_TRUE(samePixels(*torn, *kept)) << frameWidth;
        // The reference was blended for the 640 × 360 frame only; the fitted output is compared
        // with its own picture from before the torn read.
        if (frameWidth == 640) {
            EXPECT_LE(maxDifference(*torn, *expected), 1);
        }
    }
}

TEST(OverlayCompositeStage, NoChannelFileOrStoppedWriterGivesNothing) {
    ChannelTestFolder folder;
    platform::ManualClock clock;
    // The path names a file that nobody created; the stage can be built on it all the same and
    // simply yields nothing.
    OverlayCompositeStage missing(folder / "absent.frame", clock);
    const PixelBufferRef camera = testimages::noise(64, 64, true, 15);
    EXPECT_FALSE(missing.composite(camera, false, false));
    EXPECT_FALSE(missing.composite(camera, true, false));
    EXPECT_FALSE(missing.canvasKey());

    ChannelFixture channel;
    channel.open(64, 64);
    channel.publishCard({0, 0, 64, 64});
    auto stage = channel.stage();
    // Both kinds of output are made once while the writer is alive, so the checks after the clock
    // moves show that a stale writer also overrules what the stage has cached.
    ASSERT_TRUE(stage->composite(camera, false, false));
    ASSERT_TRUE(stage->composite(camera, true, false));
    // The heartbeat's age is exactly what the clock has been advanced by: 2999 ms still counts as
    // alive, and one more millisecond does not.
    channel.clock.advance(std::chrono::milliseconds(2999));
    EXPECT_TRUE(stage->composite(camera, false, false));
    channel.clock.advance(std::chrono::milliseconds(1));  // stale at 3.0 s
    EXPECT_FALSE(stage->composite(camera, false, false));
    EXPECT_FALSE(stage->composite(camera, true, false));
    // A missing camera frame is an error, not a case of "no overlay", and it is reported even
    // though the writer is already stale.
    EXPECT_THROW(stage->composite(nullptr, false, false), CaptureError);
}

// ---- Fitted path ------------------------------------------------------------------------

TEST(OverlayCompositeStage, FittedPathSizesAndScaling) {
    struct Case {
        int cameraWidth, cameraHeight;
        bool preferring;
        int outWidth, outHeight;
    };
    // When the canvas is preferred, the output takes the canvas's height and keeps the camera's
    // aspect: 1280 × 720 becomes 1080 × 16 / 9 = 1920 wide, and a square camera stays 1080 × 1080.
    // Otherwise the output has the camera's size.
    const Case cases[] = {
        {1280, 720, false, 1280, 720},    // Lanczos down by 2/3
        {3840, 2160, false, 3840, 2160},  // plain enlargement by 2
        {1280, 720, true, 1920, 1080},    // the preview shows the canvas's resolution
        {1920, 1080, true, 1920, 1080},   // the canvas as it is
        {1080, 1080, true, 1080, 1080},   // wider canvas, cut left and right
    };
    ChannelFixture channel;
    channel.open(1920, 1080);
    const OverlayCard card{{300, 200, 720, 600}};
    channel.publishCard(card.rect);
    const PixelBufferRef canvas = bufferFromPage(card.page(1920, 1080), 1920, 1080);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.cameraWidth << "x" << c.cameraHeight << " " << c.preferring);
        auto stage = channel.stage();
        const PixelBufferRef camera = testimages::noise(c.cameraWidth, c.cameraHeight, true, 17);
        const PixelBufferRef original = copyOf(*camera);
        const PixelBufferRef output = stage->composite(camera, c.preferring, true);
        ASSERT_TRUE(output);
        // In-place drawing was allowed, yet a new buffer is expected in each case, including the
        // one where camera, canvas and output have the same size.
        EXPECT_NE(output, camera);
        EXPECT_TRUE(samePixels(*camera, *original));
        EXPECT_EQ(output->width(), c.outWidth);
        EXPECT_EQ(output->height(), c.outHeight);
        // Equal heights mean that the camera was not scaled, so the original can serve as the
        // background of the reference. A scaled camera has no reference here, and only a spot that
        // hides it is compared.
        if (c.outHeight == c.cameraHeight) {
            EXPECT_LE(
                maxDifference(
                    *output, *referenceBlend(
                                 *original, *fittedReference(*canvas, c.outWidth, c.outHeight), 0)),
                1);
        } else {
            // Inside the opaque border the card alone shows, at canvas coordinates.
            EXPECT_EQ(std::memcmp(output->row(202) + 400 * 4, canvas->row(202) + 400 * 4, 4), 0);
        }
    }
}

TEST(OverlayCompositeStage, FittedProductsAreCachedByFrameIdentity) {
    ChannelFixture channel;
    channel.open(1920, 1080);
    channel.publishCard({100, 100, 400, 300});
    auto stage = channel.stage();
    const PixelBufferRef small = testimages::noise(1280, 720, true, 19);
    const PixelBufferRef other = testimages::noise(640, 360, true, 20);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(stage->composite(small, false, false));
    }
    auto work = stage->workCounters();
    // The canvas is copied and fitted for the first frame, and the other two reuse both; only the
    // final blend runs three times.
    EXPECT_EQ(work.canvasCopies, 1u);
    EXPECT_EQ(work.fittedCanvases, 1u);
    EXPECT_EQ(work.fittedComposites, 3u);

    ASSERT_TRUE(stage->composite(other, false, false));  // another size: a new fitted canvas
    channel.publishCard({120, 100, 400, 300});           // another frame: a new canvas copy
    ASSERT_TRUE(stage->composite(other, false, false));
    work = stage->workCounters();
    EXPECT_EQ(work.canvasCopies, 2u);
    // One fitting for the small size, one for the other size, and one more because the canvas
    // frame changed. The change of size alone needed no new canvas copy, so there are just two of
    // those.
    EXPECT_EQ(work.fittedCanvases, 3u);
}

// ---- In place (the app's preview, on a frame already at the size it shows) -----------------

TEST(OverlayCompositeStage, InPlaceBlendsTheFittedCanvasOverItsOccupiedTilesOnly) {
    ChannelFixture channel;
    channel.open(1920, 1080);
    const OverlayCard card{{300, 200, 720, 600}};
    channel.publishCard(card.rect);
    struct Case {
        const char* name;
        int width, height;
    };
    // At height 450 the 1920-wide canvas shrinks to 800 columns. It fills the 800-wide frame
    // exactly and starts at (600 − 800) / 2 = −100 on the 600-wide one.
    const Case cases[] = {
        {"smaller: the fitted canvas", 800, 450},
        {"narrower than the canvas's aspect", 600, 450},
        {"the canvas's own size: the frame-size path", 1920, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stage = channel.stage();
        const PixelBufferRef camera = testimages::noise(c.width, c.height, true, 23);
        // The same picture as the fitted or frame-size path makes it into a buffer of its own.
        const PixelBufferRef expected = stage->composite(camera, false, false);
        ASSERT_TRUE(expected);
        // A second stage, so its counters hold the in-place calls alone.
        auto inPlace = channel.stage();
        const PixelBufferRef frame = copyOf(*camera);
        for (int i = 0; i < 3; ++i) {
            // The camera picture is put back before each pass; otherwise the overlay would be
            // blended over itself, and its translucent parts would come out too dense.
            std::memcpy(frame->data(), camera->data(), camera->byteCount());
            ASSERT_TRUE(inPlace->compositeInPlace(frame));
        }
        // No rounding difference is allowed here: drawing in place has to give the very bytes of
        // the path with its own output buffer.
        EXPECT_TRUE(samePixels(*frame, *expected));
        const auto work = inPlace->workCounters();
        EXPECT_EQ(work.fittedComposites, 0u) << "no buffer of its own";
        // At height 450 the 720 × 600 card shrinks by 450 / 1080 to 300 × 250, which is 75,000 of
        // 360,000 pixels on the wider frame and of 270,000 on the narrower. Rounding up to whole
        // tiles adds to that but stays below the two-thirds bound.
        if (c.height != 1080) {
            EXPECT_EQ(work.fittedInPlace, 3u);
            EXPECT_EQ(work.fittedRunScans, 1u) << "the tiles are found once per canvas frame and size";
            // The card's tiles only: far less than the frame.
            EXPECT_LT(work.blendedPixels, 3u * std::uint64_t(c.width) * std::uint64_t(c.height) * 2 / 3);
        } else {
            EXPECT_EQ(work.frameSizeComposites, 3u);
        }
    }

    // An empty page: nothing to draw, the frame untouched.
    channel.publish(channel.empty());
    auto stage = channel.stage();
    const PixelBufferRef frame = testimages::noise(800, 450, true, 29);
    const PixelBufferRef original = copyOf(*frame);
    // The false result tells the caller that its frame was left as it is; a null frame throws
    // instead.
    EXPECT_FALSE(stage->compositeInPlace(frame));
    EXPECT_TRUE(samePixels(*frame, *original));
    EXPECT_THROW(stage->compositeInPlace(nullptr), CaptureError);
}

}  // namespace
}  // namespace dorediz::core
