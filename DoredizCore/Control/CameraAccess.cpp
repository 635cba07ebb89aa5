/*
 * Judges whether a request lies close enough to now to prompt; exactly 120 seconds still does.
 */
#include "DoredizCore/Control/CameraAccess.h"

namespace dorediz::core {

bool CameraAccessRequest::mayPrompt(platform::Clock::WallTime now) const {
    const auto difference = now > requestedAt ? now - requestedAt : requestedAt - now;
    return difference <= promptWindow;
}

}  // namespace dorediz::core
