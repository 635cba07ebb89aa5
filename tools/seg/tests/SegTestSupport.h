#pragma once

// What the segmentation tests share: the photo, the hint step of a call, the bare model run.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Interpreter.h"
#include "tools/seg/SegImage.h"

namespace dorediz::tools::testing {

inline const std::filesystem::path astronaut =
    "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The picture rows [y0, y1).
inline RgbImage rows(const RgbImage& picture, int y0, int y1) {
    RgbImage out{picture.width, y1 - y0, {}};
    out.rgb.assign(picture.rgb.begin() + static_cast<std::ptrdiff_t>(y0) * picture.width * 3,
                   picture.rgb.begin() + static_cast<std::ptrdiff_t>(y1) * picture.width * 3);
    return out;
}

// The mask becomes the next frame's hint, as the renderer does between two frames.
inline void copyMaskToHint(core::BackgroundModel& model) {
    for (int y = 0; y < core::BackgroundModel::height; ++y) {
        std::copy_n(model.mask()->row(y), core::BackgroundModel::width,
                    model.input()->row(3 * core::BackgroundModel::height + y));
    }
}

// The model run once on a picture of exactly its input size (bytes scaled to 0…1).
inline std::vector<float> predictAtInputSize(ml::Interpreter& model, const RgbImage& picture) {
    const std::span<float> in = model.input(0);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = picture.rgb[i] / 255.0f;
    }
    model.invoke();
    const std::span<const float> out = model.output(0);
    return {out.begin(), out.end()};
}

}  // namespace dorediz::tools::testing
