#include "dorediz/Model/DesktopRunningApps.h"

namespace dorediz::model {

std::optional<RunningApp> DesktopRunningApps::app(std::int32_t pid) const {
    const auto found = apps_.application(pid);
    if (!found) {
        return std::nullopt;
    }
    return RunningApp{found->identity, found->name, found->regular, found->folder, found->launched, pid, found->parent};
}

std::vector<RunningApp> DesktopRunningApps::all() const {
    std::vector<RunningApp> list;
    for (auto& [pid, app] : apps_.applications()) {
        list.push_back(RunningApp{std::move(app.identity), std::move(app.name), app.regular,
                                  std::move(app.folder), app.launched, pid, app.parent});
    }
    return list;
}

}  // namespace dorediz::model
