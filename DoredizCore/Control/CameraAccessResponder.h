#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DoredizCore/Control/CameraAccess.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// The camera service's handler of the app's camera-access requests: it asks the system at
// most once per request and reports each step ("asking", then the outcome).
class CameraAccessResponder {
  public:
    enum class Authorization { authorized, denied, notDetermined };

    using AuthorizationFunction = std::function<Authorization()>;
    // Asks the system for camera access and later calls the completion, from any thread, with
    // whether access was granted.
    using RequestAccessFunction = std::function<void(std::function<void(bool granted)>)>;
    // Receives every report; called from any thread.
    using ReportFunction = std::function<void(const CameraAccessReport&)>;

    CameraAccessResponder(std::optional<std::string> extensionVersion,
                          AuthorizationFunction authorization, RequestAccessFunction requestAccess,
                          ReportFunction report,
                          platform::Clock& clock = platform::Clock::system());

    // Handles a pending request once; the same id again reports nothing until another id has
    // been handled in between.
    void handle(const std::optional<CameraAccessRequest>& request);

  private:
    // Shared with completions that may arrive after the responder is gone.
    struct Functions {
        std::optional<std::string> extensionVersion;
        AuthorizationFunction authorization;
        RequestAccessFunction requestAccess;
        ReportFunction report;
    };

    std::shared_ptr<const Functions> functions_;
    platform::Clock& clock_;
    std::mutex mutex_;
    std::optional<std::string> handledID_;
};

}  // namespace dorediz::core
