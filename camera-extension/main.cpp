// dorediz-camera: the camera service. It publishes the virtual camera "Dorediz Camera" and
// runs until the service manager stops it.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraFrameSource.h"
#include "camera-extension/Extension/CameraProviderSource.h"
#include "camera-extension/Extension/CameraSystemWithLoopback.h"
#include "camera-extension/Extension/ExtensionLog.h"
#include "camera-extension/Extension/ExtensionServices.h"
#include "camera-extension/Extension/LoopbackCameraSink.h"
#include "camera-extension/Extension/PipeWireCameraSystem.h"
#include "camera-extension/Extension/ServiceInstanceLock.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"
#include "platform/video/SyntheticCamera.h"
#include "platform/video/SystemVideoDevices.h"

namespace dorediz::camera {
// The one provider source, kept for the process lifetime.
CameraProviderSource* providerSource = nullptr;
}  // namespace dorediz::camera

int main(int argc, char** argv) {
    using namespace dorediz::camera;
    // Before anything starts: asking for help must not start the service.
    const dorediz::platform::CommandLine commandLine(
        "dorediz-camera",
        "usage: dorediz-camera\n"
        "The camera service: publishes the virtual camera \"Dorediz Camera\" on PipeWire and runs\n"
        "until stopped. DOREDIZ_SYNTHETIC_CAMERAS names synthetic cameras to use; without it\n"
        "a machine with no camera gets a moving test pattern until one is plugged in.\n"
        "DOREDIZ_CAMERA_WITHHOLD_ACCESS_ANSWERS=1 (for tests) leaves the app's camera-access\n"
        "requests unanswered.\n");
    commandLine.answerWithoutArguments(argc, argv);

    // Stop signals are taken by sigwait below, so every thread started from here on blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Before anything is published or written: a second service must change nothing, and
    // nothing goes into a runtime folder someone else could have made or planted.
    const std::filesystem::path runtime = dorediz::platform::Folders::runtime();
    if (const auto error = dorediz::platform::Folders::ensureRuntime(runtime)) {
        std::fprintf(stderr, "dorediz-camera: %s\n",
                     dorediz::platform::Folders::runtimeRefusal(runtime, error).c_str());
        return 1;
    }
    std::string problem;
    const auto instance = ServiceInstanceLock::acquire(runtime, problem);
    if (!instance) {
        std::fprintf(stderr, "dorediz-camera: %s; not starting.\n", problem.c_str());
        ExtensionLog::activity().error("Not starting: {}.", problem);
        return 1;
    }

    ActivityStore& activity = ActivityStore::shared();
    activity.announceLaunch();

    // A machine with no camera still gets a picture, named so the camera list says why.
    dorediz::platform::SyntheticCamera::Options fallback;
    fallback.name = "Test Pattern (no camera found)";
    fallback.uniqueID = "synthetic:no-camera";
    dorediz::platform::SystemVideoDevices::shared().setFallback(
        dorediz::platform::SyntheticCamera::create(std::move(fallback)), [](bool inUse) {
            if (inUse) {
                ExtensionLog::activity().info(
                    "No camera found: streaming the test pattern until one is plugged in.");
            } else {
                ExtensionLog::activity().info("A camera was plugged in: the test pattern is gone.");
            }
        });

    ExtensionServices& services = ExtensionServices::shared();
    PipeWireCameraSystem pipeWire(StreamFormatCatalog::fixed(), dorediz::platform::makeUuid());
    // The second sink: a v4l2loopback device labelled with the camera's name, when there is one.
    LoopbackCameraSink loopback(LoopbackCameraSink::Options{});
    CameraSystemWithLoopback system(pipeWire, loopback);
    auto provider = std::make_unique<CameraProviderSource>(
        system, services, activity, [&services, &activity](CameraStreamSource& stream) {
            return std::make_unique<CameraFrameSource>(
                stream, CameraFrameSource::Environment::forService(services, activity));
        });
    providerSource = provider.get();
    loopback.start();

    int received = 0;
    sigwait(&stopSignals, &received);
    ExtensionLog::activity().info("Stopping on signal {}.", received);

    // The document says inactive before the streams go, so a service manager's kill during a
    // slow teardown cannot leave it claiming a camera that is gone.
    activity.stop();
    providerSource = nullptr;
    provider.reset();
    activity.flush();
    return 0;
}
