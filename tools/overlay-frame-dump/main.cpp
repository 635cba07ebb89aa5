// Writes the newest frame of an overlay frame channel to a PNG file.
//
//   overlay-frame-dump [--channel PATH | --monitor] OUTPUT.png
//
// Without options it reads the overlay renderer's channel in the runtime folder; --monitor
// reads the camera service's output monitor beside it (while the app requests one). Exit
// status: 0 written, 1 no frame (no live writer, or nothing published), 2 usage, 3 the PNG
// could not be written.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayMonitor.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "platform/system/CommandLine.h"

using namespace dorediz::core;

namespace {

constexpr const char* usageText =
    "usage: overlay-frame-dump [--channel PATH | --monitor] OUTPUT.png\n";
const dorediz::platform::CommandLine commandLine("overlay-frame-dump", usageText);

int usage() {
    return commandLine.wrong();
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    std::filesystem::path channel = OverlayFrameChannel::defaultURL();
    std::filesystem::path output;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--channel" && i + 1 < argc) {
            channel = argv[++i];
        } else if (argument == "--monitor") {
            channel = OverlayMonitor::channelURL(
                OverlayMonitor::directoryURL(OverlayFrameChannel::defaultURL()));
        } else if (!argument.empty() && argument[0] != '-' && output.empty()) {
            output = argument;
        } else {
            return usage();
        }
    }
    if (output.empty()) {
        return usage();
    }

    OverlayFrameReader reader(channel);
    PixelBufferRef picture;
    OverlayFrameGeometry shown;
    // A frame being written reads as torn; the next one is a few milliseconds away.
    for (int attempt = 0; attempt < 50 && !picture; ++attempt) {
        auto read = reader.withLatestPixels(
            std::chrono::system_clock::now(),
            [](const OverlayFrameGeometry& geometry, const std::uint8_t* pixels) {
                auto buffer = PixelBuffer::create(static_cast<int>(geometry.width),
                                                  static_cast<int>(geometry.height));
                if (buffer) {
                    const auto rowBytes = static_cast<std::size_t>(geometry.width * 4);
                    for (int y = 0; y < buffer->height(); ++y) {
                        std::memcpy(buffer->row(y), pixels + y * geometry.bytesPerRow, rowBytes);
                    }
                }
                return std::make_pair(geometry, buffer);
            });
        if (read.isNone()) {
            std::fprintf(stderr,
                         "overlay-frame-dump: no frame in %s (no live writer, or nothing "
                         "published yet)\n",
                         channel.c_str());
            return 1;
        }
        if (read.isRead()) {
            shown = read.value().first;
            picture = read.value().second;
            if (!picture) {
                std::fputs("overlay-frame-dump: out of memory\n", stderr);
                return 3;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!picture) {
        std::fprintf(stderr, "overlay-frame-dump: the frame in %s kept changing while read\n",
                     channel.c_str());
        return 1;
    }
    std::string error;
    if (!writePng(output, *picture, &error)) {
        std::fprintf(stderr, "overlay-frame-dump: %s: %s\n", output.c_str(), error.c_str());
        return 3;
    }
    std::fputs(
        fmt::format("{}x{} frame seq {} of writer {} (scale {:.3f}) written to {}\n", shown.width,
                    shown.height, shown.seq, shown.writerPid, shown.pixelScale, output.string())
            .c_str(),
        stdout);
    return 0;
}
