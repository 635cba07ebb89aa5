#pragma once

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace dorediz::surfaces::bench {

// One widget application for every case of a benchmark program (its arguments live as long
// as it): offscreen unless the run has an X display.
struct BenchApplication {
    int argc = 1;
    char name[16] = "dorediz-bench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    BenchApplication() {
        if (!std::getenv("DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        application = std::make_unique<QApplication>(argc, argv);
    }
};

inline void app() {
    static BenchApplication instance;
}

}  // namespace dorediz::surfaces::bench
