// frametool: runs the frame pipeline's pixel stages on PNG files, for looking at results.
//
//   frametool resize IN.png WIDTHxHEIGHT OUT.png
//   frametool strip IN.png [--progress P] [--size WIDTHxHEIGHT] OUT.png
//
// `strip` first fills the picture into the frame size (1920x1080 unless --size says
// otherwise), as the camera pipeline resizes before the strip stage, then lays out the
// strip at amount P (0 full frame … 1 strip; default 1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "DoredizCore/Pipeline/CameraStripStage.h"
#include "DoredizCore/Pipeline/FrameResizeStage.h"
#include "platform/system/CommandLine.h"

using namespace dorediz::core;

namespace {

constexpr const char* usageText =
    "usage: frametool resize IN.png WIDTHxHEIGHT OUT.png\n"
    "       frametool strip IN.png [--progress P] [--size WIDTHxHEIGHT] OUT.png\n";
// Shared by usage() and main, so a mistaken call and the standard options draw on one usage text.
const dorediz::platform::CommandLine commandLine("frametool", usageText);

int usage() {
    return commandLine.wrong();
}

// Splits at the first 'x' and wants both halves to be whole decimal numbers: "1920x1080" gives
// {1920, 1080}, while "1920", "1920x" and "1920x1080x2" give nullopt.
std::optional<std::pair<int, int>> parseSize(std::string_view text) {
    auto x = text.find('x');
    if (x == std::string_view::npos) {
        return std::nullopt;
    }
    // strtol needs a terminated string, which a string_view does not promise, so each half is
    // copied.
    std::string w(text.substr(0, x));
    std::string h(text.substr(x + 1));
    char* end = nullptr;
    long width = std::strtol(w.c_str(), &end, 10);
    // strtol leaves end at the first character it can't use, so anything but the terminator there
    // means trailing text. An empty half also ends on the terminator and is tested separately.
    if (w.empty() || *end) {
        return std::nullopt;
    }
    long height = std::strtol(h.c_str(), &end, 10);
    if (h.empty() || *end) {
        return std::nullopt;
    }
    // Compared as long, before the casts to int below. strtol saturates on overflow, so a huge
    // number fails here instead of wrapping into a plausible size.
    if (width < 1 || height < 1 || width > PixelBuffer::maxDimension ||
        height > PixelBuffer::maxDimension) {
        return std::nullopt;
    }
    return std::pair{static_cast<int>(width), static_cast<int>(height)};
}

// A null result means the message is already on stderr; callers only have to return 1.
PixelBufferRef load(const std::string& path) {
    std::string error;
    PixelBufferRef picture = readPng(path, &error);
    if (!picture) {
        std::fprintf(stderr, "frametool: %s\n", error.c_str());
    }
    return picture;
}

bool save(const std::string& path, const PixelBuffer& buffer) {
    std::string error;
    if (!writePng(path, buffer, &error)) {
        std::fprintf(stderr, "frametool: %s\n", error.c_str());
        return false;
    }
    std::printf("%s: %d x %d\n", path.c_str(), buffer.width(), buffer.height());
    return true;
}

// The steady clock doesn't jump when the system time is set, so differences stay meaningful.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Exit status is 0 on success, 1 when reading or writing fails and 2 for a malformed size.
int resize(const std::vector<std::string>& args) {
    if (args.size() != 3) {
        return usage();
    }
    // Checked before the picture is loaded, so a bad size costs no decoding.
    auto size = parseSize(args[1]);
    if (!size) {
        std::fprintf(stderr, "frametool: bad size '%s' (want WIDTHxHEIGHT)\n", args[1].c_str());
        return 2;
    }
    PixelBufferRef input = load(args[0]);
    if (!input) {
        return 1;
    }
    FrameResizeStage stage;
    // Started after loading and read before saving, so the figure leaves out the PNG work.
    auto start = std::chrono::steady_clock::now();
    PixelBufferRef output = stage.resize(input, size->first, size->second);
    std::printf("resized %d x %d to %d x %d in %.2f ms\n", input->width(), input->height(),
                output->width(), output->height(), millisecondsSince(start));
    return save(args[2], *output) ? 0 : 1;
}

int strip(const std::vector<std::string>& args) {
    double progress = 1;
    std::pair<int, int> size{1920, 1080};
    std::vector<std::string> files;
    // Options and file names may come in any order; what isn't an option with its value is kept as
    // a file name, the first being the input and the second the output.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--progress" && i + 1 < args.size()) {
            char* end = nullptr;
            progress = std::strtod(args[++i].c_str(), &end);
            // Written as a negated range so that NaN, which strtod accepts as "nan", is refused
            // too: both comparisons are false for it.
            if (*end || !(progress >= 0 && progress <= 1)) {
                std::fprintf(stderr, "frametool: --progress wants a number from 0 to 1\n");
                return 2;
            }
        } else if (args[i] == "--size" && i + 1 < args.size()) {
            auto parsed = parseSize(args[++i]);
            if (!parsed) {
                // The ++i above already moved to the value, so args[i] is the bad size and not
                // "--size".
                std::fprintf(stderr, "frametool: bad size '%s'\n", args[i].c_str());
                return 2;
            }
            size = *parsed;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) {
        return usage();
    }
    PixelBufferRef input = load(files[0]);
    if (!input) {
        return 1;
    }
    FrameResizeStage resizeStage;
    PixelBufferRef frame = resizeStage.resize(input, size.first, size.second);
    CameraStripStage stage;
    // Created at the same size the input was just resized to, so frame and output match when
    // render gets them.
    PixelBufferRef output = PixelBuffer::create(size.first, size.second);
    // Only the strip stage is timed; the resize before it is not counted.
    auto start = std::chrono::steady_clock::now();
    stage.render(*frame, *output, progress);
    std::printf("strip at %.3f on %d x %d in %.2f ms\n", progress, size.first, size.second,
                millisecondsSince(start));
    return save(files[1], *output) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    if (argc < 2) {
        return usage();
    }
    std::string_view command = argv[1];
    // Needs the argc check above: with argc 2 the range is empty, and with less it would start
    // past its end.
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "resize") {
            return resize(args);
        }
        if (command == "strip") {
            return strip(args);
        }
    } catch (const CaptureError& error) {
        // A CaptureError from either command ends as one line on stderr and status 1, the same as
        // a failed load or save.
        std::fprintf(stderr, "frametool: %s\n", error.what());
        return 1;
    }
    return usage();
}
