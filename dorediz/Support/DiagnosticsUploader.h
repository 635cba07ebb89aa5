#pragma once

// Sends one overlay diagnostics report to the backend with the user's ID token, trimmed in up
// to three steps to stay under the body limit.

#include <QNetworkAccessManager>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <string>

#include "dorediz/Model/Services.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::support {

class DiagnosticsUploader {
  public:
    using Json = nlohmann::json;
    using Receipt = model::DiagnosticsReceipt;

    static constexpr std::size_t maxBodyBytes = 524288;
    static constexpr platform::Clock::Duration timeout = std::chrono::seconds(30);
    // The receipt is a short object; a longer answer ends the exchange.
    static constexpr std::size_t maxAnswerBytes = 64 * 1024;

    struct Target {
        QUrl signInOrigin;  // "api/diagnostics" below it
        QNetworkAccessManager* network = nullptr;
        platform::Clock* clock = nullptr;
    };

    // The body {"kind", "reason", "bundle"} the backend reads, compact, with the bundle whole
    // or trimmed as little as fits; throws DiagnosticsFailure::tooLarge when even the last
    // step does not, and the JSON error of a text that is not UTF-8 unchanged.
    struct Body {
        std::string text;
        int step = 0;
    };
    static Body encoded(const Json& bundle, const std::string& reason);

    // Encodes off the main thread, posts on it (its network lives there); throws
    // DiagnosticsFailure.
    static platform::Task<Receipt> upload(Json bundle, std::string reason, std::string idToken,
                                          Target target);
};

}  // namespace dorediz::support
