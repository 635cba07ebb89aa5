/*
 * Checks a mirror that keeps its own copy of an overlay frame and a list of the tile runs that
 * hold visible pixels. The tests paint alpha values, pass the frame to update() and look at the
 * bytes copied, the runs and whether the damage rectangle was used. An update leaves its frame
 * pending; confirm() makes it the base for the next damage. The order is therefore update,
 * confirm, update.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Pipeline/CanvasMirror.h"

namespace dorediz::core {
namespace {

// A frame of 200 × 130 pixels: 4 × 3 tiles, the last column 8 pixels wide, the last row 2.
struct Frame {
    static constexpr std::int64_t width = 200;
    static constexpr std::int64_t height = 130;
    // Starts fully transparent, like a new mirror, so just the pixels a test sets differ.
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(width * height * 4, 0);

    void set(std::int64_t x, std::int64_t y, std::uint8_t alpha) {
        // Writes the fourth byte of the pixel, its alpha: (5, 5) lands at (5 * 200 + 5) * 4 + 3 =
        // 4023.
        pixels[static_cast<std::size_t>((y * width + x) * 4 + 3)] = alpha;
    }
    OverlayFrameGeometry geometry(std::uint32_t seq, std::uint32_t pid,
                                  std::optional<OverlayFrameDamage> damage = std::nullopt) const {
        OverlayFrameGeometry g;
        g.width = width;
        g.height = height;
        g.bytesPerRow = width * 4;
        g.seq = seq;
        g.writerPid = pid;
        g.damage = damage;
        return g;
    }
};

bool mirrorEquals(const CanvasMirror& mirror, const Frame& frame) {
    return std::memcmp(mirror.pixels(), frame.pixels.data(), frame.pixels.size()) == 0;
}

TEST(CanvasMirror, RunsMergeOccupiedTilesRowByRow) {
    CanvasMirror mirror(Frame::width, Frame::height);
    EXPECT_EQ(mirror.tilesX(), 4);
    EXPECT_EQ(mirror.tilesY(), 3);
    EXPECT_TRUE(mirror.runs().empty());

    Frame frame;
    frame.set(5, 5, 1);      // tile (0, 0)
    frame.set(127, 63, 9);   // tile (1, 0)
    frame.set(199, 0, 255);  // tile (3, 0), the narrow one
    frame.set(130, 129, 1);  // tile (2, 2), the short one
    const auto update = mirror.update(frame.pixels.data(), frame.geometry(2, 7));
    // There is no earlier frame to patch, so the whole frame is compared.
    EXPECT_FALSE(update.patched);
    EXPECT_TRUE(update.runsRebuilt);
    EXPECT_TRUE(mirrorEquals(mirror, frame));
    // Only the differing 64-pixel spans were copied.
    EXPECT_EQ(update.bytesCopied, (64 + 64 + 8 + 64) * 4u);
    // Neighbouring tiles (0, 0) and (1, 0) join into one run, the empty tile (2, 0) breaks it, and
    // edge tiles are clipped to the frame.
    EXPECT_EQ(mirror.runs(),
              (std::vector<OverlayPixelRect>{{0, 0, 128, 64}, {192, 0, 8, 64}, {128, 128, 64, 2}}));
    EXPECT_TRUE(mirror.occupied(3, 0));
    EXPECT_FALSE(mirror.occupied(2, 0));
}

TEST(CanvasMirror, PatchesOnlyOnAConfirmedBaseOfTheSameWriter) {
    Frame frame;
    frame.set(10, 10, 255);
    CanvasMirror mirror(Frame::width, Frame::height);
    mirror.update(frame.pixels.data(), frame.geometry(2, 7));
    EXPECT_EQ(mirror.seq(), 0u);  // unconfirmed until the read is known to be whole
    EXPECT_EQ(mirror.pending(), (CanvasMirror::FrameId{2, 7}));

    // The rectangle is followed by the sequence number of the frame it is relative to.
    const OverlayFrameDamage damage{{100, 70, 20, 10}, 2};
    frame.set(105, 75, 255);
    // Not confirmed yet: the damage cannot be trusted against this copy.
    EXPECT_FALSE(mirror.update(frame.pixels.data(), frame.geometry(4, 7, damage)).patched);
    mirror.confirm();
    EXPECT_EQ(mirror.seq(), 4u);
    EXPECT_EQ(mirror.writerPid(), 7u);
    EXPECT_FALSE(mirror.pending());

    struct Case {
        std::uint32_t seq, pid;
        std::optional<OverlayFrameDamage> damage;
        bool patched;
        std::uint64_t bytes;
    };
    // This pixel reaches the mirror with the first row of the table, as one 64-pixel span; the
    // next two rows compare equal and copy nothing.
    frame.set(110, 72, 255);
    // A patch needs the same writer and a base equal to the last confirmed number, as with 12 on
    // 10. It copies the whole rectangle without comparing: 20 * 10 pixels although none changed.
    // In the last row x 190 to 230 and y 120 to 160 are cut to 10 x 10.
    const Case cases[] = {
        {6, 8, OverlayFrameDamage{{100, 70, 20, 10}, 4}, false, 64 * 4},  // another writer
        {8, 8, OverlayFrameDamage{{100, 70, 20, 10}, 2}, false, 0},       // another base
        {10, 8, std::nullopt, false, 0},                                  // no damage
        {12, 8, OverlayFrameDamage{{100, 70, 20, 10}, 10}, true, 20 * 10 * 4},
        {14, 8, OverlayFrameDamage{{0, 0, 0, 0}, 12}, true, 0},                  // empty damage
        {16, 8, OverlayFrameDamage{{190, 120, 40, 40}, 14}, true, 10 * 10 * 4},  // clipped
    };
    for (const Case& c : cases) {
        const auto update =
            mirror.update(frame.pixels.data(), frame.geometry(c.seq, c.pid, c.damage));
        EXPECT_EQ(update.patched, c.patched) << c.seq;
        EXPECT_EQ(update.bytesCopied, c.bytes) << c.seq;
        EXPECT_EQ(mirror.pending(), (CanvasMirror::FrameId{c.seq, c.pid})) << c.seq;
        EXPECT_TRUE(mirrorEquals(mirror, frame)) << c.seq;
        // Makes this row the base of the next; without it the later patches would be refused.
        mirror.confirm();
    }
}

TEST(CanvasMirror, PatchThatEmptiesATileRebuildsTheRuns) {
    Frame frame;
    frame.set(70, 10, 255);  // tile (1, 0)
    frame.set(10, 10, 255);  // tile (0, 0)
    CanvasMirror mirror(Frame::width, Frame::height);
    mirror.update(frame.pixels.data(), frame.geometry(2, 7));
    mirror.confirm();
    ASSERT_EQ(mirror.runs(), (std::vector<OverlayPixelRect>{{0, 0, 128, 64}}));

    // Alpha falls from 255 to 128 but stays above zero, so the pixel is patched and the runs are
    // kept.
    frame.set(70, 10, 128);  // still occupied
    auto update = mirror.update(frame.pixels.data(),
                                frame.geometry(4, 7, OverlayFrameDamage{{70, 10, 1, 1}, 2}));
    EXPECT_TRUE(update.patched);
    EXPECT_FALSE(update.runsRebuilt);
    mirror.confirm();

    frame.set(70, 10, 0);
    update = mirror.update(frame.pixels.data(),
                           frame.geometry(6, 7, OverlayFrameDamage{{70, 10, 1, 1}, 4}));
    EXPECT_TRUE(update.runsRebuilt);
    // Tile (1, 0) held just that one pixel, so the run shrinks from 128 to 64.
    EXPECT_EQ(mirror.runs(), (std::vector<OverlayPixelRect>{{0, 0, 64, 64}}));
}

TEST(CanvasMirror, RefusesImpossibleSizesAndForeignFrames) {
    // Zero is refused, and so is one pixel beyond 3840 x 2160 in either direction.
    for (const auto& [w, h] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 10}, {10, 0}, {3841, 10}, {10, 2161}}) {
        EXPECT_THROW(CanvasMirror(w, h), CaptureError) << w << "x" << h;
    }
    CanvasMirror mirror(100, 100);
    Frame frame;  // 200 × 130: not this mirror's size
    frame.set(0, 0, 255);
    // A frame of another size is ignored without an exception: nothing is copied and nothing
    // becomes pending, so a later confirm() has no frame to accept.
    const auto update = mirror.update(frame.pixels.data(), frame.geometry(2, 7));
    EXPECT_EQ(update.bytesCopied, 0u);
    EXPECT_FALSE(mirror.pending());
    EXPECT_TRUE(mirror.runs().empty());
}

}  // namespace
}  // namespace dorediz::core
