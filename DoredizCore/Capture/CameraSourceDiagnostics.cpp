/*
 * Maps a device position to the lower-case word the diagnostics carry, falling back to "unknown"
 * for a value outside the three enumerators.
 */
#include "DoredizCore/Capture/CameraSourceDiagnostics.h"

namespace dorediz::core {

std::string CameraSourceDiagnostics::positionName(platform::DevicePosition position) {
    switch (position) {
        case platform::DevicePosition::front:
            return "front";
        case platform::DevicePosition::back:
            return "back";
        case platform::DevicePosition::unspecified:
            return "unspecified";
    }
    return "unknown";
}

}  // namespace dorediz::core
