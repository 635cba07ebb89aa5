// bg: the background effect on one picture, as the camera draws it.
//
//   bg [--mode blur|image|whole] [--style soft|lens|frosted] [--strength S]
//      [--picture background-file] [--model run3|b0] picture out.png
//   bg --sheet [--picture background-file] picture out.png
//
// The picture is segmented with the model (a few predictions, each with the previous mask as
// its hint, as a call would), then drawn with the effect. "whole" is what a call sees while
// the model loads: the whole frame blurred. --sheet writes one PNG of every mode × style at
// strengths 0, 0.5 and 1 (rows: whole, blur, image; columns: soft, lens, frosted, each at the
// three strengths). Without --picture, image mode puts a generated gradient behind the person.

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizCore/Background/BackgroundModel.h"
#include "DoredizCore/Background/BackgroundPicture.h"
#include "DoredizCore/Background/BackgroundRenderer.h"
#include "DoredizCore/Control/BackgroundSetting.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "DoredizCore/Imaging/Resampler.h"
#include "platform/system/CommandLine.h"

using namespace dorediz;
using core::PixelBuffer;
using core::PixelBufferRef;

namespace {

constexpr const char* usageText =
    "usage: bg [--mode blur|image|whole] [--style soft|lens|frosted] [--strength S]\n"
    "          [--picture file] [--model run3|b0] picture out.png\n"
    "       bg --sheet [--picture file] picture out.png\n";
const dorediz::platform::CommandLine commandLine("bg", usageText);

int usage() {
    return commandLine.wrong();
}

// Red climbs from left to right and blue falls from top to bottom, in integer arithmetic. At width
// 640, x = 320 gives red 40 + 90 = 130 and the last column gives 219, so both channels stay
// between 40 and 220 and the casts to a byte lose nothing.
PixelBufferRef gradient(int width, int height) {
    PixelBufferRef out = PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto r = static_cast<std::uint8_t>(40 + 180 * x / width);
            const auto b = static_cast<std::uint8_t>(220 - 180 * y / height);
            // Green alternates in 32-pixel squares: (40, 10) has the odd sum 1 + 0 and gets 120,
            // while (40, 40) has 1 + 1 and gets 90.
            out->pixelRow(y)[x] = core::packBGRA(r, ((x / 32 + y / 32) % 2) ? 120 : 90, b);
        }
    }
    return out;
}

// main fills this in stages: the frame first, then a picture of the same size, and the mask only
// after the last prediction. draw() needs all three in place for image mode.
struct Scene {
    PixelBufferRef frame;
    PixelBufferRef picture;  // fitted to the frame
    core::HalfBufferRef mask;
};

// mode: 0 whole, 1 blur, 2 image.
PixelBufferRef draw(core::BackgroundRenderer& renderer, const Scene& scene, int mode, int style,
                    double strength) {
    // The geometry follows from the frame size and strength alone; mode and style are set on it
    // afterwards, before compositing.
    core::BackgroundRenderer::Geometry g =
        core::BackgroundRenderer::geometry(scene.frame->width(), scene.frame->height(), strength);
    g.mode = mode;
    g.style = style;
    PixelBufferRef out = PixelBuffer::create(scene.frame->width(), scene.frame->height());
    // A null mask goes with mode 0 and a null picture with modes 0 and 1, so the pointers must be
    // kept in step with g.mode.
    renderer.composite(*scene.frame, mode == 0 ? nullptr : scene.mask.get(),
                       mode == 2 ? scene.picture.get() : nullptr, *out, g);
    return out;
}

}  // namespace

