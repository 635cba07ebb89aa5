// The agent's tests run with a Qt application: transports, tasks and timers resume on its
// main thread (platform/runtime). platform/runtime/tests/EventLoop.h drives its event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
