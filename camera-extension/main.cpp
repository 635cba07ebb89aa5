// dorediz-camera: the camera service. It publishes the virtual camera "Dorediz Camera" and
// runs until the service manager stops it.
#include <csignal>
#include <memory>

#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraFrameSource.h"
#include "camera-extension/Extension/CameraProviderSource.h"
#include "camera-extension/Extension/CameraSystemWithLoopback.h"
#include "camera-extension/Extension/ExtensionLog.h"
#include "camera-extension/Extension/ExtensionServices.h"
#include "camera-extension/Extension/LoopbackCameraSink.h"
#include "camera-extension/Extension/PipeWireCameraSystem.h"
#include "platform/system/Uuid.h"

namespace dorediz::camera {
// The one provider source, kept for the process lifetime.
CameraProviderSource* providerSource = nullptr;
}  // namespace dorediz::camera

int main() {
    using namespace dorediz::camera;

    // Stop signals are taken by sigwait below, so every thread started from here on blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ActivityStore& activity = ActivityStore::shared();
    activity.announceLaunch();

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

    providerSource = nullptr;
    provider.reset();
    activity.flush();
    return 0;
}
