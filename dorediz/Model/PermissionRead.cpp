#include "dorediz/Model/PermissionRead.h"

#include "DoredizCore/Calls/PermissionSnapshot.h"

namespace dorediz::model {

std::string PermissionRead::cameraWord(const std::optional<core::CameraAccessReport>& report) {
    if (!report) {
        return core::PermissionSnapshot::unknown;
    }
    namespace status = core::CameraAccessStatus;
    if (report->status == status::authorized) {
        return "granted";
    }
    if (report->status == status::denied) {
        return "denied";
    }
    if (report->status == status::notDetermined || report->status == status::asking) {
        return "not_determined";
    }
    return core::PermissionSnapshot::unknown;
}

std::string PermissionRead::cameraInstalledWord(ExtensionHealth health) {
    switch (health) {
        case ExtensionHealth::active: return "active";
        case ExtensionHealth::needsApproval:
        case ExtensionHealth::needsReboot:
        case ExtensionHealth::failed:
        case ExtensionHealth::notInApplications: return "inactive";
        case ExtensionHealth::checking:
        case ExtensionHealth::installing: return core::PermissionSnapshot::unknown;
    }
    return core::PermissionSnapshot::unknown;
}

std::map<std::string, std::string> PermissionRead::values(
    ExtensionHealth health, const std::optional<core::CameraAccessReport>& camera,
    const MicrophoneAccess* microphone) {
    std::optional<std::string> mic = microphone ? microphone->word() : std::nullopt;
    return {{"camera", cameraWord(camera)},
            {"microphone", mic.value_or("not_determined")},
            {"call_audio", core::PermissionSnapshot::unknown},
            {"camera_installed", cameraInstalledWord(health)}};
}

}  // namespace dorediz::model
