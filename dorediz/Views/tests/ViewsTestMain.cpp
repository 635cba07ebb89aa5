// The kit's widgets are drawn offscreen with the app's fonts; GSettings keeps its values in
// memory so the tests never touch the user's desktop settings. After the tests the event loop
// runs a few turns, as the app's does at exit, so work that objects cancelled as they went
// (a render abandoned with its renderer) ends and frees itself.
#include "dorediz/Views/Fonts.h"
#include "platform/runtime/tests/EventLoop.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("GSETTINGS_BACKEND", "memory");
    QApplication app(argc, argv);
    dorediz::views::Fonts::registerAppFonts();
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    dorediz::platform::testing::settle();
    return failed;
}
