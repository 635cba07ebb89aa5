// The widget's views on the test's X display with the app's fonts; without a display (a plain
// listing of the tests) the application starts offscreen and the X11 cases skip.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "dorediz/Views/Fonts.h"

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("GSETTINGS_BACKEND", "memory");
    QApplication app(argc, argv);
    dorediz::views::Fonts::registerAppFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
