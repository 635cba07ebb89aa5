// A card dragged in the app moves on camera: screen-host shows the overlay screen (the frame
// surface and the interaction view) over the app's model, whose engine starts the overlay host
// and whose session composes the workspace's stored agenda card; the camera service composites
// the overlay over the synthetic camera and GStreamer receives it through PipeWire. xdotool
// drags the card inside the app's window; the page reports the move, the session takes it back
// into the cue ("Moved Agenda", undoable), and the camera shows the card at its new place until
// the move is undone.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizCore/Imaging/PngFile.h"
#include "tools/end-to-end/CameraPictureTest.h"

namespace dorediz::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using camera::testing::ChildProcess;
using camera::testing::eventually;

const fs::path bin = DOREDIZ_BIN_DIR;
constexpr int cardX = 240, cardY = 180;
constexpr Colour magenta{255, 0, 255};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

bool xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments).c_str()) == 0;
}

class DragInApp : public CameraPictureTest {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null") != 0) {
            GTEST_SKIP() << "needs an X display and xdotool";
        }
        CameraPictureTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        useAppFolders();
        env_["QT_QPA_PLATFORM"] = "xcb";
    }
    void TearDown() override {
        tap_.stop();
        if (commands_ >= 0) {
            ::close(commands_);
        }
        // The host's quit turns the engine off, which asks the overlay host to shut down.
        for (ChildProcess* child : {&app_, &camera_}) {
            if (child->running()) {
                child->stop(SIGTERM);
            }
        }
        CameraPictureTest::TearDown();
    }

    fs::path workspace() const { return folder_ / "workspace"; }
    std::string logs() const {
        return "app:\n" + slurp(folder_ / "app.log") + "\ncamera:\n" + slurp(folder_ / "camera.log") +
               "\ngst:\n" + slurp(folder_ / "gst.log");
    }
    std::string said() const { return slurp(folder_ / "app.log"); }
    void command(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(commands_, text.data(), text.size()), ssize_t(text.size()));
    }
    int cueX() const {
        const auto json = nlohmann::json::parse(slurp(workspace() / "cues" / "agenda" / "cue.json"), nullptr, false);
        return json.is_object() ? json.value("x", -1) : -1;
    }
    // The card's box shows magenta at canvas x, and the old place does not (when it is another).
    std::optional<std::chrono::milliseconds> untilCardAt(int x, std::chrono::seconds limit, int away = -1) {
        return until(
            [&](const std::vector<std::uint8_t>& frame) {
                return shows(frame, x, cardY, magenta) && (away < 0 || !shows(frame, away, cardY, magenta));
            },
            limit);
    }
    void startHost() {
        const fs::path fifo = folder_ / "commands";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Read and write: opening never waits for the other end.
        commands_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(commands_, 0);
        app_ = ChildProcess({"/bin/sh", "-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh", fifo.string(),
                             (bin / "screen-host").string(), "--screen", "overlay", "--workspace",
                             workspace().string()},
                            env_, folder_ / "app.log");
        ASSERT_TRUE(eventually([&] { return said().find("\nready\n") != std::string::npos ||
                                            said().rfind("ready\n", 0) == 0; },
                               60s))
            << logs();
    }
    Area surface() const {
        const std::string text = said();
        const auto at = text.find("surface ");
        std::istringstream in(text.substr(at == std::string::npos ? text.size() : at + 8));
        int x = 0, y = 0, w = 0, h = 0;
        in >> x >> y >> w >> h;
        return Area{x, y, w, h};
    }
    void review(const std::string& name) {
        const fs::path path = fs::path(DOREDIZ_REVIEW_DIR) / name;
        fs::create_directories(path.parent_path());
        savePicture(path);
        std::printf("Picture for review: %s\n", path.c_str());
    }
    // A picture of the app's window, and whether it shows the card's middle at canvas x.
    bool windowShowsCardAt(const std::string& name, int x, const Area& area) {
        const fs::path path = fs::path(DOREDIZ_REVIEW_DIR) / name;
        fs::create_directories(path.parent_path());
        command("screenshot " + path.string());
        if (!eventually([&] { return said().find("screenshot " + path.string()) != std::string::npos; }, 20s)) {
            return false;
        }
        std::printf("Picture for review: %s\n", path.c_str());
        const core::PixelBufferRef picture = core::readPng(path);
        if (!picture) {
            return false;
        }
        const double s = double(area.height) / 1080;
        const std::uint8_t* p = picture->row(int((cardY + 150) * s)) + std::size_t((x + 210) * s) * 4;
        return p[2] > 220 && p[1] < 40 && p[0] > 220;
    }

    ChildProcess app_;
    ChildProcess camera_;
    int commands_ = -1;
};

