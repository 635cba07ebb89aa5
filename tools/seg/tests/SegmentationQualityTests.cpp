// The whole segmentation path on a real photo: picture → letterboxed planes → model → mask at
// the picture's size, against an outline drawn by hand (tests/astronaut-foreground.png: the
// astronaut and the helmet she holds in front of her, everything else is room).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Half.h"
#include "platform/ml/Interpreter.h"
#include "tools/seg/SegImage.h"
#include "tools/seg/tests/SegTestSupport.h"

namespace dorediz::tools {
namespace {

using core::BackgroundModel;
using core::BackgroundModelKind;
using testing::astronaut;
using testing::copyMaskToHint;
const std::filesystem::path outline =
    std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "tools/seg/tests/astronaut-foreground.png";

struct Region {
    int x0, y0, x1, y1;
};

// The picture inside `r`: its whole width, as the frames below are.
RgbImage cropped(const RgbImage& picture, Region r) {
    return testing::rows(picture, r.y0, r.y1);
}

// `mask` (one byte a pixel) against the red channel of `reference`, both halved at 128.
double intersectionOverUnion(const std::vector<std::uint8_t>& mask, const RgbImage& reference) {
    std::size_t both = 0, either = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const bool a = mask[i] >= 128, b = reference.rgb[i * 3] >= 128;
        both += a && b;
        either += a || b;
    }
    return either ? static_cast<double>(both) / static_cast<double>(either) : 0.0;
}

double meanOver(const std::vector<std::uint8_t>& mask, int width, Region r) {
    if (r.x1 <= r.x0 || r.y1 <= r.y0) {
        ADD_FAILURE() << "empty region";
        return 0.5;
    }
    double sum = 0;
    for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
            sum += mask[static_cast<std::size_t>(y) * width + x] / 255.0;
        }
    }
    return sum / ((r.x1 - r.x0) * (r.y1 - r.y0));
}

class SegmentationQuality : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        auto p = readPng(astronaut, &error);
        ASSERT_TRUE(p) << error;
        picture = std::move(*p);
        auto r = readPng(outline, &error);
        ASSERT_TRUE(r) << error;
        reference = std::move(*r);
        ASSERT_EQ(reference.width, picture.width);
        ASSERT_EQ(reference.height, picture.height);
    }
    RgbImage picture, reference;
};

// Regions of the photo, in its own 512 × 512 pixels.
constexpr Region wholePicture{0, 0, 512, 512};
constexpr Region headAndShoulders{0, 112, 512, 400};  // a 16:9 frame, as a call camera frames her
constexpr Region roomRightOfRocket{460, 112, 512, 180};
constexpr Region wallBesideHead{310, 20, 370, 120};
constexpr Region modelRocket{380, 20, 440, 200};
constexpr Region face{190, 70, 260, 140};
constexpr Region suit{60, 300, 250, 450};

// The part of `r` inside `frame`, in the frame's pixels.
Region within(Region r, Region frame) {
    return {std::max(r.x0, frame.x0) - frame.x0, std::max(r.y0, frame.y0) - frame.y0,
            std::min(r.x1, frame.x1) - frame.x0, std::min(r.y1, frame.y1) - frame.y0};
}

