#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "camera-helper/Helper/CameraHelper.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"

namespace dorediz::camerahelper {

// One helper run: claims the request in `base`'s "camera-helper" folder under `pid`, carries it
// out, writes "result.json" and logs one summary line. Returns the exit status, always 0.
int runCameraHelper(const std::filesystem::path& base, pid_t pid, const CameraHelper& helper,
                    const platform::Clock& clock, const platform::Log& log);

// "dorediz camera helper: " and the message, at the default level.
void logHelper(const platform::Log& log, std::string_view message);

}  // namespace dorediz::camerahelper
