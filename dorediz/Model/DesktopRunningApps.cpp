#include "dorediz/Model/DesktopRunningApps.h"

namespace dorediz::model {

std::optional<RunningApp> DesktopRunningApps::app(std::int32_t pid) const {
    const auto found = apps_.application(pid);
    if (!found) {
        return std::nullopt;
    }
    return RunningApp{found->identity, found->name, found->regular};
}

}  // namespace dorediz::model
