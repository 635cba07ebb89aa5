// The model's desktop facts against real parts: PipeWire for the cameras, Xvfb with openbox for
// the windows (scripts/with-services "pipewire xvfb wm"). Cases whose part is missing skip.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
