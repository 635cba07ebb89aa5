#pragma once

#include <map>
#include <optional>
#include <string>

#include "DoredizCore/Control/CameraAccess.h"
#include "dorediz/Model/Services.h"

namespace dorediz::model {

// What the system lets the app use, in the words of the presence reports: "granted",
// "denied", "not_determined" or "unknown". Linux has no per-application grant for the camera
// or the microphone outside sandboxes: the camera word comes from the camera service's answer
// to the app's access request (in the activity document); the microphone word from a
// MicrophoneAccess when one can tell, else "not_determined".
class MicrophoneAccess {
  public:
    virtual ~MicrophoneAccess() = default;
    virtual std::optional<std::string> word() const = 0;  // none: cannot tell
};

struct PermissionRead {
    static std::string cameraWord(const std::optional<core::CameraAccessReport>& report);
    static std::string cameraInstalledWord(ExtensionHealth health);
    // The four permission kinds ("camera", "microphone", "call_audio", "camera_installed").
    static std::map<std::string, std::string> values(ExtensionHealth health,
                                                     const std::optional<core::CameraAccessReport>& camera,
                                                     const MicrophoneAccess* microphone);
};

}  // namespace dorediz::model
