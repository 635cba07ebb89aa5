/*
 * Runs the composite program as a child process and checks its exit status and the pixels of the
 * PNG it writes. The one test takes a single channel through its states in order: no file, nothing
 * published, a half red page, an empty page. Each step builds on the channel and output file left
 * by the one before.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"

namespace dorediz::core {
namespace {

int runTool(const std::string& arguments) {
    const std::string command = std::string(COMPOSITE_TOOL) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A tool killed by a signal gives -1, which matches none of the expected statuses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CompositeTool, CompositesTheLiveFrameOntoThePicture) {
    testing::ChannelTestFolder folder;
    const auto channel = (folder / "overlay.frame").string();
    const auto camera = folder / "camera.png";
    const auto out = folder / "out.png";

    // A grey 64 × 32 camera picture.
    PixelBufferRef picture = PixelBuffer::create(64, 32);
    picture->fill(packBGRA(100, 100, 100));
    ASSERT_TRUE(writePng(camera, *picture));
    const std::string files = "--camera " + camera.string() + " --channel " + channel + " ";

    EXPECT_EQ(runTool(files + out.string()), 1);  // no channel file
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(runTool("--camera " + camera.string() + " " + out.string()), 2);  // no channel
    EXPECT_EQ(runTool(files + "--size 0x10 " + out.string()), 2);

    OverlayFrameWriter writer(channel, 64, 32, 1000);
    EXPECT_EQ(runTool(files + out.string()), 1);  // nothing published

    // Left half: opaque red; right half transparent.
    std::vector<std::uint8_t> page(64 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* p = &page[static_cast<std::size_t>((y * 64 + x) * 4)];
            // Bytes 2 and 3 of a BGRA pixel are red and alpha.
            p[2] = p[3] = 255;
        }
    }
    writer.publish(page.data(), 64 * 4);
    ASSERT_EQ(runTool(files + out.string()), 0);
    PixelBufferRef result = readPng(out);
    ASSERT_TRUE(result);
    // The page changes at column 32, so column 5 is under the red and column 40 shows the camera.
    EXPECT_EQ(result->pixelRow(5)[5], packBGRA(255, 0, 0));
    EXPECT_EQ(result->pixelRow(5)[40], packBGRA(100, 100, 100));

    // Fitted onto a frame twice the size, and the preview's resolution.
    ASSERT_EQ(runTool(files + "--size 128x64 " + out.string()), 0);
    result = readPng(out);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width(), 128);
    // At twice the size the edge moves to column 64, between the two columns checked.
    EXPECT_EQ(result->pixelRow(20)[20], packBGRA(255, 0, 0));
    EXPECT_EQ(result->pixelRow(20)[100], packBGRA(100, 100, 100));

    // An empty page: the picture as it was.
    std::fill(page.begin(), page.end(), 0);
    writer.publish(page.data(), 64 * 4);
    ASSERT_EQ(runTool(files + out.string()), 0);
    result = readPng(out);
    ASSERT_TRUE(result);
    // The previous run left red here, so grey proves that the file was written again.
    EXPECT_EQ(result->pixelRow(5)[5], packBGRA(100, 100, 100));
}

}  // namespace
}  // namespace dorediz::core
