#include "dorediz/Onboarding/CameraPicker.h"

namespace dorediz::onboarding {

std::string CameraPicker::selection(const model::AppModel& app) {
    const std::optional<model::CameraInfo> selected = app.selectedCamera();
    return selected ? selected->id() : std::string();
}

void CameraPicker::choose(model::AppModel& app, const std::string& id) {
    app.selectCamera(id.empty() ? std::nullopt : std::optional<std::string>(id));
}

std::vector<CameraPicker::Entry> CameraPicker::entries(const model::AppModel& app) {
    std::vector<Entry> out;
    for (const model::CameraInfo& camera : app.cameras()) {
        out.push_back({camera.id(), camera.candidate.name});
    }
    return out;
}

}  // namespace dorediz::onboarding
