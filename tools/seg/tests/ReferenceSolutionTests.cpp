// Our runtime and adapter against the segmentation package's own solution, run in headless
// Chromium on the very same frames (tools/seg/reference/reference-mask.py).

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Half.h"
#include "platform/ml/Interpreter.h"
#include "tools/seg/SegImage.h"
#include "tools/seg/tests/SegTestSupport.h"

// Handed to posix_spawnp in run(), so the child process starts with this process's environment.
extern char** environ;

namespace dorediz::tools {
namespace {

using core::BackgroundModel;
using core::BackgroundModelKind;

const std::filesystem::path harness =
    std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "tools/seg/reference/reference-mask.py";

// Makes a fresh folder on construction and removes it with its contents on destruction, so the
// early returns in referenceMask leave no files behind. An empty path() means that the folder
// could not be made.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and
        // path_ may take the name only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "seg-reference.XXXXXX");
        if (::mkdtemp(pattern.data())) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Starts a program found through PATH, waits for it and gives its exit code. The result is -1 if
// it could not be started or was ended by a signal, which no exit code (0 to 255) can be mistaken
// for. `arguments` must hold at least the program's name.
int run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, taken by value so that they are writable
    // and outlive the spawn.
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // A signal handled by this process can interrupt the wait, which is then taken up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The package solution's mask (0…255 a pixel) for an 8-bit frame; none after a failure.
std::optional<std::vector<std::uint8_t>> referenceMask(BackgroundModelKind kind,
                                                       const RgbImage& frame) {
    TempFolder folder;
    if (folder.path().empty()) {
        ADD_FAILURE() << "no temporary folder";
        return std::nullopt;
    }
    const auto framePath = folder.path() / "frame.rgb";
    const auto maskPath = folder.path() / "mask.gray";
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the harness opens it.
    std::ofstream(framePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.rgb.data()),
               static_cast<std::streamsize>(frame.rgb.size()));
    const int status =
        run({"python3", harness.string(), "--package", DOREDIZ_SEGMENTATION_PACKAGE, "--model",
             kind == BackgroundModelKind::run3 ? "0" : "1", "--width", std::to_string(frame.width),
             "--height", std::to_string(frame.height), framePath.string(), maskPath.string()});
    if (status != 0) {
        ADD_FAILURE() << "the reference harness exited with " << status;
        return std::nullopt;
    }
    std::ifstream in(maskPath, std::ios::binary);
    // A file that is missing gives an empty vector here, which the size check below reports.
    std::vector<std::uint8_t> mask{std::istreambuf_iterator<char>(in), {}};
    // One byte a pixel: a 512 × 288 frame needs 147456 bytes. compare() indexes this mask by our
    // mask's length and relies on the check.
    if (mask.size() != static_cast<std::size_t>(frame.width) * frame.height) {
        ADD_FAILURE() << "the reference mask has " << mask.size() << " bytes";
        return std::nullopt;
    }
    return mask;
}

struct Agreement {
    double iou = 0;             // of the two masks halved at 0.5
    double meanDifference = 0;  // mean absolute difference, 0…1
};

// Both masks must have the same, non-zero length. With ours {0.9, 0.6, 0.1} and theirs {255, 100,
// 0}, one pixel is in both and two are in either, so iou is 0.5; the differences 0.1, 0.208 and
// 0.1 give a mean of about 0.136.
Agreement compare(const std::vector<float>& ours, const std::vector<std::uint8_t>& theirs) {
    std::size_t both = 0, either = 0;
    double difference = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // 128 is the first byte at or above one half: 127 / 255 is 0.498 and 128 / 255 is 0.502.
        const bool a = ours[i] >= 0.5f, b = theirs[i] >= 128;
        both += a && b;
        either += a || b;
        difference += std::abs(static_cast<double>(ours[i]) - theirs[i] / 255.0);
    }
    // Two masks without a person agree fully, and the test on `either` avoids 0 / 0.
    return {either ? static_cast<double>(both) / static_cast<double>(either) : 1.0,
            difference / static_cast<double>(ours.size())};
}

