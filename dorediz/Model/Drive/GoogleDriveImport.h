#pragma once

#include <exception>
#include <string>

namespace dorediz::model {

// The Drive import's telemetry reason words, which the calendar connection shares.
class GoogleDriveImport {
  public:
    // The Google client's errors give "no_access", "google_http_" + status, "bad_response",
    // "not_a_presentation", "unsupported", "too_large", "unauthorized", "rate_limited";
    // transfer errors "network"; anything else "other".
    static std::string reason(const std::exception& error);
    static std::string reason(std::exception_ptr error);
};

}  // namespace dorediz::model
