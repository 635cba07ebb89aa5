/*
 * Runs the frame dump tool as a process of its own against channels written here, then checks its
 * exit status and the PNG it leaves. Each writer stays in scope while the tool runs, because a
 * channel without a live writer counts as having no frame.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Channels/OverlayMonitor.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"

namespace dorediz::core {
namespace {

// Goes through the shell, so spaces in the arguments split them. Gives -1 when there is no normal
// exit status, a value that no test here expects.
int runDump(const std::string& arguments) {
    const std::string command = std::string(OVERLAY_FRAME_DUMP) + " " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OverlayFrameDumpTest, WritesTheNewestFrameAsPng) {
    testing::ChannelTestFolder folder;
    const auto channel = folder / "overlay.frame";
    const auto png = folder / "frame.png";
    EXPECT_EQ(runDump("--channel " + channel.string() + " " + png.string()), 1);  // no file

    OverlayFrameWriter writer(channel, 40, 20, 1000);
    EXPECT_EQ(runDump("--channel " + channel.string() + " " + png.string()), 1);  // no frame

    std::vector<std::uint8_t> pixels(40 * 20 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // i / 4 is the pixel's index and % 40 its column: i = 1680 is pixel 420, row 10, column
        // 20, the first one of the right half.
        const bool left = (i / 4) % 40 < 20;
        // Opaque red on the left, half-transparent premultiplied green on the right.
        pixels[i + 0] = 0;
        pixels[i + 1] = left ? 0 : 128;
        pixels[i + 2] = left ? 255 : 0;
        pixels[i + 3] = left ? 255 : 128;
    }
    writer.publish(pixels.data(), 160);
    ASSERT_EQ(runDump("--channel " + channel.string() + " " + png.string()), 0);

    std::string error;
    const auto picture = readPng(png, &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->width(), 40);
    EXPECT_EQ(picture->height(), 20);
    EXPECT_EQ(picture->pixelRow(10)[5], packBGRA(255, 0, 0, 255));
    // Column 30 lies in the green half. Alpha is in the top eight bits and green in bits 8 to 15;
    // green may be off by one from rounding between premultiplied and straight alpha.
    const std::uint32_t right = picture->pixelRow(10)[30];
    EXPECT_EQ(right >> 24, 128u);
    EXPECT_NEAR(static_cast<int>((right >> 8) & 0xFF), 128, 1);

    EXPECT_EQ(runDump(""), 2);
    EXPECT_EQ(runDump("--bogus " + png.string()), 2);
    // The channel still holds a good frame here, so the status comes from the output folder that
    // does not exist.
    EXPECT_EQ(runDump("--channel " + channel.string() + " " + (folder / "no/such/x.png").string()),
              3);
}

TEST(OverlayFrameDumpTest, ReadsTheMonitorBesideTheDefaultChannel) {
    testing::ChannelTestFolder folder;
    // Set before the tool starts, since a child process inherits the environment of that moment.
    ASSERT_EQ(::setenv("DOREDIZ_RUNTIME_FOLDER", folder.path().c_str(), 1), 0);
    const auto monitor =
        OverlayMonitor::channelURL(OverlayMonitor::directoryURL(OverlayFrameChannel::defaultURL()));
    OverlayFrameWriter writer(monitor, 8, 6, 1000);
    const std::vector<std::uint8_t> pixels(8 * 6 * 4, 255);
    // A row is 8 pixels of 4 bytes, so 32 bytes with no padding.
    writer.publish(pixels.data(), 32);
    const auto png = folder / "monitor.png";
    EXPECT_EQ(runDump("--monitor " + png.string()), 0);
    const auto picture = readPng(png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 8);
    ::unsetenv("DOREDIZ_RUNTIME_FOLDER");
}

}  // namespace
}  // namespace dorediz::core
