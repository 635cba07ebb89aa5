/*
 * Runs the probe tests, or hands the process to endDuringStoreCall() when the first argument is
 * --end-during-store-call, before Qt or GoogleTest is set up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <string_view>

#include "dorediz/Onboarding/Probes/tests/EndDuringStoreCall.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--end-during-store-call") {
        return dorediz::onboarding::testing::endDuringStoreCall(argc, argv);
    }
    // The probes' log lines are read back from standard error.
    ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
