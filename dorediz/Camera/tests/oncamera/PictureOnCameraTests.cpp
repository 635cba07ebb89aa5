// The background on the real camera service's picture, with a private PipeWire and the frames
// read back with GStreamer: a picture imported on the app's side in place of the wall behind
// the synthetic photo's figure, and a stronger blur softening the pattern camera's bars.
// Frames go to review/background-*.png.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <thread>

#include "DoredizCore/Control/ControlConfig.h"
#include "dorediz/Camera/BackgroundPicture.h"
#include "dorediz/Camera/tests/oncamera/CameraServiceRig.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Clock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::camera::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr int width = CameraServiceRig::width;
constexpr int height = CameraServiceRig::height;

class PictureOnCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CameraServiceRig::available()) {
            GTEST_SKIP() << "pipewire, wireplumber, pw-cli or gst-launch-1.0 is not installed";
        }
    }
    fs::path control() const { return folder_.path() / "control"; }
    CameraServiceRig& rig(const std::string& camera) {
        rig_.emplace(folder_.path(), control(), camera);
        EXPECT_TRUE(rig_->started());
        return *rig_;
    }
    void writeSettings(const core::BackgroundSetting& background) {
        core::ControlConfig config;
        config.background = background;
        ASSERT_FALSE(platform::AtomicFile::write(control() / "config.json",
                                                 config.encoded(platform::Clock::system().now())));
    }

    platform::testing::TestFolder folder_;
    std::optional<CameraServiceRig> rig_;
};

TEST_F(PictureOnCameraTest, AnImportedPictureReplacesTheWallBehindThePerson) {
    CameraServiceRig& camera = rig("synthetic:photo?size=1280x720");
    writeSettings(core::BackgroundSetting::none());
    camera.startService();
    const QImage plain = camera.receive(30, "plain");
    ASSERT_FALSE(plain.isNull());

    // The picture, as the chooser hands it over: a green field.
    QImage field(1600, 900, QImage::Format_RGB32);
    field.fill(QColor(40, 200, 40));
    const fs::path source = folder_.path() / "field.png";
    ASSERT_TRUE(field.save(QString::fromStdString(source.string())));
    const std::string name = BackgroundPicture::importPicture(source, control() / "background");
    writeSettings(core::BackgroundSetting(core::BackgroundMode::image, name));
    std::this_thread::sleep_for(1s);  // the service reads its settings at most every 0.25 s
    const QImage pictured = camera.receive(60, "picture");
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

TEST_F(PictureOnCameraTest, AStrongerBlurLeavesSofterEdgesBehindThePerson) {
    // The pattern camera's colour bars, all background to the model.
    CameraServiceRig& camera = rig("synthetic:pattern?size=1280x720");
    writeSettings(core::BackgroundSetting(core::BackgroundMode::blur, std::nullopt, core::BlurStyle::soft, 0.2));
    camera.startService();
    const QImage light = camera.receive(45, "blur-0.2");
    writeSettings(core::BackgroundSetting(core::BackgroundMode::blur, std::nullopt, core::BlurStyle::soft, 0.9));
    std::this_thread::sleep_for(1s);  // the service reads its settings at most every 0.25 s
    const QImage strong = camera.receive(45, "blur-0.9");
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
