#pragma once

#include <QApplication>

#include "dorediz/Views/Fonts.h"

namespace dorediz::views {

// The offscreen application a widget benchmark draws in, made on first use with the app's
// fonts and kept for the run.
inline QApplication& benchApplication() {
    static int argc = 1;
    static char name[] = "dorediz-bench";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        Fonts::registerAppFonts();
        return a;
    }();
    return *instance;
}

}  // namespace dorediz::views
