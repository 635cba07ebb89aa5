// The background chosen the way a person does it, on the real settings page in a window of a
// private Xvfb display with openbox: xdotool clicks "Camera", then "Picture", types the
// astronaut picture's path into Qt's own dialog, then clicks "Blur" and drags the strength
// from 0.2 to 0.9. The settings document the model writes is read by the real camera service
// on a synthetic camera with a private PipeWire, and its frames are compared: the picture in
// place of the wall, then softer edges with the stronger blur. Frames go to
// review/background-app-*.png.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <fstream>
#include <thread>

#include "dorediz/Camera/tests/oncamera/CameraServiceRig.h"
#include "dorediz/Settings/BackgroundModePicker.h"
#include "dorediz/Settings/BackgroundPicker.h"
#include "dorediz/Settings/CameraPane.h"
#include "dorediz/Settings/SegmentedPicker.h"
#include "dorediz/Settings/SettingsView.h"
#include "dorediz/Settings/tests/CameraTesting.h"

namespace dorediz::settings::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using camera::testing::CameraServiceRig;
using camera::testing::edgeEnergy;
using camera::testing::Mean;

const fs::path astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// Runs xdotool with `arguments` to its end.
void xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start("xdotool", arguments);
    ASSERT_TRUE(tool.waitForFinished(20000)) << "xdotool " << arguments.join(' ').toStdString();
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

QStringList at(QPoint p) {
    return {QString::number(p.x()), QString::number(p.y())};
}

QPoint centre(const QWidget& widget) {
    return widget.mapToGlobal(widget.rect().center());
}

// Where the slider's handle stands for `value` (0…1), on screen.
QPoint handleAt(const QSlider& slider, double value) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = option.sliderValue = slider.value();
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    const int span = slider.width() - handle.width();
    const int x = handle.width() / 2 +
                  QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(),
                                                  static_cast<int>(std::lround(value * slider.maximum())), span);
    return slider.mapToGlobal(QPoint(x, slider.height() / 2));
}

// Types a path into Qt's file dialog as a person does, once the dialog is there to take it.
// The dialog runs an event loop of its own until it closes, so this runs on a timer of the main
// thread: xdotool types once the dialog's name field has the keyboard (again if keys were lost),
// and presses Return once the field holds the path. A dialog still open after `limit` is
// closed, so the step fails at once and says what it waited for.
class DialogTypist : public QObject {
  public:
    DialogTypist(QString path, std::chrono::milliseconds limit) : path_(std::move(path)), limit_(limit) {
        connect(&timer_, &QTimer::timeout, this, [this] { step(); });
        timer_.start(50);
        since_.start();
    }
    ~DialogTypist() override {
        if (xdotool_.state() != QProcess::NotRunning) {
            xdotool_.kill();
            xdotool_.waitForFinished(5000);
        }
    }
    // What it was waiting for when it stopped, and for how long; empty once the dialog closed.
    std::string miss() const { return closed_ ? std::string() : waitingFor_ + " (" + std::to_string(since_.elapsed()) + " ms)"; }

  private:
    enum class Phase { dialog, typing, accepting };

    void run(const QStringList& arguments) {
        xdotool_.start("xdotool", arguments);
        typedAt_.start();
    }
    void step() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        const bool idle = xdotool_.state() == QProcess::NotRunning;
        if (phase_ == Phase::dialog) {
            waitingFor_ = dialog ? "the dialog's name field to have the keyboard" : "the picture dialog to open";
            if (name && dialog->isActiveWindow() && name->hasFocus()) {
                run({"type", "--delay", "10", path_});
                phase_ = Phase::typing;
            }
        } else if (phase_ == Phase::typing && name) {
            waitingFor_ = "the name field to hold the typed path; it holds \"" + name->text().toStdString() + "\"";
            if (idle && name->text() == path_) {
                run({"key", "Return"});
                phase_ = Phase::accepting;
            } else if (idle && typedAt_.elapsed() > 3000) {
                run({"key", "ctrl+a", "type", "--delay", "10", path_});
            }
        } else if (phase_ == Phase::accepting) {
            waitingFor_ = "the dialog to take the path on Return";
            if (!dialog) {
                closed_ = true;
                timer_.stop();
                return;
            }
        }
        if (since_.elapsed() > limit_.count()) {
            timer_.stop();
            if (dialog) {
                dialog->reject();
            }
        }
    }

    QString path_;
    std::chrono::milliseconds limit_;
    QTimer timer_;
    QElapsedTimer since_;
    QElapsedTimer typedAt_;
    QProcess xdotool_;
    Phase phase_ = Phase::dialog;
    std::string waitingFor_ = "the picture dialog to open";
    bool closed_ = false;
};

