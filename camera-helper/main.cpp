// dorediz-camera-helper: carries out one request of the app on the camera service's user unit
// (hand it off, or bring it back) and answers in "result.json". Takes no arguments.

#include <unistd.h>

#include <thread>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "camera-helper/Helper/HelperRun.h"
#include "platform/system/CommandLine.h"

int main(int argc, char** argv) {
    using namespace dorediz;
    const platform::CommandLine commandLine(
        "dorediz-camera-helper",
        "usage: dorediz-camera-helper\n"
        "Carries out the app's request in the control folder on the camera service's user unit\n"
        "and answers in \"result.json\".\n");
    commandLine.answerWithoutArguments(argc, argv);
    const platform::Log log("com.revudizer.dorediz", "camera-helper");
    const camerahelper::Systemctl systemctl(camerahelper::Systemctl::locate());
    platform::Clock& clock = platform::Clock::system();
    const camerahelper::CameraHelper helper(systemctl, clock, [](platform::Clock::Duration pause) {
        std::this_thread::sleep_for(pause);
    });
    return camerahelper::runCameraHelper(core::DoredizControlFolder::directoryURL(), ::getpid(),
                                         helper, clock, log);
}
