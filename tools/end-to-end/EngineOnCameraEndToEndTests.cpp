// Cues on camera with the app in charge: app-model-host runs the app's launch sequence, so its
// overlay engine starts dorediz-overlay itself and its agent session composes the workspace
// into the overlay page; the camera service composites the overlay over the synthetic camera
// and GStreamer receives it through PipeWire. A card written by another process reaches the
// picture; a killed overlay host is relaunched by the engine after its back-off and the card
// comes back; quitting the app leaves no overlay process behind.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "overlay-host/System/ProcessTable.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/end-to-end/FrameTap.h"

namespace dorediz::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using camera::testing::ChildProcess;
using camera::testing::eventually;
using camera::testing::PipeWireRig;

const fs::path bin = DOREDIZ_BIN_DIR;
constexpr int width = 640;
constexpr int height = 360;
constexpr int cardX = 120, cardY = 90, cardW = 420, cardH = 300;

struct Colour {
    int r, g, b;
};
constexpr Colour magenta{255, 0, 255};
constexpr Colour yellow{255, 255, 0};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overlay programs of this build whose environment names this test's runtime folder.
std::vector<pid_t> overlayProcesses(const std::string& program, const fs::path& runtime) {
    std::vector<pid_t> found;
    for (const pid_t pid : overlay::ListProcessIds()) {
        const auto entry = overlay::ReadProcessEntry(pid);
        if (overlay::ExecutablePath(pid) == (bin / program).string() && entry && entry->state != 'Z' &&
            overlay::ProcessEnvironmentValue(pid, "DOREDIZ_RUNTIME_FOLDER") == runtime.string()) {
            found.push_back(pid);
        }
    }
    return found;
}

class EngineOnCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PipeWireRig::available() || std::system("command -v gst-launch-1.0 >/dev/null") != 0) {
            GTEST_SKIP() << "pipewire, wireplumber, pw-cli or gst-launch-1.0 is not installed";
        }
        rig_.emplace(folder_.path() / "pw");
        ASSERT_TRUE(rig_->start());
        env_ = rig_->env();
        for (const char* name : {"home", "control", "run", "xdg-run", "config", "data", "cache"}) {
            fs::create_directories(folder_ / name);
            fs::permissions(folder_ / name, fs::perms::owner_all);
        }
        env_["HOME"] = (folder_ / "home").string();
        env_["XDG_CONFIG_HOME"] = (folder_ / "config").string();
        env_["XDG_DATA_HOME"] = (folder_ / "data").string();
        env_["XDG_CACHE_HOME"] = (folder_ / "cache").string();
        env_["XDG_RUNTIME_DIR"] = (folder_ / "xdg-run").string();
        env_["DOREDIZ_CONTROL_FOLDER"] = (folder_ / "control").string();
        env_["DOREDIZ_RUNTIME_FOLDER"] = page().string();
        env_["DOREDIZ_WORKSPACE"] = workspace().string();
        env_["DOREDIZ_LOG_STDERR"] = "1";
        env_["DOREDIZ_SYNTHETIC_CAMERAS"] = "synthetic:pattern?size=1280x720";
        env_["GST_DEBUG"] = "2";
    }
    void TearDown() override {
        tap_.stop();
        for (ChildProcess* child : {&camera_, &app_}) {
            if (child->running()) {
                child->stop(SIGTERM);
            }
        }
        for (const char* program : {"dorediz-overlay", "dorediz-overlay-renderer"}) {
            for (const pid_t pid : overlayProcesses(program, page())) {
                ::kill(pid, SIGKILL);
            }
        }
        if (rig_) {
            rig_->stop();
        }
    }

    fs::path page() const { return folder_ / "run"; }
    fs::path workspace() const { return folder_ / "workspace"; }
    std::string logs() const {
        return "app:\n" + slurp(folder_ / "app.log") + "\ncamera:\n" + slurp(folder_ / "camera.log") +
               "\ngst:\n" + slurp(folder_ / "gst.log");
    }

    void writeCue(const std::string& colour) {
        const fs::path html = folder_ / "agenda.html";
        std::ofstream(html) << "<div class=\"card\" style=\"width:420px;height:300px;padding:0;"
                               "border:none;border-radius:0;box-shadow:none;backdrop-filter:none;"
                               "background:"
                            << colour << "\"></div>";
        ChildProcess tool({(bin / "dorediz-workspace").string(), "write-cue", workspace().string(),
                           "agenda", html.string(), "--name", "Agenda", "--x", std::to_string(cardX),
                           "--y", std::to_string(cardY), "--visible"},
                          env_, folder_ / "tool.out");
        ASSERT_EQ(tool.wait(30s), 0) << tool.output();
    }

    static bool near(const std::vector<std::uint8_t>& frame, int x, int y, Colour c) {
        const std::uint8_t* p = frame.data() + (std::size_t(y) * width + x) * 4;
        return std::abs(p[2] - c.r) < 24 && std::abs(p[1] - c.g) < 24 && std::abs(p[0] - c.b) < 24;
    }
    // The card's box in the received frame shows the colour, and the camera around it does not.
    static bool cardShows(const std::vector<std::uint8_t>& frame, Colour c) {
        const double s = double(width) / 1920;
        for (const auto& [fx, fy] : {std::pair{0.5, 0.5}, {0.2, 0.2}, {0.8, 0.8}, {0.2, 0.8}}) {
            if (!near(frame, int((cardX + cardW * fx) * s), int((cardY + cardH * fy) * s), c)) {
                return false;
            }
        }
        return !near(frame, int((cardX + cardW + 60) * s), int((cardY + cardH + 60) * s), c);
    }
    std::optional<std::chrono::milliseconds> untilCard(Colour c, std::chrono::seconds limit) {
        const auto start = std::chrono::steady_clock::now();
        if (!eventually(
                [&] {
                    const auto frame = tap_.latest();
                    return frame && cardShows(*frame, c);
                },
                limit)) {
            return std::nullopt;
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    }
    void savePicture(const std::string& name) {
        const auto frame = tap_.latest();
        ASSERT_TRUE(frame);
        auto buffer = core::PixelBuffer::create(width, height);
        for (int y = 0; y < height; ++y) {
            std::memcpy(buffer->row(y), frame->data() + std::size_t(y) * width * 4, width * 4);
            for (int x = 0; x < width; ++x) {
                buffer->row(y)[x * 4 + 3] = 255;
            }
        }
        const fs::path review = fs::path(DOREDIZ_REVIEW_DIR) / name;
        fs::create_directories(review.parent_path());
        ASSERT_TRUE(core::writePng(review, *buffer));
        std::printf("Picture for review: %s\n", review.c_str());
    }

    platform::testing::TestFolder folder_;
    std::optional<PipeWireRig> rig_;
    std::map<std::string, std::string> env_;
    ChildProcess app_;
    ChildProcess camera_;
    FrameTap tap_{width, height};
};