class BackgroundOnCameraX11 : public CameraFixture {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "needs an X display (scripts/with-services with \"xvfb\")";
        }
        if (QStandardPaths::findExecutable("xdotool").isEmpty() || !CameraServiceRig::available()) {
            GTEST_SKIP() << "needs xdotool, pipewire, wireplumber and gst-launch-1.0";
        }
        if (!fs::exists(astronaut)) {
            GTEST_SKIP() << "needs scikit-image's astronaut picture";
        }
        CameraFixture::SetUp();
        since_.start();
    }
    void TearDown() override {
        view.reset();
        settle();
        CameraFixture::TearDown();
    }
    template <typename Done>
    bool until(Done done) {
        return platform::testing::spinUntil(done, 30s);
    }
    void dragStrength(QSlider& slider, double from, double to) {
        const QPoint start = handleAt(slider, from), end = handleAt(slider, to);
        xdotool({"mousemove", QString::number(start.x()), QString::number(start.y()), "mousedown", "1"});
        for (int step = 1; step <= 8; ++step) {
            const int x = start.x() + (end.x() - start.x()) * step / 8;
            xdotool({"mousemove", QString::number(x), QString::number(end.y())});
            settle();
        }
        xdotool({"mouseup", "1"});
        settle();
    }
    // Where the test stands, on standard output at once: a run stopped at its time limit says
    // how far it came and how long each step took.
    void step(const char* what) const {
        std::printf("[   step   ] %6.1f s  %s\n", static_cast<double>(since_.elapsed()) / 1000.0, what);
        std::fflush(stdout);
    }
    // Whether the camera service says its background model is ready; `seen` is what it says.
    bool backgroundReady(std::string& seen) const {
        std::ifstream in(root / "control" / "activity.json");
        const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
        if (document.is_discarded() || !document.is_object()) {
            seen = "no activity document";
            return false;
        }
        const nlohmann::json background = document.value("background", nlohmann::json::object());
        seen = background.dump();
        return background.value("state", "") == "ready";
    }
    // The model loads slowly under the sanitizers; the frames are read once it is there.
    void awaitBackgroundReady() {
        std::string seen;
        ASSERT_TRUE(platform::testing::spinUntil([&] { return backgroundReady(seen); }, 150s))
            << "waited 150 s for the camera service's background model to be ready; it reports " << seen;
    }
    double storedStrength() const {
        return nlohmann::json::parse(configText()).value("background", nlohmann::json::object()).value("strength", -1.0);
    }

    std::unique_ptr<SettingsView> view;
    QElapsedTimer since_;
};

