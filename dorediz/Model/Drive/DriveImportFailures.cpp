// The telemetry reason of a failure that reached Google or the network.
#include "DoredizAgent/Google/GoogleAPIError.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "dorediz/Model/Drive/GoogleDriveImport.h"
#include "platform/runtime/Task.h"

namespace dorediz::model {

namespace {

using GoogleKind = agent::GoogleAPIError::Kind;

// A failure to load from the network at all: the connection, or its time limit.
bool isTransportError(const std::exception& error) {
    return dynamic_cast<const agent::NetworkError*>(&error) ||
           dynamic_cast<const platform::TimeoutError*>(&error);
}

}  // namespace

std::string GoogleDriveImport::reason(const std::exception& error) {
    if (const auto* google = dynamic_cast<const agent::GoogleAPIError*>(&error)) {
        switch (google->kind()) {
            case GoogleKind::noAccess: return "no_access";
            case GoogleKind::http: return "google_http_" + std::to_string(google->status());
            case GoogleKind::badResponse: return "bad_response";
            case GoogleKind::notAPresentation: return "not_a_presentation";
            case GoogleKind::unsupported: return "unsupported";
            case GoogleKind::tooLarge: return "too_large";
            case GoogleKind::unauthorized: return "unauthorized";
            case GoogleKind::rateLimited: return "rate_limited";
        }
    }
    if (isTransportError(error)) {
        return "network";
    }
    return "other";
}

std::string GoogleDriveImport::reason(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return reason(e);
    } catch (...) {
    }
    return "other";
}

}  // namespace dorediz::model
