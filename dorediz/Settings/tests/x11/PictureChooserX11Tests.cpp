// The picture chooser as the person meets it: Qt's own file dialog on a private Xvfb display
// with openbox, the picture's path typed into it with xdotool and confirmed with Return, then
// the real import into the control folder.
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <regex>

#include "dorediz/Settings/BackgroundModePicker.h"
#include "dorediz/Settings/BackgroundPicker.h"
#include "dorediz/Settings/SegmentedPicker.h"
#include "dorediz/Settings/tests/CameraTesting.h"

namespace dorediz::settings::testing {
namespace {

namespace fs = std::filesystem;

class PictureChooserX11 : public CameraFixture {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "needs an X display (scripts/with-services with \"xvfb\")";
        }
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
            GTEST_SKIP() << "needs xdotool";
        }
        CameraFixture::SetUp();
    }
};

TEST_F(PictureChooserX11, APathTypedIntoTheDialogIsImportedAndApplied) {
    makeCameraModel();
    const fs::path chosen = pictureFile("astronaut.png", QColor(200, 90, 40), {800, 600});
    BackgroundPicker picker(*model);  // the app's own dialog
    picker.resize(760, 520);
    picker.show();
    settle();

    // The dialog is modal: xdotool waits for it from outside, focuses it and types. It waits
    // for the window to be mapped (an unmapped one refuses the focus), and tries the focus a
    // few times, as a loaded display may map it in steps.
    QProcess typist;
    typist.start("sh", {"-c",
                        "for try in 1 2 3 4 5; do "
                        "xdotool search --sync --onlyvisible --name \"$1\" windowfocus --sync && focused=1 && break; "
                        "done; [ -n \"$focused\" ] && "
                        "xdotool type --delay 10 \"$2\" && xdotool key Return",
                        "typist", "A picture to put behind you on camera", QString::fromStdString(chosen.string())});
    ASSERT_TRUE(typist.waitForStarted());
    // Should the typing never arrive, the dialog is closed rather than left hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    guard.start(30000);
    picker.modePicker()->segments()->segment(2)->click();
    guard.stop();
    typist.waitForFinished(5000);
    EXPECT_EQ(typist.exitCode(), 0) << typist.readAllStandardError().toStdString();
    settle();

    const core::BackgroundSetting& now = model->config().background;
    ASSERT_EQ(now.mode(), core::BackgroundMode::image);
    ASSERT_TRUE(now.image());
    EXPECT_TRUE(std::regex_match(*now.image(), std::regex("picture-[0-9a-f]{8}\\.jpg")));
    const QImage stored(QString::fromStdString((pictureFolder() / *now.image()).string()));
    EXPECT_EQ(stored.size(), QSize(1920, 1080));
    EXPECT_NE(configText().find(*now.image()), std::string::npos);
    EXPECT_EQ(picker.error(), std::nullopt);
    picture(picker, "background-picker-chosen-x11");
}

}  // namespace
}  // namespace dorediz::settings::testing
