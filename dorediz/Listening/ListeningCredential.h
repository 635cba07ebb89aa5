#pragma once

#include <QUrl>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/runtime/Task.h"

namespace dorediz::listening {

// Why no listening credential came; what() is the user-facing description.
class ListeningCredentialError : public std::runtime_error {
  public:
    enum class Kind { http, malformed, noSource };

    // The backend answered with `status` (0: not an HTTP answer).
    static ListeningCredentialError http(int status);
    // A 200 answer that makes no credential; `detail` is "not a JSON object", "no accessToken"
    // or "endpoint is not wss".
    static ListeningCredentialError malformed(std::string detail);
    static ListeningCredentialError noSource();

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const std::string& detail() const { return detail_; }

  private:
    ListeningCredentialError(Kind kind, const std::string& text, int status, std::string detail)
        : std::runtime_error(text), kind_(kind), status_(status), detail_(std::move(detail)) {}
    Kind kind_;
    int status_ = 0;
    std::string detail_;
};

// What the cloud transcriber opens its connections with, fetched from the backend once per
// listening run. The access token lives in memory only: never write or log it.
struct ListeningCredential {
    std::string accessToken;  // never empty
    QUrl endpoint;            // the streaming service's WebSocket address, always "wss"
    std::string model;

    // Largest backend answer read; a longer one is refused as malformed.
    static constexpr qint64 maxAnswerBytes = 1 << 20;

    // The backend's 200 answer. Throws ListeningCredentialError::malformed.
    static ListeningCredential fromJSON(std::string_view body);

    // One POST "{}" to `url` with the bearer token from `token` (whose error passes on before
    // anything is sent); TLS verified, 20 s without progress ends it. Throws the token's
    // error, a transport error (std::runtime_error with Qt's text) or ListeningCredentialError.
    static platform::Task<ListeningCredential> resolve(QUrl url,
                                                       std::function<platform::Task<std::string>()> token);

    bool operator==(const ListeningCredential&) const = default;
};

}  // namespace dorediz::listening