// Arguments are checked in full before a file is opened. Both pictures are then decoded, the model
// makes the mask, and one drawing or the sheet is written. A failure after the arguments prints
// its reason and returns 1.
int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    int mode = 1;
    int style = 0;
    double strength = 0.5;
    bool sheet = false;
    core::BackgroundModelKind kind = core::BackgroundModelKind::run3;
    std::optional<std::string> pictureFile;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option given last, without its value, matches no branch below and ends in the usage
        // message, because it still starts with "--".
        const bool hasValue = i + 1 < argc;
        if (arg == "--sheet") {
            sheet = true;
        } else if (arg == "--mode" && hasValue) {
            const std::string_view v = argv[++i];
            if (v == "whole") {
                mode = 0;
            } else if (v == "blur") {
                mode = 1;
            } else if (v == "image") {
                mode = 2;
            } else {
                return usage();
            }
        } else if (arg == "--style" && hasValue) {
            const auto s = core::blurStyleFromRaw(argv[++i]);
            if (!s) {
                return usage();
            }
            style = static_cast<int>(*s);
        } else if (arg == "--strength" && hasValue) {
            char* end = nullptr;
            strength = std::strtod(argv[++i], &end);
            // Trailing text such as "0.5x" leaves *end nonzero and is refused. The range test is
            // negated so that "nan", which strtod accepts, fails it too.
            if (!end || *end || !(strength >= 0 && strength <= 1)) {
                return usage();
            }
        } else if (arg == "--picture" && hasValue) {
            pictureFile = argv[++i];
        } else if (arg == "--model" && hasValue) {
            const auto k = core::backgroundModelKind(argv[++i]);
            if (!k) {
                return usage();
            }
            kind = *k;
        } else if (!arg.starts_with("--")) {
            // Order matters here: the first name is the picture read, the second the PNG written.
            // Options may stand between them.
            files.emplace_back(arg);
        } else {
            return usage();
        }
    }
    if (files.size() != 2) {
        return usage();
    }
    std::string error;
    Scene scene;
    scene.frame = core::BackgroundPicture::decode(files[0], &error);
    if (!scene.frame) {
        fmt::print(stderr, "bg: {}\n", error);
        return 1;
    }
    const int width = scene.frame->width(), height = scene.frame->height();
    // This runs in every mode, so an unreadable --picture stops the run even when only blur was
    // asked for.
    PixelBufferRef behind = pictureFile ? core::BackgroundPicture::decode(*pictureFile, &error)
                                        : gradient(width, height);
    if (!behind) {
        fmt::print(stderr, "bg: {}\n", error);
        return 1;
    }
    core::Resampler resampler;
    scene.picture = PixelBuffer::create(width, height);
    core::BackgroundPicture::fit(*behind, *scene.picture, resampler);

    try {
        const auto url = core::BackgroundModel::bundledURL(kind);
        if (!url) {
            fmt::print(stderr, "bg: no {} model in the resources\n", core::rawValue(kind));
            return 1;
        }
        core::BackgroundModel model(kind, *url, core::ComputeUnits::cpuAndNeuralEngine);
        core::BackgroundRenderer renderer;
        const auto g = core::BackgroundRenderer::geometry(width, height, strength);
        double ms = 0;
        // pack() reads the mask left by the previous turn, so it has to come before predict() in
        // each turn. All turns use the same frame.
        for (int frame = 0; frame < 3; ++frame) {
            renderer.pack(*scene.frame, *model.mask(), *model.input(), g);
            // Overwritten each turn: the time printed at the end is that of the third prediction
            // alone.
            ms = model.predict();
        }
        scene.mask = model.mask();

        PixelBufferRef out;
        if (sheet) {
            // Tiles at half size: rows whole, blur, image; columns style × strength.
            const int tileW = std::max(width / 2, 1), tileH = std::max(height / 2, 1);
            // Nine columns are three styles times three strengths. A 1280 x 720 frame gives 640 x
            // 360 tiles and a 5760 x 1080 sheet.
            out = PixelBuffer::create(tileW * 9, tileH * 3);
            out->fill(core::packBGRA(0, 0, 0));
            for (int m = 0; m < 3; ++m) {
                for (int s = 0; s < 3; ++s) {
                    for (int k = 0; k < 3; ++k) {
                        // Here k gives strengths 0, 0.5 and 1. The sheet ignores --mode and
                        // --style, and all its tiles share the one mask computed with --strength.
                        const PixelBufferRef tile = draw(renderer, scene, m, s, 0.5 * k);
                        const int column = s * 3 + k;
                        // The scale is taken from the tile size, not fixed at 0.5, so odd sizes
                        // still fit: width 641 gives 320 / 641. For the 1280 x 720 frame, m = 1, s
                        // = 2, k = 1 is column 7, placed at (4480, 360).
                        resampler.resample(
                            *tile, *out,
                            {static_cast<double>(tileW) / width,
                             static_cast<double>(tileH) / height,
                             static_cast<double>(column * tileW), static_cast<double>(m * tileH)},
                            {column * tileW, m * tileH, tileW, tileH});
                    }
                }
            }
        } else {
            out = draw(renderer, scene, mode, style, strength);
        }
        if (!core::writePng(files[1], *out, &error)) {
            fmt::print(stderr, "bg: {}\n", error);
            return 1;
        }
        // The size printed is that of the written image, so with --sheet it is the whole sheet and
        // not the frame.
        fmt::print("{}: {} x {} png; {} prediction {:.1f} ms\n", files[1], out->width(),
                   out->height(), core::rawValue(kind), ms);
    } catch (const std::exception& e) {
        fmt::print(stderr, "bg: {}\n", e.what());
        return 1;
    }
    return 0;
}
