// The telemetry reason and the user-facing message of a Drive import failure.
#include <type_traits>

#include "DoredizAgent/Google/GoogleAPIError.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "dorediz/Account/AccountError.h"
#include "dorediz/Drive/GoogleDriveImport.h"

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
    if (const auto* own = dynamic_cast<const ImportError*>(&error)) {
        if (own->kind() == ImportError::Kind::nothingRead) {
            return "nothing_read";
        }
        return "exchange_" + std::to_string(own->status()) + "_" + own->text();
    }
    if (isTransportError(error)) {
        return "network";
    }
    return "other";
}

std::string GoogleDriveImport::message(const std::exception& error) {
    if (const auto* google = dynamic_cast<const agent::GoogleAPIError*>(&error)) {
        switch (google->kind()) {
            case GoogleKind::noAccess:
                return "Google wouldn\u2019t share that file. Pick it from the account that can open it.";
            case GoogleKind::notAPresentation:
                return "That\u2019s not a presentation. Pick Google Slides or PowerPoint.";
            case GoogleKind::unsupported:
                return "dorediz can\u2019t read that file yet. Pick Slides, Docs, Sheets, a PDF or a "
                       "picture.";
            case GoogleKind::tooLarge: return google->payload() + " is too large to attach.";
            case GoogleKind::unauthorized:
                return "Google ended the session before the file arrived. Try again.";
            case GoogleKind::rateLimited: return "Google is busy. Try again in a minute.";
            case GoogleKind::http:
            case GoogleKind::badResponse: break;
        }
    }
    if (const auto* own = dynamic_cast<const ImportError*>(&error)) {
        if (own->kind() == ImportError::Kind::nothingRead) {
            return "Nothing could be read from Google Drive. Try again.";
        }
        if (own->status() == 503) {
            return "Google Drive is not switched on in dorediz yet.";
        }
        return "Google's answer could not be used. Try again.";
    }
    if (const auto* account = dynamic_cast<const account::AccountError*>(&error);
        account && account->kind() == account::AccountError::Kind::notSignedIn) {
        return "Sign in to dorediz first.";
    }
    return std::string("Could not get the file from Google Drive: ") + error.what();
}

namespace {

// `text` of the error held, or `fallback` for a thrown value that is no std::exception.
template <typename Text, typename Result = std::invoke_result_t<Text, const std::exception&>>
Result ofHeld(std::exception_ptr error, Text text, Result fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return text(e);
    } catch (...) {
    }
    return fallback;
}

}  // namespace

std::string GoogleDriveImport::reason(std::exception_ptr error) {
    return ofHeld(error, [](const std::exception& e) { return reason(e); }, std::string("other"));
}

std::string GoogleDriveImport::message(std::exception_ptr error) {
    return ofHeld(error, [](const std::exception& e) { return message(e); },
                  std::string("Could not get the file from Google Drive: unknown error"));
}

std::string GoogleDriveImport::describe(std::exception_ptr error) {
    return ofHeld(error, [](const std::exception& e) { return std::string(e.what()); },
                  std::string("unknown error"));
}

bool GoogleDriveImport::isCancellation(std::exception_ptr error) {
    return ofHeld(
        error, [](const std::exception& e) { return dynamic_cast<const platform::CancelledError*>(&e) != nullptr; },
        false);
}

}  // namespace dorediz::model
