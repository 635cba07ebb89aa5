// The screens on the display of scripts/with-services with the app's fonts; without a display
// (a plain listing of the tests) the application starts offscreen and every case skips. After
// the tests the event loop runs a few turns, so work cancelled on the way ends and frees itself.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "dorediz/Views/Fonts.h"
#include "platform/runtime/tests/EventLoop.h"

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("GSETTINGS_BACKEND", "memory");
    QApplication app(argc, argv);
    dorediz::views::Fonts::registerAppFonts();
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    dorediz::platform::testing::settle();
    return failed;
}