// ASSERT_ macros need a function returning void, so a failed read is recorded with EXPECT_TRUE and
// returned as an empty image, which the tests stop on.
RgbImage picture() {
    std::string error;
    auto p = readPng(testing::astronaut, &error);
    EXPECT_TRUE(p) << error;
    return p ? std::move(*p) : RgbImage{};
}

TEST(SegmentationReference, RuntimeMatchesTheSolutionAtTheModelsInputSize) {
    // A frame of exactly the model's input size passes the solution's resampling unchanged,
    // so this compares the model runs alone.
    const RgbImage photo = picture();
    ASSERT_FALSE(photo.rgb.empty());
    for (const BackgroundModelKind kind : {BackgroundModelKind::run3, BackgroundModelKind::b0}) {
        SCOPED_TRACE(core::rawValue(kind));
        auto model = ml::Interpreter::load(*BackgroundModel::bundledURL(kind), {});
        // The shape holds height at 1 and width at 2. predictAtInputSize copies by plain index, so
        // the frame must have exactly this size.
        const int h = model->inputShape(0)[1], w = model->inputShape(0)[2];
        const RgbImage frame = resized(photo, w, h);
        const std::vector<float> ours = testing::predictAtInputSize(*model, frame);
        const auto theirs = referenceMask(kind, frame);
        ASSERT_TRUE(theirs);
        const Agreement a = compare(ours, *theirs);
        // The mean difference may reach about half a byte step (0.002 × 255 = 0.51).
        EXPECT_GE(a.iou, 0.995);
        EXPECT_LT(a.meanDifference, 0.002);
    }
}

TEST(SegmentationReference, AdapterMatchesTheSolutionOnCameraFrames) {
    // Whole 512 × 288 frames through BackgroundModel, the solution given the same frame. The
    // solution keeps no hint, so ours runs a second of a still call first, until the hint has
    // settled on the model's own answer.
    const RgbImage photo = picture();
    ASSERT_FALSE(photo.rgb.empty());
    struct Case {
        const char* name;
        RgbImage frame;
    };
    // The whole square photo shrinks to 288 × 288 and leaves 224 black columns; rows 112 to 399
    // are already 512 × 288 and fill the frame.
    const Case frames[] = {
        {"photo with bars beside it", letterboxed(photo)},
        {"16:9 head and shoulders", letterboxed(testing::rows(photo, 112, 400))},
    };
    for (const BackgroundModelKind kind : {BackgroundModelKind::run3, BackgroundModelKind::b0}) {
        for (const auto& [name, frame] : frames) {
            SCOPED_TRACE(fmt::format("{}, {}", core::rawValue(kind), name));
            // A new model for each frame, so no hint is carried over from the frame before.
            BackgroundModel model(kind, *BackgroundModel::bundledURL(kind),
                                  core::ComputeUnits::cpuAndNeuralEngine);
            // The frame already has the size of the planes, so this is a 1:1 copy and the returned
            // rect is not needed.
            letterboxInto(frame, *model.input());
            for (int i = 0; i < 30; ++i) {
                model.predict();
                testing::copyMaskToHint(model);
            }
            std::vector<float> ours(static_cast<std::size_t>(BackgroundModel::width) *
                                    BackgroundModel::height);
            for (int y = 0; y < BackgroundModel::height; ++y) {
                ml::halfToFloat(model.mask()->row(y),
                                ours.data() + static_cast<std::size_t>(y) * BackgroundModel::width,
                                BackgroundModel::width);
            }
            const auto theirs = referenceMask(kind, frame);
            ASSERT_TRUE(theirs);
            const Agreement a = compare(ours, *theirs);
            // Looser limits than in the test above, where the frame needed no resampling.
            EXPECT_GE(a.iou, 0.97);
            EXPECT_LT(a.meanDifference, 0.005);
        }
    }
}

}  // namespace
}  // namespace dorediz::tools
