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
#include "overlay-host/System/ProcessTable.h"
#include "tools/end-to-end/CameraPictureTest.h"

namespace dorediz::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using camera::testing::ChildProcess;
using camera::testing::eventually;

const fs::path bin = DOREDIZ_BIN_DIR;
constexpr int cardX = 120, cardY = 90, cardW = 420, cardH = 300;
constexpr Colour magenta{255, 0, 255};
constexpr Colour yellow{255, 255, 0};
// The edit's goal is 1 s; this much still holds with the whole suite running beside it.
constexpr auto editLimit = 3000ms;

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

class EngineOnCamera : public CameraPictureTest {
  protected:
    void SetUp() override {
        CameraPictureTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        useAppFolders();
        env_["DOREDIZ_WORKSPACE"] = workspace().string();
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
        CameraPictureTest::TearDown();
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

    // The card's box shows the colour, and the camera beside it does not.
    std::optional<std::chrono::milliseconds> untilCard(Colour c, std::chrono::seconds limit) {
        const double s = double(width) / 1920;
        return until(
            [&](const std::vector<std::uint8_t>& frame) {
                return shows(frame, cardX, cardY, c) &&
                       !near(frame, int((cardX + cardW + 60) * s), int((cardY + cardH + 60) * s), c);
            },
            limit);
    }
    void saveReview(const std::string& name) {
        const fs::path review = fs::path(DOREDIZ_REVIEW_DIR) / name;
        fs::create_directories(review.parent_path());
        savePicture(review);
        std::printf("Picture for review: %s\n", review.c_str());
    }

    ChildProcess app_;
    ChildProcess camera_;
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
    saveReview("engine-card.png");

    // Another process changes the card: the session's watcher recomposes the page.
    writeCue("#ffff00");
    const auto edit = untilCard(yellow, 30s);
    ASSERT_TRUE(edit) << logs();
    std::printf("Edit from another process to camera picture: %lld ms (goal 1000 ms)\n",
                static_cast<long long>(edit->count()));
    // A loaded machine misses the goal by a little; a watcher or composer gone slow, by far.
    EXPECT_LE(*edit, editLimit) << logs();
    saveReview("engine-edit.png");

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
    saveReview("engine-relaunched.png");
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
