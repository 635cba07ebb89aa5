/*
 * Checks a probe that tells from the frame channel file whether the overlay shows anything, by
 * sampling the alpha of the published page. A fixture joins one writer and one probe through a
 * file in its own folder, with a manual clock that decides whether the writer's heartbeat is
 * fresh. The tests publish a page or alter header words through a second mapping, then compare the
 * reading; scanCount tells a new scan from a cached answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Watches/OverlayLiveProbe.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "platform/system/ManualClock.h"

namespace dorediz::core {
namespace {

using Reading = OverlayLiveProbe::Reading;
using testing::ChannelTestFolder;

constexpr std::int64_t width = 320;
constexpr std::int64_t height = 180;

// The page is all zero bytes but for one alpha byte; a negative x leaves it fully transparent.
// With four bytes per pixel and alpha last, (16, 32) sets byte (32 × 320 + 16) × 4 + 3 = 41,027.
std::vector<std::uint8_t> pageWithPixel(std::int64_t x, std::int64_t y) {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(width * height * 4), 0);
    if (x >= 0) {
        page[static_cast<std::size_t>((y * width + x) * 4 + 3)] = 255;
    }
    return page;
}

// Members are initialised in declaration order: path needs folder, and writer needs path and
// clock, so they must stay in this order.
struct ProbeFixture {
    ChannelTestFolder folder;
    platform::ManualClock clock;
    std::filesystem::path path = folder / "overlay.frame";
    OverlayFrameWriter writer{path, width, height, 1000, clock};
    OverlayLiveProbe probe{path};

    void publish(const std::vector<std::uint8_t>& page) {
        writer.publish(page.data(), static_cast<std::size_t>(width * 4));
    }
    Reading read() { return probe.read(clock.now()); }
};

TEST(OverlayLiveProbe, SampledPixelsDecide) {
    // On a 320 × 180 page the last sampled point is (304, 176), 19 and 11 steps of 16. A lone
    // pixel at (319, 179) lies beyond it and goes unnoticed.
    struct Case {
        std::int64_t x, y;
        Reading expected;
    };
    // Every 16th column of every 16th row is looked at.
    for (const Case& c : {Case{17, 17, Reading::transparent}, Case{16, 32, Reading::visible},
                          Case{0, 0, Reading::visible}, Case{319, 179, Reading::transparent},
                          Case{304, 176, Reading::visible}, Case{-1, 0, Reading::transparent}}) {
        ProbeFixture fixture;
        fixture.publish(pageWithPixel(c.x, c.y));
        EXPECT_EQ(fixture.read(), c.expected) << c.x << "," << c.y;
    }
}

TEST(OverlayLiveProbe, NoFrameCases) {
    ChannelTestFolder folder;
    platform::ManualClock clock;
    OverlayLiveProbe missing(folder / "absent.frame");
    EXPECT_EQ(missing.read(clock.now()), Reading::noFrame);

    ProbeFixture fixture;
    EXPECT_EQ(fixture.read(), Reading::noFrame);  // nothing published
    fixture.publish(pageWithPixel(0, 0));
    EXPECT_EQ(fixture.read(), Reading::visible);
    fixture.clock.advance(std::chrono::seconds(3));  // the heartbeat is stale
    EXPECT_EQ(fixture.read(), Reading::noFrame);
    // The cache went with it: the same frame, fresh again, is scanned anew.
    const auto scans = fixture.probe.scanCount();
    fixture.writer.heartbeat(fixture.clock.now());
    EXPECT_EQ(fixture.read(), Reading::visible);
    EXPECT_EQ(fixture.probe.scanCount(), scans + 1);
}

TEST(OverlayLiveProbe, ScansEachFrameOnceAndAnswersTornReadsFromTheCache) {
    ProbeFixture fixture;
    testing::RawMapping raw(fixture.path, OverlayFrameChannel::headerSize);
    fixture.publish(pageWithPixel(32, 32));
    const std::uint32_t front = raw.u32(OverlayFrameChannel::Offset::front);
    const std::size_t seqOffset = OverlayFrameChannel::seqOffset(front);
    // A finished page has an even sequence word, so adding 1 makes it look like a page still being
    // written.
    const std::uint32_t seq = raw.u32(seqOffset);

    // Torn before anything was cached.
    raw.setU32(seqOffset, seq + 1);
    EXPECT_EQ(fixture.read(), Reading::noFrame);
    raw.setU32(seqOffset, seq);

    EXPECT_EQ(fixture.read(), Reading::visible);
    EXPECT_EQ(fixture.read(), Reading::visible);
    EXPECT_EQ(fixture.probe.scanCount(), 1u);

    // Torn again, but now an answer is cached: the probe repeats it instead of reporting noFrame.
    raw.setU32(seqOffset, seq + 1);
    EXPECT_EQ(fixture.read(), Reading::visible);
    raw.setU32(seqOffset, seq);

    fixture.publish(pageWithPixel(-1, 0));
    EXPECT_EQ(fixture.read(), Reading::transparent);
    EXPECT_EQ(fixture.read(), Reading::transparent);
    EXPECT_EQ(fixture.probe.scanCount(), 2u);
    // Another writer with the same sequence number is another frame.
    raw.setU32(OverlayFrameChannel::Offset::writerPid,
               raw.u32(OverlayFrameChannel::Offset::writerPid) + 1);
    EXPECT_EQ(fixture.read(), Reading::transparent);
    EXPECT_EQ(fixture.probe.scanCount(), 3u);
}

}  // namespace
}  // namespace dorediz::core
