#pragma once

#include <optional>
#include <string>

namespace dorediz::guide {

// Offered when the call application was already running before the virtual camera existed,
// so its camera list misses it until it starts again.
struct ReopenHint {
    std::string app;                         // the name shown for the application
    std::optional<std::string> restartPage;  // a browser page that restarts it with its tabs

    // The sentence the guide card shows on its last step.
    std::string line() const;
    bool operator==(const ReopenHint&) const = default;
};

}  // namespace dorediz::guide
