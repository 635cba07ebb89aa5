// composite: puts the newest overlay frame of a frame channel on a camera picture, the way the
// camera service does, for looking at the result.
//
//   composite --camera IN.png --channel PATH [--size WIDTHxHEIGHT] [--preview] OUT.png
//
// --size first fills the picture into a camera frame of that size (as the camera pipeline
// resizes before compositing); --preview composites as the app's preview does on a frame it
// has scaled to the size it shows (into its own copy of the frame). Without a live overlay frame in the channel nothing is written and the
// exit status is 1; an empty page writes the camera picture unchanged.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "DoredizCore/Pipeline/FrameResizeStage.h"
#include "DoredizCore/Pipeline/OverlayCompositeStage.h"
#include "platform/system/CommandLine.h"

using namespace dorediz::core;

namespace {

constexpr const char* usageText =
    "usage: composite --camera IN.png --channel PATH [--size WIDTHxHEIGHT] "
    "[--preview] OUT.png\n";
const dorediz::platform::CommandLine commandLine("composite", usageText);

int usage() {
    return commandLine.wrong();
}

std::optional<std::pair<int, int>> parseSize(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos) {
        return std::nullopt;
    }
    const std::string w = text.substr(0, x);
    const std::string h = text.substr(x + 1);
    char* end = nullptr;
    const long width = std::strtol(w.c_str(), &end, 10);
    if (w.empty() || *end) {
        return std::nullopt;
    }
    const long height = std::strtol(h.c_str(), &end, 10);
    if (h.empty() || *end || width < 1 || height < 1 || width > PixelBuffer::maxDimension ||
        height > PixelBuffer::maxDimension) {
        return std::nullopt;
    }
    return std::pair{static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    std::string camera;
    std::string channel;
    std::optional<std::pair<int, int>> size;
    bool preview = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--camera" && i + 1 < argc) {
            camera = argv[++i];
        } else if (arg == "--channel" && i + 1 < argc) {
            channel = argv[++i];
        } else if (arg == "--size" && i + 1 < argc) {
            size = parseSize(argv[++i]);
            if (!size) {
                std::fprintf(stderr, "composite: bad size '%s' (want WIDTHxHEIGHT)\n", argv[i]);
                return 2;
            }
        } else if (arg == "--preview") {
            preview = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            files.emplace_back(arg);
        }
    }
    if (camera.empty() || channel.empty() || files.size() != 1) {
        return usage();
    }

    try {
        std::string error;
        PixelBufferRef frame = readPng(camera, &error);
        if (!frame) {
            std::fprintf(stderr, "composite: %s\n", error.c_str());
            return 1;
        }
        if (size) {
            FrameResizeStage resize;
            frame = resize.resize(frame, size->first, size->second);
        }

        OverlayCompositeStage stage(channel);
        std::optional<OverlayCompositeStage::Observation> observed;
        stage.setOnOverlayObserved(
            [&](const OverlayCompositeStage::Observation& observation) { observed = observation; });
        if (!stage.canvasKey()) {
            std::fprintf(stderr, "composite: no live overlay frame in %s\n", channel.c_str());
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        PixelBufferRef output;
        if (preview) {
            output = PixelBuffer::create(frame->width(), frame->height());
            if (!output) {
                throw CaptureError::pixelBufferAllocationFailed(ENOMEM);
            }
            output->copyPixels(*frame);
            if (!stage.compositeInPlace(output)) {
                output = nullptr;
            }
        } else {
            output = stage.composite(frame, false, false);
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        const auto work = stage.workCounters();
        const char* path = !output                         ? "nothing to draw"
                           : work.fittedComposites > 0     ? "fitted"
                           : work.fittedInPlace > 0        ? "fitted in place"
                                                           : "frame size";
        std::printf("%s: %d x %d in %.2f ms, %llu pixels blended; writer %u, %s\n", path,
                    (output ? output : frame)->width(), (output ? output : frame)->height(), ms,
                    static_cast<unsigned long long>(work.blendedPixels),
                    observed ? observed->writerPid : 0,
                    observed && observed->visiblePixels ? "visible" : "nothing visible sampled");
        if (!writePng(files[0], output ? *output : *frame, &error)) {
            std::fprintf(stderr, "composite: %s\n", error.c_str());
            return 1;
        }
        return 0;
    } catch (const CaptureError& error) {
        std::fprintf(stderr, "composite: %s\n", error.what());
        return 1;
    }
}
