// The stage's marks are drawn offscreen with the app's fonts; GSettings keeps its values in
// memory so the tests never touch the user's desktop settings.
#include <gtest/gtest.h>

#include <QApplication>

#include "dorediz/Views/Fonts.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("GSETTINGS_BACKEND", "memory");
    QApplication app(argc, argv);
    dorediz::views::Fonts::registerAppFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
