#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <string_view>

#include "dorediz/Listening/LiveTranscriber.h"

int main(int argc, char** argv) {
    // As the app at launch, then gone at once: the process ends while the preload runs.
    if (argc > 1 && std::string_view(argv[1]) == "--preload-and-return") {
        if (dorediz::listening::LiveTranscriber::available()) {
            dorediz::listening::LiveTranscriber::preloadAssets();
        }
        return 0;
    }
    // The capture's log lines are read back from standard error.
    ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
