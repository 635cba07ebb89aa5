#include "DoredizCore/Watches/CameraRestartWatch.h"

#include <chrono>

namespace dorediz::core {

std::optional<CameraRestartWatch::Restart> CameraRestartWatch::tick(
    const std::optional<ExtensionPresence>& presence, bool streaming) {
    if (!presence) {
        return std::nullopt;
    }
    std::optional<Restart> result;
    if (last_ && last_->pid != presence->pid && last_->version == presence->version &&
        presence->launchedAt > last_->launchedAt) {
        result =
            Restart{presence->launchedAt,
                    std::chrono::duration<double>(presence->launchedAt - last_->launchedAt).count(),
                    streaming_};
    }
    last_ = presence;
    streaming_ = streaming;
    return result;
}

}  // namespace dorediz::core
