// Offscreen with the app's fonts; GIO reads the call applications' desktop entries from a
// folder of this run, set up before anything asks: Zoom is not installed, Teams is.
#include <gtest/gtest.h>

#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "dorediz/Views/Fonts.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using dorediz::onboarding::testing::desktopData;
    fs::remove_all(desktopData());
    fs::create_directories(desktopData() / "system" / "applications");
    fs::create_directories(desktopData() / "home" / "applications");
    std::ofstream(desktopData() / "system" / "applications" / "teams-for-linux.desktop")
        << "[Desktop Entry]\nType=Application\nName=Teams\nIcon=camera-web\nExec=/bin/true\n";
    ::setenv("XDG_DATA_DIRS", (desktopData() / "system").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (desktopData() / "home").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("GSETTINGS_BACKEND", "memory");
    QApplication app(argc, argv);
    dorediz::views::Fonts::registerAppFonts();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fs::remove_all(desktopData());
    return result;
}
