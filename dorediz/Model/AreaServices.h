#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QUrl>

#include "dorediz/Model/Services.h"

class QNetworkAccessManager;

namespace dorediz::account {
class UrlOpener;
}

namespace dorediz::platform {
class Clock;
class Defaults;
}  // namespace dorediz::platform

namespace dorediz::Telemetry {
struct Event;
}

// The areas' own services that the application model makes when its owner hands it none.
// Each is defined beside its area's model (dorediz/Camera, dorediz/Drawing, dorediz/Drive),
// which builds on this folder: the model names them here and never includes an area.
namespace dorediz::model {

// Which call apps use the microphone or speakers, from PipeWire's streams.
std::unique_ptr<CallAppAudio> makeCallAppAudio(const RunningApps* apps);

// The call apps to reopen after the camera service was replaced.
std::unique_ptr<CameraReopen> makeCameraReopen(ExtensionManager& manager, platform::Defaults& defaults,
                                               const RunningApps* apps);

// Drawing on the camera picture; `report` sends an analytics event.
std::unique_ptr<Drawing> makeDrawing(platform::Defaults& defaults, const platform::Clock& clock,
                                     std::function<void(const ::dorediz::Telemetry::Event&)> report);

// The Drive import; see GoogleDriveImport::Environment for what each part means.
struct DriveImportParts {
    TokenProvider tokenProvider;
    std::optional<QUrl> signInOrigin;
    account::UrlOpener* opener = nullptr;
    Telemetry* telemetry = nullptr;
    platform::Clock* clock = nullptr;
    QNetworkAccessManager* network = nullptr;
};
std::unique_ptr<DriveImport> makeDriveImport(DriveImportParts parts);

}  // namespace dorediz::model
