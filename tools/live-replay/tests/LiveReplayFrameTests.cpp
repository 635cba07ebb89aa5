// The sample call, then one frame of the real overlay renderer (headless Chromium) painting
// the composed page: the agenda's new active item is what the camera would show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "platform/system/tests/Eventually.h"
#include "tools/live-replay/tests/ReplayTesting.h"

namespace dorediz::tools {
namespace {

using namespace std::chrono_literals;
using testing::CallRun;
namespace fs = std::filesystem;

// Opaque pixels near the colour (premultiplied BGRA, so opaque ones read as given).
std::size_t countColour(const core::OverlayFrame& frame, int r, int g, int b) {
    // The sum counts pixels as whole numbers, so callers can demand exactly none as well as a
    // minimum.
    std::size_t n = 0;
    for (int y = 0; y < frame.height; ++y) {
        // Rows are stepped by bytesPerRow because a row may be longer than width * 4; the cast
        // keeps the product out of int.
        const std::uint8_t* row = frame.data->data() + std::size_t(y) * frame.bytesPerRow;
        for (int x = 0; x < frame.width; ++x) {
            const std::uint8_t* p = row + std::size_t(x) * 4;
            // The whole test is a bool added as 0 or 1. For pure blue (0, 0, 255) a pixel passes
            // with blue from 232 to 255 and red and green up to 23.
            n += p[3] == 255 && std::abs(p[2] - r) < 24 && std::abs(p[1] - g) < 24 &&
                 std::abs(p[0] - b) < 24;
        }
    }
    return n;
}

TEST(LiveReplayFrame, TheRendererShowsTheAgendasNewActiveItem) {
    core::testing::ChannelTestFolder folder;
    CallRun run;
    run.pageFolder = folder.path();
    fs::copy_file(fs::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "overlay" / "overlay-runtime.js",
                  folder.path() / "overlay-runtime.js");
    // The page folder and the runtime script in it have to be in place before the call is played,
    // as the renderer later paints from that folder.
    run.play();
    ASSERT_EQ(run.states("agenda", "items"), (std::vector<std::string>{"done", "done", "active"}));

    const std::string channel = (folder.path() / "overlay.frame").string();
    core::testing::PeerProcess renderer(
        {DOREDIZ_OVERLAY_RENDERER, "--overlay-channel=" + channel, "--overlay-run=5",
         "--parent-pid=" + std::to_string(::getpid()), "--overlay-width=960",
         "--overlay-height=540"});
    core::OverlayFrameReader reader(folder.path() / "overlay.frame");
    std::optional<core::OverlayFrame> frame;
    // Polls every 50 ms for up to 60 s. The lambda stores into the outer frame, so after success
    // it still holds the very picture that passed. An empty optional or a zero width ends the
    // condition before any pixel is read.
    const bool painted = platform::testing::eventually(
        [&] {
            frame = reader.latest(std::chrono::system_clock::now());
            return frame && frame->width > 0 && countColour(*frame, 0, 0, 255) > 1000;
        },
        60s, 50ms);
    ASSERT_TRUE(painted) << "no frame shows the active item \"Launch date\" in blue";
    // Both checks read the frame that showed blue. The card has one background at a time, so a
    // single red or green pixel would mean an earlier item still shows.
    EXPECT_EQ(countColour(*frame, 255, 0, 0), 0u) << "Budget review is no longer active";
    EXPECT_EQ(countColour(*frame, 0, 255, 0), 0u) << "Hiring plan is no longer active";

    // Copied row by row, since the frame and the picture each have their own row length.
    auto picture = core::PixelBuffer::create(frame->width, frame->height);
    for (int y = 0; y < frame->height; ++y) {
        const std::uint8_t* from = frame->data->data() + std::size_t(y) * frame->bytesPerRow;
        std::uint8_t* to = picture->row(y);
        // x counts bytes, not pixels, hence the limit of width * 4 and the step of 4.
        for (int x = 0; x < frame->width * 4; x += 4) {
            // Over black, so the review picture shows what the camera would.
            std::memcpy(to + x, from + x, 3);
            to[x + 3] = 255;
        }
    }
    const fs::path review = fs::path(DOREDIZ_REVIEW_DIR) / "live-replay-agenda.png";
    fs::create_directories(review.parent_path());
    std::string error;
    ASSERT_TRUE(core::writePng(review, *picture, &error)) << error;
    std::printf("Picture for review: %s\n", review.c_str());
}

}  // namespace
}  // namespace dorediz::tools
