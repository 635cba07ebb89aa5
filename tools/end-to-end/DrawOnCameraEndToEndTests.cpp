// Drawing on the camera picture, the whole road: a composed workspace rendered by the overlay
// host into the frame channel; an app model with the drawing model and the X11 hot keys on an
// Xvfb display; Ctrl+Alt+D pressed with xdotool turns drawing on; the draw toolbar, in a window
// of its own, is clicked with xdotool; strokes are published on the input ring as the stage
// publishes them, and the overlay frame shows them, then loses them to undo and clear.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayInputEvent.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "dorediz/Drawing/Views/DrawToolbar.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Drawing/OverlayInputBridge.h"
#include "dorediz/Surfaces/X11HotKeys.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using camera::testing::ChildProcess;
using core::OverlayInputEvent;
using Tool = model::Drawing::Tool;

const fs::path bin = DOREDIZ_BIN_DIR;

// Waits with the main thread's events running (hot keys and clicks come through them).
template <typename Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds limit = 30s) {
    return platform::testing::eventually(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return condition();
        },
        limit, 20ms);
}

struct SeenEvents final : model::Telemetry {
    std::vector<std::string> sent;
    bool started() const override { return true; }
    void send(const std::string& name, const model::Properties& properties) override {
        sent.push_back(name + " " + properties.dump());
    }
    bool isOrphanHelperCrash(const model::Properties&) const override { return false; }
    void captureHostCrash(const model::Properties&) override {}
};

struct Authorised final : model::CameraSource {
    std::vector<model::CameraInfo> cameras() override { return {}; }
};

model::DrawingKey pressed(int qtKey) {
    model::DrawingKey key;
    key.key = qtKey;
    return key;
}

void xdotool(const QStringList& arguments) {
    QProcess::execute("xdotool", arguments);
}

void click(QWidget* button) {
    const QPoint at = button->mapToGlobal(button->rect().center());
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    xdotool({"click", "1"});
}

class DrawOnCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb" || QStandardPaths::findExecutable("xdotool").isEmpty()) {
            GTEST_SKIP() << "needs an X display and xdotool";
        }
        // The programs and this one (the app's one input writer) share this run's folders.
        env_ = {{"DOREDIZ_CONTROL_FOLDER", (folder_ / "control").string()},
                {"DOREDIZ_RUNTIME_FOLDER", page().string()},
                {"DOREDIZ_LOG_STDERR", "1"}};
        for (const fs::path& made : {folder_ / "control", page()}) {
            fs::create_directories(made);
            fs::permissions(made, fs::perms::owner_all);
        }
        ::setenv("DOREDIZ_RUNTIME_FOLDER", page().c_str(), 1);
    }
    void TearDown() override {
        toolbarWindow_.reset();
        model_.reset();
        for (ChildProcess* child : {&overlay_, &follow_}) {
            if (child->running()) {
                child->stop(SIGTERM);
            }
        }
    }

    fs::path page() const { return folder_ / "run"; }
    fs::path workspace() const { return folder_ / "workspace"; }

    void tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{(bin / "dorediz-workspace").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child(argv, env_, folder_ / "tool.out");
        EXPECT_EQ(child.wait(30s), 0) << child.output();
    }

    model::AppModel& makeModel() {
        defaults_ = std::make_unique<platform::Defaults>(std::string(model::AppModel::bundleID), folder_ / "defaults");
        model::AppModel::Environment env;
        env.defaults = defaults_.get();
        env.controlFolder = folder_ / "control";
        env.tempFolder = folder_ / "temp";
        env.accountEnvironment.secrets = &secrets_;
        env.accountEnvironment.defaults = defaults_.get();
        env.cameraSource = &cameras_;
        env.signInOrigin = "http://127.0.0.1:9/";
        env.activityParts.cameraAuthorization = [] {
            return core::CameraAccessResponder::Authorization::authorized;
        };
        env.services.hotKeys = std::make_unique<surfaces::X11HotKeys>();
        auto telemetry = std::make_unique<SeenEvents>();
        telemetry_ = telemetry.get();
        env.services.telemetry = std::move(telemetry);
        model_ = std::make_unique<model::AppModel>(std::move(env));
        return *model_;
    }

    // The frame's pixel at canvas point (x, y), BGRA premultiplied.
    std::optional<std::array<std::uint8_t, 4>> pixel(int x, int y) {
        const auto frame = channel_.latest(std::chrono::system_clock::now());
        if (!frame || frame->width < 1) {
            return std::nullopt;
        }
        latest_ = frame;
        const double s = double(frame->width) / 1920;
        const std::uint8_t* p = frame->data->data() + std::size_t(y * s) * frame->bytesPerRow + std::size_t(x * s) * 4;
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    }
    // The red of the swatch 0xFF3B30, opaque.
    bool red(int x, int y) {
        const auto p = pixel(x, y);
        return p && (*p)[3] == 255 && (*p)[2] > 235 && std::abs((*p)[1] - 0x3B) < 30 && std::abs((*p)[0] - 0x30) < 30;
    }
    bool clear(int x, int y) {
        const auto p = pixel(x, y);
        return p && (*p)[3] == 0;
    }

    // A stroke from canvas point a to b as the stage's interaction view publishes it: the
    // drawing model hears of the press first, then the press, moves and release go out.
    void stroke(QPointF a, QPointF b) {
        model_->drawing().willPress();
        const double s = latest_ ? double(latest_->width) / 1920 : 1;
        core::OverlayInputWriter* ring = model::OverlayInputBridge::writer();
        ASSERT_NE(ring, nullptr);
        OverlayInputEvent event;
        event.button = OverlayInputEvent::Button::left;
        event.clickCount = 1;
        const auto send = [&](OverlayInputEvent::Kind kind, QPointF at) {
            event.kind = kind;
            event.x = float(at.x() * s);
            event.y = float(at.y() * s);
            event.modifiers = kind == OverlayInputEvent::Kind::up ? OverlayInputEvent::Modifiers{}
                                                                  : OverlayInputEvent::Modifiers::leftButton;
            event.timestampMs = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
            ring->publish(event);
        };
        send(OverlayInputEvent::Kind::down, a);
        for (int step = 1; step <= 8; ++step) {
            send(OverlayInputEvent::Kind::move, a + (b - a) * (step / 8.0));
        }
        send(OverlayInputEvent::Kind::up, b);
    }

    void savePicture(const fs::path& to) {
        ASSERT_TRUE(latest_);
        auto buffer = core::PixelBuffer::create(int(latest_->width), int(latest_->height));
        ASSERT_TRUE(buffer);
        for (int y = 0; y < latest_->height; ++y) {
            std::memcpy(buffer->row(y), latest_->data->data() + std::size_t(y) * latest_->bytesPerRow,
                        std::size_t(latest_->width) * 4);
            for (int x = 0; x < latest_->width; ++x) {
                buffer->row(y)[x * 4 + 3] = 255;  // ink over black, for a person to look at
            }
        }
        fs::create_directories(to.parent_path());
        ASSERT_TRUE(core::writePng(to, *buffer));
        std::printf("Picture for review: %s\n", to.c_str());
    }

    platform::testing::TestFolder folder_;
    std::map<std::string, std::string> env_;
    ChildProcess follow_;
    ChildProcess overlay_;
    core::OverlayFrameReader channel_{folder_.path() / "run" / "overlay.frame"};
    std::optional<core::OverlayFrame> latest_;
    std::unique_ptr<platform::Defaults> defaults_;
    platform::InMemorySecretStore secrets_;
    Authorised cameras_;
    SeenEvents* telemetry_ = nullptr;
    std::unique_ptr<model::AppModel> model_;
    std::unique_ptr<QWidget> toolbarWindow_;
    drawing::DrawToolbar* toolbar_ = nullptr;
};

