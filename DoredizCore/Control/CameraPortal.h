#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "DoredizCore/Control/CameraAccessResponder.h"
#include "DoredizCore/Control/CameraDeviceAuthorization.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::core {

// Camera access for the camera service on Linux. The answer to "may we use the camera" is the
// device permissions; when a request has to ask, it asks the desktop's camera portal
// (org.freedesktop.portal.Camera) if the session has one with a camera, and otherwise takes a
// fresh look at the devices.
class CameraPortal {
  public:
    static constexpr std::chrono::minutes defaultAnswerLimit{5};

    // `busAddress`: none for the user's session bus.
    explicit CameraPortal(CameraDeviceAuthorization devices = CameraDeviceAuthorization(),
                          std::optional<std::string> busAddress = std::nullopt,
                          platform::Clock& clock = platform::Clock::system(),
                          platform::Clock::Duration answerLimit = defaultAnswerLimit);
    // A question still open is abandoned without calling its completion.
    ~CameraPortal();
    CameraPortal(const CameraPortal&) = delete;
    CameraPortal& operator=(const CameraPortal&) = delete;

    CameraAccessResponder::Authorization authorization() const { return devices_.current(); }

    // Asks on the portal's own queue; `completion(granted)` runs there. A portal that fails or
    // does not answer within the limit counts as a refusal.
    void requestAccess(std::function<void(bool granted)> completion);

    // Whether the session has a camera portal that knows a camera, so that asking it means
    // something. Blocking (one bus call); any thread.
    static bool hasCamera(const std::optional<std::string>& busAddress = std::nullopt);

    // The two functions a CameraAccessResponder takes. The portal must outlive the responder.
    CameraAccessResponder::AuthorizationFunction authorizationFunction();
    CameraAccessResponder::RequestAccessFunction requestAccessFunction();

  private:
    // Runs on queue_: true/false for the portal's answer, none when there is no portal to ask.
    std::optional<bool> askPortal();

    CameraDeviceAuthorization devices_;
    std::optional<std::string> busAddress_;
    platform::Clock& clock_;
    platform::Clock::Duration answerLimit_;
    std::atomic<bool> stopping_{false};
    platform::SerialQueue queue_;  // last: stops before the rest goes
};

}  // namespace dorediz::core