TEST_F(EngineOnCamera, TheAppsEngineKeepsTheCardOnCameraThroughEditsAndAKilledHost) {
    writeCue("#ff00ff");
    app_ = ChildProcess({(bin / "app-model-host").string(), "--launch", "--gapplication-service"}, env_,
                        folder_ / "app.log");
    // The engine starts the host itself, from beside the app.
    ASSERT_TRUE(eventually([&] { return overlayProcesses("dorediz-overlay", page()).size() == 1; }, 30s))
        << logs();
    core::OverlayFrameReader channel(page() / "overlay.frame");
    ASSERT_TRUE(eventually(
        [&] {
            const auto frame = channel.latest(std::chrono::system_clock::now());
            return frame && frame->width > 0;
        },
        60s))
        << logs();

    camera_ = ChildProcess({(bin / "dorediz-camera").string()}, env_, folder_ / "camera.log");
    ASSERT_TRUE(eventually(
        [&] {
            return rig_->nodes(folder_.path()).find("node.name = \"dorediz-camera\"") != std::string::npos;
        },
        20s))
        << logs();
    ASSERT_TRUE(tap_.start(env_, folder_ / "gst.log"));
    ASSERT_TRUE(untilCard(magenta, 90s)) << logs();
    savePicture("engine-card.png");

    // Another process changes the card: the session's watcher recomposes the page.
    writeCue("#ffff00");
    const auto edit = untilCard(yellow, 30s);
    ASSERT_TRUE(edit) << logs();
    std::printf("Edit from another process to camera picture: %lld ms (goal 1000 ms)\n",
                static_cast<long long>(edit->count()));
    savePicture("engine-edit.png");

    // A killed host: the engine notes the death and starts another after its 5 s back-off.
    const auto renderersBefore = overlayProcesses("dorediz-overlay-renderer", page());
    const auto hosts = overlayProcesses("dorediz-overlay", page());
    ASSERT_EQ(hosts.size(), 1u);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(hosts[0], SIGKILL), 0);
    ASSERT_TRUE(eventually(
        [&] {
            const auto now = overlayProcesses("dorediz-overlay", page());
            return now.size() == 1 && now[0] != hosts[0];
        },
        30s))
        << logs();
    const auto relaunchedAfter = std::chrono::steady_clock::now() - killed;
    EXPECT_GE(relaunchedAfter, 4500ms) << "the relaunch waits for the back-off";
    std::printf("Host killed to its relaunch: %lld ms (back-off 5000 ms)\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(relaunchedAfter).count()));
    // The card on camera comes from a renderer of the new host.
    ASSERT_TRUE(eventually(
        [&] {
            const auto frame = channel.latest(std::chrono::system_clock::now());
            return frame && std::find(renderersBefore.begin(), renderersBefore.end(),
                                      static_cast<pid_t>(frame->writerPid)) == renderersBefore.end();
        },
        60s))
        << logs();
    ASSERT_TRUE(untilCard(yellow, 60s)) << logs();
    savePicture("engine-relaunched.png");
    const std::string said = slurp(folder_ / "app.log");
    EXPECT_NE(said.find("OverlayEngine: overlay_host_exited"), std::string::npos) << said;
    EXPECT_NE(said.find("OverlayEngine: overlay_host_first_frame"), std::string::npos) << said;

    // Quitting the app: the host is asked to shut down and nothing of the overlay stays.
    ASSERT_TRUE(app_.stop(SIGTERM)) << logs();
    EXPECT_TRUE(eventually(
        [&] {
            return overlayProcesses("dorediz-overlay", page()).empty() &&
                   overlayProcesses("dorediz-overlay-renderer", page()).empty();
        },
        30s))
        << logs();
}

}  // namespace
}  // namespace dorediz::endtoend