TEST_F(DragInApp, ACardDraggedInTheAppMovesOnCameraAndUndoPutsItBack) {
    const fs::path html = folder_ / "agenda.html";
    std::ofstream(html) << "<div class=\"card\" style=\"width:420px;height:300px;padding:0;border:none;"
                           "border-radius:0;box-shadow:none;backdrop-filter:none;background:#ff00ff\"></div>";
    ChildProcess tool({(bin / "dorediz-workspace").string(), "write-cue", workspace().string(), "agenda",
                       html.string(), "--name", "Agenda", "--x", std::to_string(cardX), "--y",
                       std::to_string(cardY), "--visible"},
                      env_, folder_ / "tool.out");
    ASSERT_EQ(tool.wait(30s), 0) << tool.output();

    startHost();
    ASSERT_TRUE(eventually([&] { return said().find("canvas 1920 1080") != std::string::npos; }, 90s))
        << "the app's surface shows no frame of the overlay\n"
        << logs();

    camera_ = ChildProcess({(bin / "dorediz-camera").string()}, env_, folder_ / "camera.log");
    ASSERT_TRUE(eventually(
        [&] { return rig_->nodes(folder_.path()).find("node.name = \"dorediz-camera\"") != std::string::npos; },
        20s))
        << logs();
    ASSERT_TRUE(tap_.start(env_, folder_ / "gst.log"));
    ASSERT_TRUE(untilCardAt(cardX, 90s)) << logs();

    // 200 points to the right on the app's surface, which shows the canvas at half its size.
    const Area area = surface();
    ASSERT_EQ(area.width, 960) << said();
    ASSERT_EQ(area.height, 540) << said();
    const double s = double(area.height) / 1080;
    const int startX = area.x + int((cardX + 210) * s);
    const int startY = area.y + int((cardY + 150) * s);
    const int moved = cardX + int(200 / s);
    ASSERT_TRUE(windowShowsCardAt("drag-in-app-surface-before.png", cardX, area)) << logs();
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(startX) + " " + std::to_string(startY)));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(xdotool("mousedown 1"));
    for (int step = 1; step <= 10; ++step) {
        std::this_thread::sleep_for(40ms);
        ASSERT_TRUE(xdotool("mousemove " + std::to_string(startX + 20 * step) + " " + std::to_string(startY)));
    }
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(xdotool("mouseup 1"));

    // The renderer stores the page's report, the session takes it into the cue.
    ASSERT_TRUE(eventually([&] { return said().find("Moved Agenda [undo]") != std::string::npos; }, 30s))
        << logs();
    EXPECT_TRUE(fs::exists(folder_ / "run" / "overlay-layout.json"));
    EXPECT_NEAR(cueX(), moved, 2);
    const auto onCamera = untilCardAt(moved, 30s, cardX);
    ASSERT_TRUE(onCamera) << logs();
    std::printf("Drop to camera picture: %lld ms\n", static_cast<long long>(onCamera->count()));
    review("drag-in-app-camera.png");
    EXPECT_TRUE(eventually([&] { return windowShowsCardAt("drag-in-app-surface.png", moved, area); }, 30s))
        << "the app's surface does not show the card at its new place";

    // At once: an undo the page reads before the files that took the drop in still brings
    // the card back, once the page's hold on its own drop runs out.
    command("undo-last");
    ASSERT_TRUE(eventually([&] { return cueX() == cardX; }, 30s)) << logs();
    const bool back = untilCardAt(cardX, 30s, moved).has_value();
    review("drag-in-app-undone.png");
    ASSERT_TRUE(back) << logs() << "\ncues.json: " << slurp(folder_ / "run" / "cues.json");

    command("quit");
    EXPECT_EQ(app_.wait(30s), 0) << logs();
}

}  // namespace
}  // namespace dorediz::endtoend
