// Stored cues appear on camera: a workspace with two cues is composed into the overlay page,
// the overlay host renders it with Chromium into the frame channel, the camera service
// composites it over the synthetic camera and sends it through PipeWire, and GStreamer's
// PipeWire source receives it. Then a cue is edited, and a card is dragged through the input
// ring back into the workspace.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayInputEvent.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "tools/end-to-end/CameraPictureTest.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using camera::testing::ChildProcess;
using camera::testing::eventually;
using camera::testing::PipeWireRig;
using core::OverlayInputEvent;

const fs::path bin = DOREDIZ_BIN_DIR;
constexpr Colour magenta{255, 0, 255};
constexpr Colour cyan{0, 255, 255};
constexpr Colour yellow{255, 255, 0};

// A plain card of one colour, so its pixels can be told apart from the camera's.
std::string card(const std::string& hex) {
    return "<div class=\"card\" style=\"width:420px;height:300px;padding:0;border:none;"
           "border-radius:0;box-shadow:none;backdrop-filter:none;background:" +
           hex + "\"></div>";
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoredCuesOnCamera : public CameraPictureTest {
  protected:
    void SetUp() override {
        CameraPictureTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        env_["DOREDIZ_CONTROL_FOLDER"] = (folder_ / "control").string();
        env_["DOREDIZ_RUNTIME_FOLDER"] = page().string();
        env_["DOREDIZ_LOG_STDERR"] = "1";
        env_["GST_DEBUG"] = "2";
        env_["DOREDIZ_SYNTHETIC_CAMERAS"] = "synthetic:pattern?size=1280x720";
        fs::create_directories(folder_ / "control");
        fs::create_directories(page());
        fs::permissions(page(), fs::perms::owner_all);
    }
    void TearDown() override {
        tap_.stop();
        for (ChildProcess* child : {&camera_, &overlay_, &follow_}) {
            if (child->running()) {
                child->stop(SIGTERM);
            }
        }
        CameraPictureTest::TearDown();
    }

    fs::path page() const { return folder_ / "run"; }
    fs::path workspace() const { return folder_ / "workspace"; }
    std::string tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{(bin / "dorediz-workspace").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child(argv, env_, folder_ / "tool.out");
        EXPECT_EQ(child.wait(30s), 0) << child.output();
        return child.output();
    }
    void writeCue(const std::string& id, const std::string& colour, int x, int y) {
        const fs::path html = folder_ / (id + ".html");
        std::ofstream(html) << card(colour);
        tool({"write-cue", workspace().string(), id, html.string(), "--name", "Card " + id, "--x",
              std::to_string(x), "--y", std::to_string(y), "--visible"});
    }
    nlohmann::json record(const std::string& id) const {
        return nlohmann::json::parse(slurp(workspace() / "cues" / id / "cue.json"));
    }

    ChildProcess follow_;
    ChildProcess overlay_;
    ChildProcess camera_;
};

TEST_F(StoredCuesOnCamera, CardsEditsAndDrags) {
    tool({"prepare", workspace().string()});
    writeCue("first", "#ff00ff", 120, 90);
    writeCue("second", "#00ffff", 1260, 660);

    // The agent side: the page script, the page, and the session's follow-up of changes.
    ChildProcess install({(bin / "overlay-install").string(), page().string()}, env_,
                         folder_ / "install.log");
    ASSERT_EQ(install.wait(30s), 0) << install.output();
    follow_ = ChildProcess(
        {(bin / "dorediz-workspace").string(), "follow", workspace().string(), page().string()},
        env_, folder_ / "follow.log");
    ASSERT_TRUE(eventually([&] { return fs::exists(page() / "cues.version"); }, 30s))
        << follow_.output();

    // The renderer joins the ring on its first drain and skips what was written before it:
    // the ring exists before the overlay host starts.
    core::OverlayInputWriter input(page() / "overlay.input");
    // The overlay host, watching this test as its app.
    overlay_ = ChildProcess(
        {(bin / "dorediz-overlay").string(), "--parent-pid=" + std::to_string(::getpid()),
         "--overlay-channel=" + (page() / "overlay.frame").string()},
        env_, folder_ / "overlay.log");
    ASSERT_TRUE(overlay_.running());

    // The renderer paints the page into the frame channel.
    core::OverlayFrameReader channel(page() / "overlay.frame");
    const auto painted = [&](int x, int y, Colour c) {
        const auto frame = channel.latest(std::chrono::system_clock::now());
        if (!frame || frame->width < 1) {
            return false;
        }
        const double s = double(frame->width) / 1920;
        const std::uint8_t* p = frame->data->data() +
                                std::size_t((y + 150) * s) * frame->bytesPerRow +
                                std::size_t((x + 210) * s) * 4;
        return p[3] == 255 && std::abs(p[2] - c.r) < 24 && std::abs(p[1] - c.g) < 24 &&
               std::abs(p[0] - c.b) < 24;
    };
    ASSERT_TRUE(
        eventually([&] { return painted(120, 90, magenta) && painted(1260, 660, cyan); }, 60s))
        << "The overlay frame shows no cards. The page script reads \"cues.json\" and "
           "\"cues.version\" beside \"overlay.html\", so the renderer must let a page of the "
           "page folder read that folder's files (Chromium's --allow-file-access-from-files; the "
           "request guard keeps it to the folder).\noverlay:\n"
        << overlay_.output();

    // The camera service and a consumer that keeps the newest frames.
    camera_ = ChildProcess({(bin / "dorediz-camera").string()}, env_, folder_ / "camera.log");
    ASSERT_TRUE(eventually(
        [&] {
            return rig_->nodes(folder_.path()).find("node.name = \"dorediz-camera\"") !=
                   std::string::npos;
        },
        20s))
        << slurp(folder_ / "camera.log");
    ASSERT_TRUE(tap_.start(env_, folder_ / "gst.log"));
    ASSERT_TRUE(eventually([&] { return tap_.frames() > 0; }, 30s))
        << "gst:\n"
        << slurp(folder_ / "gst.log") << "\ncamera:\n"
        << slurp(folder_ / "camera.log");

    // Both cards at their places.
    ASSERT_TRUE(until(
        [&](const auto& frame) {
            return shows(frame, 120, 90, magenta) && shows(frame, 1260, 660, cyan);
        },
        90s))
        << "overlay:\n"
        << overlay_.output() << "\ncamera:\n"
        << slurp(folder_ / "camera.log") << "\ngst:\n"
        << slurp(folder_ / "gst.log");
    const fs::path review = fs::path(DOREDIZ_REVIEW_DIR) / "stored-cues-on-camera.png";
    fs::create_directories(review.parent_path());
    savePicture(review);
    std::printf("Picture for review: %s\n", review.c_str());

    // An edit reaches the camera picture.
    writeCue("first", "#ffff00", 120, 90);
    const auto edit = until([&](const auto& frame) { return shows(frame, 120, 90, yellow); }, 30s);
    ASSERT_TRUE(edit) << follow_.output();
    std::printf("Edit to camera picture: %lld ms (goal 1000 ms)\n",
                static_cast<long long>(edit->count()));

    // A drag through the input ring: press on the second card, move by (-600, -300), let go.
    // The session's follow-up pauses, so each hop of the report can be seen.
    follow_.stop(SIGTERM);
    const auto stamp = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    auto event = [&](OverlayInputEvent::Kind kind, float x, float y, bool held) {
        OverlayInputEvent e;
        e.kind = kind;
        e.button = OverlayInputEvent::Button::left;
        e.modifiers =
            held ? OverlayInputEvent::Modifiers::leftButton : OverlayInputEvent::Modifiers{};
        e.clickCount = kind == OverlayInputEvent::Kind::move ? 0 : 1;
        e.x = x;
        e.y = y;
        e.timestampMs = stamp();
        input.publish(e);
        std::this_thread::sleep_for(30ms);
    };
    event(OverlayInputEvent::Kind::move, 1400, 800, false);
    event(OverlayInputEvent::Kind::down, 1400, 800, true);
    for (int step = 1; step <= 6; ++step) {
        event(OverlayInputEvent::Kind::move, 1400 - 100 * step, 800 - 50 * step, true);
    }
    event(OverlayInputEvent::Kind::up, 800, 500, false);

    // The renderer stores the page's report...
    const auto report = [&] {
        const auto text = slurp(page() / "overlay-layout.json");
        const auto json = nlohmann::json::parse(text, nullptr, false);
        return json.is_object() && json.contains("components") &&
               json["components"].value("cue-second", nlohmann::json::object()) ==
                   nlohmann::json{{"x", 660}, {"y", 360}};
    };
    ASSERT_TRUE(eventually(report, 30s)) << slurp(page() / "overlay-layout.json") << "\n"
                                         << overlay_.output();
    // ...and the agent side takes it back into the cue, leaving the empty report.
    const std::string absorbed = tool({"absorb-layout", workspace().string(), page().string()});
    EXPECT_NE(absorbed.find("Moved second"), std::string::npos) << absorbed;
    EXPECT_EQ(record("second")["x"], 660);
    EXPECT_EQ(record("second")["y"], 360);
    EXPECT_EQ(slurp(page() / "overlay-layout.json"), R"({"v":1,"components":{}})");
    EXPECT_FALSE(fs::is_empty(workspace() / "history"));
    // Composed again, the card stays where it was dropped.
    tool({"compose", workspace().string(), page().string()});
    ASSERT_TRUE(until([&](const auto& frame) { return shows(frame, 660, 360, cyan); }, 30s));
}

// The processes of this test's run: the executable `name` of the build, started with
// this test's runtime folder in its environment (crash collectors left out).
std::vector<pid_t> runProcesses(const std::string& name, const fs::path& runtime) {
    std::vector<pid_t> found;
    const std::string mark = "DOREDIZ_RUNTIME_FOLDER=" + runtime.string();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ignored;
        if (fs::read_symlink(entry.path() / "exe", ignored) != bin / name ||
            slurp(entry.path() / "cmdline").find("--collect-only") != std::string::npos) {
            continue;  // a crash collector is not the host
        }
        const std::string environment = slurp(entry.path() / "environ");
        std::size_t start = 0;
        while (start < environment.size()) {
            const auto end = environment.find('\0', start);
            if (environment.compare(start,
                                    (end == std::string::npos ? environment.size() : end) - start,
                                    mark) == 0) {
                found.push_back(static_cast<pid_t>(std::stol(id)));
                break;
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    return found;
}

// The main job, scripts/run-cues: killing the renderer, then the whole overlay host, never
// stops the camera; the overlay is started again and its cards come back.
TEST_F(StoredCuesOnCamera, TheMainJobKeepsTheCameraWhenItsOverlayDies) {
    tool({"prepare", workspace().string()});
    writeCue("first", "#ff00ff", 120, 90);
    ChildProcess job({fs::path(DOREDIZ_SOURCE_DIR) / "scripts" / "run-cues", "--workspace",
                      workspace().string(), "--build", bin.parent_path().string()},
                     env_, folder_ / "job.log");
    ASSERT_TRUE(eventually(
        [&] {
            return rig_->nodes(folder_.path()).find("node.name = \"dorediz-camera\"") !=
                   std::string::npos;
        },
        30s))
        << slurp(folder_ / "job.log");
    ASSERT_TRUE(tap_.start(env_, folder_ / "gst.log"));
    const auto cardShown = [&] {
        return until([&](const auto& frame) { return shows(frame, 120, 90, magenta); }, 90s);
    };
    ASSERT_TRUE(cardShown()) << slurp(folder_ / "job.log");
    const auto cameras = runProcesses("dorediz-camera", page());
    ASSERT_EQ(cameras.size(), 1u);
    const auto streaming = [&] {
        const std::size_t before = tap_.frames();
        return eventually([&] { return tap_.frames() > before + 10; }, 10s);
    };

    struct Kill {
        const char* what;
        const char* program;
    };
    for (const Kill kill : {Kill{"the renderer", "dorediz-overlay-renderer"},
                            Kill{"the overlay host", "dorediz-overlay"}}) {
        SCOPED_TRACE(kill.what);
        const auto renderersBefore = runProcesses("dorediz-overlay-renderer", page());
        const auto victims = runProcesses(kill.program, page());
        ASSERT_EQ(victims.size(), 1u) << slurp(folder_ / "job.log");
        ASSERT_EQ(::kill(victims[0], SIGKILL), 0);
        EXPECT_TRUE(streaming()) << "the camera stopped with " << kill.what;
        EXPECT_EQ(runProcesses("dorediz-camera", page()), cameras);
        ASSERT_TRUE(eventually(
            [&] {
                const auto now = runProcesses(kill.program, page());
                return now.size() == 1 && now[0] != victims[0];
            },
            30s))
            << kill.what << " was not started again\n"
            << slurp(folder_ / "job.log");
        // The card on camera comes from a renderer started after the kill.
        core::OverlayFrameReader channel(page() / "overlay.frame");
        ASSERT_TRUE(eventually(
            [&] {
                const auto frame = channel.latest(std::chrono::system_clock::now());
                return frame &&
                       std::find(renderersBefore.begin(), renderersBefore.end(),
                                 static_cast<pid_t>(frame->writerPid)) == renderersBefore.end();
            },
            60s))
            << slurp(folder_ / "job.log");
        EXPECT_TRUE(cardShown()) << slurp(folder_ / "job.log");
    }
    EXPECT_EQ(job.stop(SIGTERM), 143);
    EXPECT_TRUE(eventually([&] { return runProcesses("dorediz-camera", page()).empty(); }, 15s));
}

}  // namespace
}  // namespace dorediz::endtoend
