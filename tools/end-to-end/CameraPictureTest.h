#pragma once

// What the end-to-end tests of the camera picture share: PipeWire with wireplumber in a
// private folder, the camera consumer, and checks of the received 640 × 360 frames.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/end-to-end/FrameTap.h"

namespace dorediz::endtoend {

inline constexpr int width = 640;
inline constexpr int height = 360;

struct Colour {
    int r, g, b;
};

class CameraPictureTest : public ::testing::Test {
  protected:
    // Skips the test when PipeWire, wireplumber or GStreamer is missing.
    void SetUp() override {
        if (!camera::testing::PipeWireRig::available() ||
            std::system("command -v gst-launch-1.0 >/dev/null") != 0) {
            GTEST_SKIP() << "pipewire, wireplumber, pw-cli or gst-launch-1.0 is not installed";
        }
        rig_.emplace(folder_.path() / "pw");
        ASSERT_TRUE(rig_->start());
        env_ = rig_->env();
    }
    // After the test's own programs have stopped.
    void TearDown() override {
        tap_.stop();
        if (rig_) {
            rig_->stop();
        }
    }

    // For programs that run the app's model: a home, XDG folders, control folder and runtime
    // folder ("run") of their own in the test folder, logs on standard error, the synthetic
    // camera.
    void useAppFolders() {
        for (const char* name : {"home", "control", "run", "xdg-run", "config", "data", "cache"}) {
            std::filesystem::create_directories(folder_ / name);
            std::filesystem::permissions(folder_ / name, std::filesystem::perms::owner_all);
        }
        env_["HOME"] = (folder_ / "home").string();
        env_["XDG_CONFIG_HOME"] = (folder_ / "config").string();
        env_["XDG_DATA_HOME"] = (folder_ / "data").string();
        env_["XDG_CACHE_HOME"] = (folder_ / "cache").string();
        env_["XDG_RUNTIME_DIR"] = (folder_ / "xdg-run").string();
        env_["DOREDIZ_CONTROL_FOLDER"] = (folder_ / "control").string();
        env_["DOREDIZ_RUNTIME_FOLDER"] = (folder_ / "run").string();
        env_["DOREDIZ_LOG_STDERR"] = "1";
        env_["DOREDIZ_SYNTHETIC_CAMERAS"] = "synthetic:pattern?size=1280x720";
        env_["GST_DEBUG"] = "2";
    }

    std::optional<std::vector<std::uint8_t>> latestFrame() const { return tap_.latest(); }
    static bool near(const std::vector<std::uint8_t>& frame, int x, int y, Colour c) {
        const std::uint8_t* p = frame.data() + (std::size_t(y) * width + x) * 4;
        return std::abs(p[2] - c.r) < 24 && std::abs(p[1] - c.g) < 24 && std::abs(p[0] - c.b) < 24;
    }
    // Whether the canvas box (x, y, 420, 300) shows the colour in the received frame.
    static bool shows(const std::vector<std::uint8_t>& frame, int x, int y, Colour c) {
        const double s = double(width) / 1920;
        for (const auto& [fx, fy] : {std::pair{0.5, 0.5}, {0.2, 0.2}, {0.8, 0.8}, {0.2, 0.8}}) {
            if (!near(frame, int((x + 420 * fx) * s), int((y + 300 * fy) * s), c)) {
                return false;
            }
        }
        return true;
    }
    // Waits until a received frame passes `check`; the time it took, or none.
    template <typename Check>
    std::optional<std::chrono::milliseconds> until(Check check, std::chrono::seconds limit) {
        const auto start = std::chrono::steady_clock::now();
        if (!camera::testing::eventually(
                [&] {
                    const auto frame = latestFrame();
                    return frame && check(*frame);
                },
                limit)) {
            return std::nullopt;
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
    void savePicture(const std::filesystem::path& to) {
        const auto frame = latestFrame();
        ASSERT_TRUE(frame);
        auto buffer = core::PixelBuffer::create(width, height);
        for (int y = 0; y < height; ++y) {
            std::memcpy(buffer->row(y), frame->data() + std::size_t(y) * width * 4, width * 4);
            for (int x = 0; x < width; ++x) {
                buffer->row(y)[x * 4 + 3] = 255;
            }
        }
        ASSERT_TRUE(core::writePng(to, *buffer));
    }

    platform::testing::TestFolder folder_;
    std::optional<camera::testing::PipeWireRig> rig_;
    std::map<std::string, std::string> env_;
    FrameTap tap_{width, height};
};

}  // namespace dorediz::endtoend
