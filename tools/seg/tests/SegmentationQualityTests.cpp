// The whole segmentation path on a real photo: picture → letterboxed planes → model → mask at
// the picture's size, against a person outline drawn by hand (tests/astronaut-person.png).

#include <gtest/gtest.h>

#include <filesystem>

#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Half.h"
#include "tools/seg/SegImage.h"

namespace dorediz::tools {
namespace {

using core::BackgroundModel;
using core::BackgroundModelKind;

const std::filesystem::path astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const std::filesystem::path reference =
    std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "tools/seg/tests/astronaut-person.png";

double intersectionOverUnion(const std::vector<std::uint8_t>& mask, const RgbImage& ref) {
    std::size_t both = 0, either = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const bool a = mask[i] >= 128, b = ref.rgb[i * 3] >= 128;
        both += a && b;
        either += a || b;
    }
    return either ? static_cast<double>(both) / static_cast<double>(either) : 0.0;
}

double meanOver(const std::vector<std::uint8_t>& mask, int width, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            sum += mask[static_cast<std::size_t>(y) * width + x] / 255.0;
        }
    }
    return sum / ((x1 - x0) * (y1 - y0));
}

void copyMaskToHint(BackgroundModel& model) {
    for (int y = 0; y < BackgroundModel::height; ++y) {
        std::copy_n(model.mask()->row(y), BackgroundModel::width,
                    model.input()->row(3 * BackgroundModel::height + y));
    }
}

TEST(SegmentationQuality, AstronautIsCoveredAndTheRoomIsNot) {
    std::string error;
    const auto picture = readPng(astronaut, &error);
    ASSERT_TRUE(picture) << error;
    const auto ref = readPng(reference, &error);
    ASSERT_TRUE(ref) << error;
    ASSERT_EQ(ref->width, picture->width);
    // The person fills the 288 rows of the letterboxed frame, so the models see her 144 pixels
    // tall; at that size the collar ring and the flag's edge are where they are unsure.
    const std::pair<BackgroundModelKind, double> cases[] = {
        {BackgroundModelKind::run3, 0.8},
        {BackgroundModelKind::b0, 0.85},
    };
    for (const auto& [kind, minimumIoU] : cases) {
        SCOPED_TRACE(core::rawValue(kind));
        const auto url = BackgroundModel::bundledURL(kind);
        ASSERT_TRUE(url);
        BackgroundModel model(kind, *url, core::ComputeUnits::cpuAndNeuralEngine);
        const PlaneRect rect = letterboxInto(*picture, *model.input());
        EXPECT_EQ(rect.w, 288);
        EXPECT_EQ(rect.x, 112);
        // A few frames of a still picture, each with the previous mask as its hint, as in a call.
        for (int frame = 0; frame < 4; ++frame) {
            model.predict();
            const auto mask = maskForPicture(*model.mask(), rect, picture->width, picture->height);
            SCOPED_TRACE(frame);
            EXPECT_GE(intersectionOverUnion(mask, *ref), minimumIoU);
            // The room: the top-right corner, the wall beside her head, the model rocket.
            EXPECT_LT(meanOver(mask, picture->width, 448, 0, 512, 64), 0.05);
            EXPECT_LT(meanOver(mask, picture->width, 310, 20, 370, 120), 0.05);
            EXPECT_LT(meanOver(mask, picture->width, 380, 20, 440, 200), 0.05);
            // Her face and her suit.
            EXPECT_GT(meanOver(mask, picture->width, 190, 70, 260, 140), 0.95);
            EXPECT_GT(meanOver(mask, picture->width, 60, 300, 250, 450), 0.95);
            copyMaskToHint(model);
        }
    }
}

TEST(SegmentationQuality, HintMovesOnlyUnsurePixels) {
    std::string error;
    const auto picture = readPng(astronaut, &error);
    ASSERT_TRUE(picture) << error;
    const auto url = *BackgroundModel::bundledURL(BackgroundModelKind::b0);
    auto run = [&](float hint) {
        BackgroundModel model(BackgroundModelKind::b0, url, core::ComputeUnits::cpuAndNeuralEngine);
        letterboxInto(*picture, *model.input());
        const std::uint16_t h = ml::floatToHalf(hint);
        for (int y = 0; y < BackgroundModel::height; ++y) {
            std::fill_n(model.input()->row(3 * BackgroundModel::height + y), BackgroundModel::width,
                        h);
        }
        model.predict();
        std::vector<float> out(static_cast<std::size_t>(BackgroundModel::width) *
                               BackgroundModel::height);
        for (int y = 0; y < BackgroundModel::height; ++y) {
            ml::halfToFloat(model.mask()->row(y),
                            out.data() + static_cast<std::size_t>(y) * BackgroundModel::width,
                            BackgroundModel::width);
        }
        return out;
    };
    const auto low = run(0.0f);
    const auto high = run(1.0f);
    // The hint pulls towards itself, most where the model is least sure (p near 0.5), and not
    // at all where it is sure.
    int moved = 0;
    for (std::size_t i = 0; i < low.size(); ++i) {
        ASSERT_LE(low[i], high[i] + 1e-3f) << i;
        moved += high[i] - low[i] > 0.05f;
        if (low[i] < 0.002f) {
            EXPECT_LT(high[i], 0.02f) << i;  // sure room stays room
        }
        if (high[i] > 0.998f) {
            EXPECT_GT(low[i], 0.98f) << i;  // sure person stays person
        }
    }
    EXPECT_GT(moved, 100);
}

}  // namespace
}  // namespace dorediz::tools
