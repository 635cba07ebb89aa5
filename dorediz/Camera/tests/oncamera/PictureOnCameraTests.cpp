// The background on the real camera service's picture, with a private PipeWire and the frames
// read back with GStreamer: a picture imported on the app's side in place of the wall behind
// the synthetic photo's figure, and a stronger blur softening the pattern camera's bars.
// Frames go to review/background-*.png.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>

#include "DoredizCore/Control/ControlConfig.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "dorediz/Camera/BackgroundPicture.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Clock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::camera::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int width = 1280;
constexpr int height = 720;

struct Mean {
    double c0 = 0, c1 = 0, c2 = 0;
    double distance(const Mean& o) const {
        return std::sqrt((c0 - o.c0) * (c0 - o.c0) + (c1 - o.c1) * (c1 - o.c1) + (c2 - o.c2) * (c2 - o.c2));
    }
};

class PictureOnCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PipeWireRig::available() || std::system("command -v gst-launch-1.0 >/dev/null") != 0) {
            GTEST_SKIP() << "pipewire, wireplumber, pw-cli or gst-launch-1.0 is not installed";
        }
        rig_.emplace(folder_.path() / "pw");
        ASSERT_TRUE(rig_->start());
        env_ = rig_->env();
        env_["DOREDIZ_CONTROL_FOLDER"] = control().string();
        env_["DOREDIZ_RUNTIME_FOLDER"] = runtime().string();
        env_["DOREDIZ_LOG_STDERR"] = "1";
        env_["DOREDIZ_SYNTHETIC_CAMERAS"] = "synthetic:photo?size=1280x720";
        fs::create_directories(control());
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
    }
    void TearDown() override {
        if (service_.running()) {
            EXPECT_EQ(service_.stop(SIGTERM), 0) << "the service must stop cleanly";
        }
        if (rig_) {
            rig_->stop();
        }
    }
    fs::path control() const { return folder_.path() / "control"; }
    fs::path runtime() const { return folder_.path() / "run"; }

    void writeSettings(const core::BackgroundSetting& background) {
        core::ControlConfig config;
        config.background = background;
        ASSERT_FALSE(platform::AtomicFile::write(control() / "config.json",
                                                 config.encoded(platform::Clock::system().now())));
    }
    void startService() {
        service_ = ChildProcess({DOREDIZ_CAMERA_EXECUTABLE}, env_, folder_.path() / "service.log");
        ASSERT_TRUE(service_.running());
        ASSERT_TRUE(eventually(
            [&] { return rig_->nodes(folder_.path()).find("node.name = \"dorediz-camera\"") != std::string::npos; },
            10s));
    }
    // The last of `frames` frames the camera delivered, as an image.
    QImage receive(int frames, const std::string& name) {
        const fs::path file = folder_.path() / (name + ".raw");
        ChildProcess gst({"gst-launch-1.0", "pipewiresrc", "target-object=dorediz-camera",
                          "num-buffers=" + std::to_string(frames), "!",
                          "video/x-raw,width=1280,height=720", "!", "filesink",
                          "location=" + file.string()},
                         env_, folder_.path() / (name + ".log"));
        const std::optional<int> status = gst.wait(60s);
        EXPECT_EQ(status, 0) << gst.output() << service_.output();
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        const std::size_t frame = std::size_t(width) * height * 4;
        if (bytes.size() < frame) {
            ADD_FAILURE() << "no frame in " << bytes.size() << " bytes";
            return {};
        }
        QImage image(width, height, QImage::Format_RGB32);
        std::memcpy(image.bits(), bytes.data() + (bytes.size() / frame - 1) * frame, frame);
        const fs::path review = fs::path(DOREDIZ_REVIEW_DIR);
        fs::create_directories(review);
        image.save(QString::fromStdString((review / ("background-" + name + ".png")).string()));
        return image;
    }

    static Mean mean(const QImage& image, QRect region) {
        Mean m;
        double n = 0;
        for (int y = region.top(); y <= region.bottom(); ++y) {
            for (int x = region.left(); x <= region.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                m.c0 += qRed(p), m.c1 += qGreen(p), m.c2 += qBlue(p);
                ++n;
            }
        }
        m.c0 /= n, m.c1 /= n, m.c2 /= n;
        return m;
    }

    platform::testing::TestFolder folder_;
    std::optional<PipeWireRig> rig_;
    std::map<std::string, std::string> env_;
    ChildProcess service_;
};

TEST_F(PictureOnCameraTest, AnImportedPictureReplacesTheWallBehindThePerson) {
    writeSettings(core::BackgroundSetting::none());
    startService();
    const QImage plain = receive(30, "plain");
    ASSERT_FALSE(plain.isNull());

    // The picture, as the chooser hands it over: a green field.
    QImage field(1600, 900, QImage::Format_RGB32);
    field.fill(QColor(40, 200, 40));
    const fs::path source = folder_.path() / "field.png";
    ASSERT_TRUE(field.save(QString::fromStdString(source.string())));
    const std::string name = BackgroundPicture::importPicture(source, control() / "background");
    writeSettings(core::BackgroundSetting(core::BackgroundMode::image, name));
    std::this_thread::sleep_for(1s);  // the service reads its settings at most every 0.25 s
    const QImage pictured = receive(60, "picture");
    ASSERT_FALSE(pictured.isNull());

    // The wall's corners: the picture's green instead of the wall; the face stays the face.
    const Mean green{40, 200, 40};
    for (const QRect& wall : {QRect(20, 20, 120, 120), QRect(width - 140, 20, 120, 120)}) {
        SCOPED_TRACE(wall.x());
        const Mean before = mean(plain, wall), after = mean(pictured, wall);
        EXPECT_GT(before.distance(green), 80) << "the plain frame shows the wall";
        EXPECT_LT(after.distance(green), 40) << "the picture shows behind the person";
    }
    const QRect face(550, 190, 36, 100);  // the face's left side, clear of the model's soft edges
    EXPECT_LT(mean(plain, face).distance(mean(pictured, face)), 40) << "the person stays in front";
}

// The edge energy along a row: the sum of the squared steps between neighbours (a blur
// spreads a step over more pixels, so the plain sum would stay the same).
double edgeEnergy(const QImage& image, int y) {
    double energy = 0;
    for (int x = 0; x + 1 < image.width(); ++x) {
        const QRgb a = image.pixel(x, y), b = image.pixel(x + 1, y);
        for (const int step : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
            energy += double(step) * step;
        }
    }
    return energy;
}

TEST_F(PictureOnCameraTest, AStrongerBlurLeavesSofterEdgesBehindThePerson) {
    // The pattern camera's colour bars, all background to the model.
    env_["DOREDIZ_SYNTHETIC_CAMERAS"] = "synthetic:pattern?size=1280x720";
    writeSettings(core::BackgroundSetting(core::BackgroundMode::blur, std::nullopt, core::BlurStyle::soft, 0.2));
    startService();
    const QImage light = receive(45, "blur-0.2");
    writeSettings(core::BackgroundSetting(core::BackgroundMode::blur, std::nullopt, core::BlurStyle::soft, 0.9));
    std::this_thread::sleep_for(1s);  // the service reads its settings at most every 0.25 s
    const QImage strong = receive(45, "blur-0.9");
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(strong.isNull());
    const int row = height / 4;  // through the bars, above the moving square
    const double before = edgeEnergy(light, row), after = edgeEnergy(strong, row);
    EXPECT_LT(after, before * 0.8) << "edge energy " << before << " at 0.2, " << after << " at 0.9";
}

}  // namespace
}  // namespace dorediz::camera::testing

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
