#include "dorediz/Model/DesktopRunningApps.h"

#include "platform/desktop/WindowList.h"

namespace dorediz::model {

DesktopRunningApps::DesktopRunningApps(platform::RunningApplications::Options options)
    : windows_(options.windows), apps_(std::move(options)) {
    if (windows_) {
        windows_->onListChanged([this] { listChanges_.set(listChanges_() + 1); });
    }
}

DesktopRunningApps::~DesktopRunningApps() {
    if (windows_) {
        windows_->onListChanged({});
    }
}

Subscription DesktopRunningApps::watchLaunches(std::function<void()> changed) const {
    return listChanges_.subscribe([changed = std::move(changed)](const int&) { changed(); });
}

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
