// seg: runs a background segmentation model on one PNG picture and writes its mask.
//
//   seg [--model run3|b0] [--threads N] [--frames N] picture.png mask.png
//
// The picture is letterboxed into the model's 512 × 288 input as camera frames are; the mask
// (white on the person) is written at the picture's own size. --frames runs that many
// predictions, each with the previous mask as its hint, as a call would: 30 by default, so
// the mask written is the settled one of a still picture.

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Interpreter.h"
#include "platform/ml/ModelError.h"
#include "platform/system/CommandLine.h"
#include "tools/seg/SegImage.h"

using namespace dorediz;

namespace {

constexpr const char* usageText =
    "usage: seg [--model run3|b0] [--threads N] [--frames N] picture.png mask.png\n";
const dorediz::platform::CommandLine commandLine("seg", usageText);

int usage() {
    return commandLine.wrong();
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    core::BackgroundModelKind kind = core::BackgroundModelKind::run3;
    std::size_t threads = 4;
    int frames = 30;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--model" || arg == "--threads" || arg == "--frames") && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (arg == "--model") {
                const auto k = core::backgroundModelKind(value);
                if (!k) {
                    return usage();
                }
                kind = *k;
            } else {
                const int n = std::atoi(std::string(value).c_str());
                if (n < 1 || n > 1000) {
                    return usage();
                }
                if (arg == "--threads") {
                    threads = static_cast<std::size_t>(n);
                } else {
                    frames = n;
                }
            }
        } else if (!arg.starts_with("--")) {
            files.emplace_back(arg);
        } else {
            return usage();
        }
    }
    if (files.size() != 2) {
        return usage();
    }
    std::string error;
    const auto picture = tools::readPng(files[0], &error);
    if (!picture) {
        fmt::print(stderr, "seg: cannot read {}: {}\n", files[0], error);
        return 1;
    }
    const auto url = core::BackgroundModel::bundledURL(kind);
    if (!url) {
        fmt::print(stderr, "seg: no {} model in the resources\n", core::rawValue(kind));
        return 1;
    }
    try {
        core::ModelConfiguration configuration;
        configuration.threads = threads;
        core::BackgroundModel model(kind, *url, configuration);
        const tools::PlaneRect rect = tools::letterboxInto(*picture, *model.input());
        double ms = 0;
        for (int f = 0; f < frames; ++f) {
            ms = model.predict();
            // The mask becomes the next frame's hint.
            for (int y = 0; y < core::BackgroundModel::height; ++y) {
                std::copy_n(model.mask()->row(y), core::BackgroundModel::width,
                            model.input()->row(3 * core::BackgroundModel::height + y));
            }
        }
        const auto mask =
            tools::maskForPicture(*model.mask(), rect, picture->width, picture->height);
        if (!tools::writeGrayPng(files[1], picture->width, picture->height, mask, &error)) {
            fmt::print(stderr, "seg: cannot write {}: {}\n", files[1], error);
            return 1;
        }
        fmt::print("{} model {} loaded in {:.1f} ms; last prediction {:.2f} ms on {} threads\n",
                   core::rawValue(kind), url->string(), model.loadMilliseconds(), ms,
                   model.model().threadCount());
    } catch (const std::exception& e) {
        fmt::print(stderr, "seg: {}\n", e.what());
        return 1;
    }
    return 0;
}