TEST_F(SegmentationQuality, AstronautIsCoveredAndTheRoomIsNot) {
    // The whole photo fills the 288 rows of the frame, with black bars beside it; the 16:9
    // crop fills the frame. The first frames start from the empty hint of a new call, which
    // holds unsure pixels down until the mask has settled (after about half a second).
    struct Case {
        BackgroundModelKind kind;
        Region frame;
        double settledIoU;
    };
    const Case cases[] = {
        {BackgroundModelKind::run3, wholePicture, 0.78},
        {BackgroundModelKind::b0, wholePicture, 0.8},
        {BackgroundModelKind::run3, headAndShoulders, 0.87},
        {BackgroundModelKind::b0, headAndShoulders, 0.92},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} on {}×{}", core::rawValue(c.kind), c.frame.x1 - c.frame.x0,
                                 c.frame.y1 - c.frame.y0));
        const RgbImage framePicture = cropped(picture, c.frame);
        const RgbImage frameReference = cropped(reference, c.frame);
        const auto url = BackgroundModel::bundledURL(c.kind);
        ASSERT_TRUE(url);
        BackgroundModel model(c.kind, *url, core::ComputeUnits::cpuAndNeuralEngine);
        const PlaneRect rect = letterboxInto(framePicture, *model.input());
        std::vector<std::uint8_t> mask;
        for (int frame = 1; frame <= 30; ++frame) {
            SCOPED_TRACE(frame);
            model.predict();
            mask = maskForPicture(*model.mask(), rect, framePicture.width, framePicture.height);
            EXPECT_LT(meanOver(mask, framePicture.width, within(roomRightOfRocket, c.frame)), 0.05);
            EXPECT_LT(meanOver(mask, framePicture.width, within(wallBesideHead, c.frame)), 0.05);
            EXPECT_LT(meanOver(mask, framePicture.width, within(modelRocket, c.frame)), 0.05);
            EXPECT_GT(meanOver(mask, framePicture.width, within(face, c.frame)), 0.95);
            copyMaskToHint(model);
        }
        EXPECT_GE(intersectionOverUnion(mask, frameReference), c.settledIoU);
        if (c.frame.y0 == wholePicture.y0) {
            EXPECT_GT(meanOver(mask, framePicture.width, suit), 0.88);
        }
    }
}

TEST_F(SegmentationQuality, ModelsAtTheirOwnInputSize) {
    // The model alone, fed a picture of exactly its input size: what the letterboxed frames
    // above lose is the person's size in pixels, not the runtime.
    struct Case {
        BackgroundModelKind kind;
        Region frame;
        double minimumIoU;
    };
    const Case cases[] = {
        {BackgroundModelKind::run3, wholePicture, 0.95},
        {BackgroundModelKind::b0, headAndShoulders, 0.93},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(core::rawValue(c.kind));
        auto model = ml::Interpreter::load(*BackgroundModel::bundledURL(c.kind), {});
        const std::vector<int>& shape = model->inputShape(0);
        const int h = shape[1], w = shape[2];
        const std::vector<float> out =
            testing::predictAtInputSize(*model, resized(cropped(picture, c.frame), w, h));
        std::vector<std::uint8_t> mask(out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            mask[i] = static_cast<std::uint8_t>(std::lround(std::clamp(out[i], 0.0f, 1.0f) * 255));
        }
        EXPECT_GE(intersectionOverUnion(mask, resized(cropped(reference, c.frame), w, h)),
                  c.minimumIoU);
    }
}

// Without a previous mask (the first frame, or the first after a reset) the prediction is
// taken as it is: whatever the hint plane holds does not pull it toward "no person".
TEST_F(SegmentationQuality, TheFirstFrameTakesThePredictionAsItIs) {
    const auto url = *BackgroundModel::bundledURL(BackgroundModelKind::b0);
    BackgroundModel model(BackgroundModelKind::b0, url, core::ComputeUnits::cpuAndNeuralEngine);
    letterboxInto(picture, *model.input());
    const auto maskWithHint = [&](float hint) {
        const std::uint16_t h = ml::floatToHalf(hint);
        for (int y = 0; y < BackgroundModel::height; ++y) {
            std::fill_n(model.input()->row(3 * BackgroundModel::height + y), BackgroundModel::width,
                        h);
        }
        model.predict();
        std::vector<std::uint16_t> out;
        for (int y = 0; y < BackgroundModel::height; ++y) {
            out.insert(out.end(), model.mask()->row(y),
                       model.mask()->row(y) + BackgroundModel::width);
        }
        return out;
    };
    const auto first = maskWithHint(0.0f);
    model.forgetMask();
    EXPECT_EQ(maskWithHint(1.0f), first) << "a first frame leant on its hint";
    EXPECT_NE(maskWithHint(1.0f), first) << "a later frame ignored its hint";
}

TEST_F(SegmentationQuality, HintMovesOnlyUnsurePixels) {
    const auto url = *BackgroundModel::bundledURL(BackgroundModelKind::b0);
    auto run = [&](float hint) {
        BackgroundModel model(BackgroundModelKind::b0, url, core::ComputeUnits::cpuAndNeuralEngine);
        letterboxInto(picture, *model.input());
        model.predict();  // the first frame has no previous mask and takes no hint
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
