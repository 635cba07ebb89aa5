/*
 * Runs one request from claim to stored result. Failures along the way are logged rather than
 * returned, so the exit status stays 0.
 */
#include "camera-helper/Helper/HelperRun.h"

namespace dorediz::camerahelper {

void logHelper(const platform::Log& log, std::string_view message) {
    log.notice("dorediz camera helper: {}", message);
}

int runCameraHelper(const std::filesystem::path& base, pid_t pid, const CameraHelper& helper,
                    const platform::Clock& clock, const platform::Log& log) {
    const auto claim = core::CameraHelperFiles::claimRequest(base, pid, clock.now());
    // Two different cases: nothing was there to claim, or something was claimed but gave no usable
    // request. Neither reaches the helper, and no result is written.
    if (!claim.claimed) {
        logHelper(log, "no request");
        return 0;
    }
    if (!claim.request) {
        logHelper(log, "request unreadable or stale");
        return 0;
    }
    const core::CameraHelperResult result = helper.perform(*claim.request);
    logHelper(log, summaryLine(result));
    if (const auto error =
            core::CameraHelperFiles::write(result, core::CameraHelperFiles::resultURL(base))) {
        logHelper(log, "result not written: " + error.message());
    }
    return 0;
}

}  // namespace dorediz::camerahelper