TEST_F(DrawOnCamera, TheHotKeyTheToolbarAndTheStageDrawOnTheOverlayFrame) {
    // A workspace with one card, composed into the page and rendered by the overlay host.
    tool({"prepare", workspace().string()});
    const fs::path html = folder_ / "card.html";
    std::ofstream(html) << "<div class=\"card\" style=\"width:300px;height:200px;padding:0;border:none;"
                           "border-radius:0;box-shadow:none;backdrop-filter:none;background:#00ffff\"></div>";
    tool({"write-cue", workspace().string(), "card", html.string(), "--name", "Card", "--x", "1500", "--y", "80",
          "--visible"});
    ChildProcess install({(bin / "overlay-install").string(), page().string()}, env_, folder_ / "install.log");
    ASSERT_EQ(install.wait(30s), 0) << install.output();
    follow_ = ChildProcess({(bin / "dorediz-workspace").string(), "follow", workspace().string(), page().string()},
                           env_, folder_ / "follow.log");
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(page() / "cues.version"); })) << follow_.output();

    // The model and its input writer come first: the renderer joins the ring it finds.
    model::AppModel& app = makeModel();
    model::Drawing& drawing = app.drawing();
    ASSERT_NE(model::OverlayInputBridge::writer(), nullptr);
    overlay_ = ChildProcess({(bin / "dorediz-overlay").string(), "--parent-pid=" + std::to_string(::getpid()),
                             "--overlay-channel=" + (page() / "overlay.frame").string()},
                            env_, folder_ / "overlay.log");
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto p = pixel(1650, 180);
            return p && (*p)[3] == 255 && (*p)[1] > 230 && (*p)[0] > 230;
        },
        60s))
        << "no card in the overlay frame\n" << overlay_.output();

    // The studio shows the toolbar while drawing mode is on.
    auto shown = drawing.active.subscribe([&](const bool& on) {
        if (on && !toolbarWindow_) {
            toolbarWindow_ = std::make_unique<QWidget>();
            toolbarWindow_->setWindowTitle("Draw toolbar");
            auto* layout = new QVBoxLayout(toolbarWindow_.get());
            toolbar_ = new drawing::DrawToolbar(drawing, toolbarWindow_.get());
            layout->addWidget(toolbar_);
            toolbarWindow_->move(100, 100);
            toolbarWindow_->show();
        } else if (!on) {
            toolbar_ = nullptr;
            toolbarWindow_.reset();
        }
    });

    app.registerHotKeys();
    xdotool({"key", "ctrl+alt+d"});
    ASSERT_TRUE(pumpUntil([&] { return drawing.isActive(); })) << "Ctrl+Alt+D turns drawing on";
    EXPECT_TRUE(app.config().overlayEnabled) << "cues are on camera";
    ASSERT_TRUE(pumpUntil([&] { return toolbarWindow_ && toolbarWindow_->isVisible() && toolbar_->isVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return toolbarWindow_->windowHandle() && toolbarWindow_->windowHandle()->isExposed(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);

    click(toolbar_->toolButton(Tool::arrow));
    ASSERT_TRUE(pumpUntil([&] { return drawing.tool() == Tool::arrow; })) << "the toolbar picked the arrow";
    click(toolbar_->colourSwatches()[2]);
    ASSERT_TRUE(pumpUntil([&] { return drawing.ink() == model::Drawing::Ink::rgb(0xFF3B30); }))
        << "the toolbar picked the red";

    // An arrow from (300, 500) to (900, 500); its middle is red on the frame.
    stroke({300, 500}, {900, 500});
    ASSERT_TRUE(pumpUntil([&] { return red(600, 500); })) << "no red stroke in the overlay frame\n"
                                                          << overlay_.output();
    EXPECT_TRUE(clear(600, 700)) << "the ink stays on its stroke";
    savePicture(fs::path(DOREDIZ_REVIEW_DIR) / "drawing-on-camera.png");
    EXPECT_EQ(drawing.strokeCount(), 1);

    // Backspace takes it back.
    EXPECT_TRUE(drawing.handle(pressed(Qt::Key_Backspace)));
    ASSERT_TRUE(pumpUntil([&] { return clear(600, 500); })) << "undo left the stroke";
    EXPECT_EQ(drawing.strokeCount(), 0);

    // A second stroke, and the toolbar's Clear.
    stroke({300, 800}, {900, 800});
    ASSERT_TRUE(pumpUntil([&] { return red(600, 800); }));
    ASSERT_TRUE(pumpUntil([&] { return toolbar_->clearButton()->isEnabled(); }));
    click(toolbar_->clearButton());
    ASSERT_TRUE(pumpUntil([&] { return drawing.strokeCount() == 0; })) << "the toolbar's clear";
    ASSERT_TRUE(pumpUntil([&] { return clear(600, 800); })) << "clear left the stroke";
    EXPECT_TRUE(drawing.isActive());

    EXPECT_TRUE(drawing.handle(pressed(Qt::Key_Escape)));
    EXPECT_FALSE(drawing.isActive());
    EXPECT_EQ(toolbarWindow_, nullptr);
    std::vector<std::string> used;
    for (const std::string& line : telemetry_->sent) {
        if (line.starts_with("drawing_used ")) {
            used.push_back(line);
        }
    }
    ASSERT_EQ(used.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(used[0].substr(std::strlen("drawing_used ")));
    EXPECT_EQ(report["strokes"], 2);
    EXPECT_EQ(report["tools"], nlohmann::json::array({"arrow"}));
}

}  // namespace
}  // namespace dorediz::endtoend

