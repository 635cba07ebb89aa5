#pragma once

#include "platform/system/Log.h"

namespace dorediz::camera {

// The camera service's two log categories, under the subsystem of its bundle identifier.
struct ExtensionLog {
    ExtensionLog() = delete;

    // Device, stream, format, capture, camera-access and background lines.
    static const platform::Log& camera();
    // Launch and activity-document lines.
    static const platform::Log& activity();
};

}  // namespace dorediz::camera