TEST_F(BackgroundOnCameraX11, APictureAndABlurChosenInTheSettingsReachTheCamera) {
    makeCameraModel();
    model->setSettingsPane(SettingsPane::account);
    view = std::make_unique<SettingsView>(*model);
    view->setGeometry(0, 0, 1280, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    settle();

    std::optional<CameraServiceRig> camera;
    step("the camera service on the photo camera");
    camera.emplace(root / "camera-photo", root / "control", "synthetic:photo?size=1280x720");
    ASSERT_TRUE(camera->started());
    camera->startService();
    step("the plain frames");
    const QImage plain = camera->receive(30, "app-plain");
    ASSERT_FALSE(plain.isNull());

    step("Settings › Camera › \"Picture\", and the dialog");
    // Settings › Camera › "Picture", and the dialog.
    xdotool(QStringList{"mousemove"} + at(centre(*view->entry(SettingsPane::camera))) + QStringList{"click", "1"});
    ASSERT_TRUE(until([&] { return view->pane() == SettingsPane::camera; }));
    settle();
    auto* pane = dynamic_cast<CameraPane*>(view->paneView());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->picker()->wide());
    {
        DialogTypist typist(QString::fromStdString(astronaut.string()), 60s);
        xdotool(QStringList{"mousemove"} + at(centre(*pane->picker()->modePicker()->segments()->segment(2))) +
                QStringList{"click", "1"});
        ASSERT_TRUE(until([&] { return model->config().background.mode() == core::BackgroundMode::image; }))
            << "waited for " << typist.miss();
    }
    const std::string name = model->config().background.image().value_or("");
    ASSERT_TRUE(fs::is_regular_file(pictureFolder() / name));
    EXPECT_EQ(nlohmann::json::parse(configText())["background"].value("image", ""), name) << configText();
    EXPECT_EQ(fs::directory_iterator(pictureFolder())->path().filename(), name);
    settle();
    views::Screenshot::save(views::Screenshot::render(*view, 1, views::Theme::window()), DOREDIZ_TEST_BINARY_DIR,
                            "background-app-settings");

    step("the model ready for the picture");
    ASSERT_NO_FATAL_FAILURE(awaitBackgroundReady());
    step("the frames with the picture");
    const QImage pictured = camera->receive(20, "app-picture");
    ASSERT_FALSE(pictured.isNull());
    // Where the plain frame showed the wall, the stored picture shows (the frame is the
    // stored 1920 × 1080 picture at two thirds).
    const QImage stored(QString::fromStdString((pictureFolder() / name).string()));
    for (const QRect& wall : {QRect(20, 20, 120, 120), QRect(1140, 20, 120, 120)}) {
        SCOPED_TRACE(wall.x());
        const QRect there(wall.topLeft() * 3 / 2, wall.size() * 3 / 2);
        const Mean expected = camera::testing::mean(stored, there);
        EXPECT_GT(camera::testing::mean(plain, wall).distance(expected), 40) << "the wall differs from the picture";
        EXPECT_LT(camera::testing::mean(pictured, wall).distance(expected), 30) << "the picture shows there";
    }
    step("the camera service stopped");
    camera.reset();

    step("\"Blur\" and the strength at 0.2");
    // "Blur", then the strength dragged from 0.2 to 0.9, on the pattern camera's bars.
    pane->picker()->modePicker()->segments()->segment(1)->grab();  // laid out
    xdotool(QStringList{"mousemove"} + at(centre(*pane->picker()->modePicker()->segments()->segment(1))) +
            QStringList{"click", "1"});
    ASSERT_TRUE(until([&] { return model->config().background.mode() == core::BackgroundMode::blur; }));
    settle();
    QSlider* slider = pane->picker()->strengthSlider();
    ASSERT_NE(slider, nullptr);
    dragStrength(*slider, model->config().background.strength(), 0.2);
    EXPECT_NEAR(model->config().background.strength(), 0.2, 0.03);
    clock.advance(model::AppModel::backgroundSaveDelay);
    settle();
    EXPECT_NEAR(storedStrength(), 0.2, 0.03);
    step("the camera service on the pattern camera");
    std::filesystem::remove(root / "control" / "activity.json");  // the last service's word
    camera.emplace(root / "camera-pattern", root / "control", "synthetic:pattern?size=1280x720");
    ASSERT_TRUE(camera->started());
    camera->startService();
    step("the model ready for the blur");
    ASSERT_NO_FATAL_FAILURE(awaitBackgroundReady());
    step("the frames at 0.2");
    const QImage light = camera->receive(20, "app-blur-0.2");
    step("the strength at 0.9");
    dragStrength(*slider, model->config().background.strength(), 0.9);
    const double beforePause = storedStrength();
    EXPECT_NEAR(beforePause, 0.2, 0.03) << "no write until the steps pause";
    clock.advance(model::AppModel::backgroundSaveDelay);
    settle();
    EXPECT_NEAR(storedStrength(), 0.9, 0.03);
    std::this_thread::sleep_for(1s);
    step("the frames at 0.9");
    const QImage strong = camera->receive(20, "app-blur-0.9");
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(strong.isNull());
    const double before = edgeEnergy(light, 180), after = edgeEnergy(strong, 180);
    EXPECT_LT(after, before * 0.8) << "edge energy " << before << " at 0.2, " << after << " at 0.9";
}

}  // namespace
}  // namespace dorediz::settings::testing
