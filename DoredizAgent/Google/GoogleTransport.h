#pragma once

#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

class QNetworkAccessManager;

namespace dorediz::agent {

// One GET for the Google client.
struct GoogleRequest {
    QUrl url;
    // Set in order; "Authorization" travels only while redirects stay on the first origin.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body may not exceed this; GoogleTransport::anyBodyLimit when not set.
    std::optional<std::int64_t> maxBodyBytes;
    platform::CancelToken cancel;

    std::optional<std::string> header(std::string_view name) const;
};

// An answer as it came, whatever its status.
struct GoogleResponse {
    int status = 0;
    std::string body;
    QUrl url;  // after redirects
};

// The answer's body grew past the request's limit; the transfer was stopped there.
class GoogleBodyTooLarge : public std::runtime_error {
  public:
    explicit GoogleBodyTooLarge(std::int64_t limit);
    std::int64_t limit() const noexcept { return limit_; }

  private:
    std::int64_t limit_;
};

using GoogleFetch = std::function<platform::Task<GoogleResponse>(GoogleRequest)>;

// The QtNetwork transport behind the Google client: one access manager for Google on the
// main thread, no cookies, no cache and no stored credentials; TLS verified, plain http only
// to loopback. Redirects are followed here, never by Qt, so that the bearer token goes only
// to the origin it was meant for.
struct GoogleTransport {
    // No byte moving for this long ends the request (a slow 50 MB download is not cut).
    static constexpr std::chrono::seconds idleTimeout{60};
    static constexpr int maxRedirects = 10;
    // Ceiling on any answer held in memory when the request names no smaller one.
    static constexpr std::int64_t anyBodyLimit = 512LL * 1024 * 1024;

    static QNetworkAccessManager& session();

    // Throws NetworkError (no answer, a cut answer, a refused address, too many redirects),
    // platform::TimeoutError, platform::CancelledError, GoogleBodyTooLarge, and
    // GoogleAPIError::badResponse("an HTTP response") for an answer that is not HTTP.
    static platform::Task<GoogleResponse> get(GoogleRequest request,
                                              platform::Clock& clock = platform::Clock::system(),
                                              platform::Clock::Duration idle = idleTimeout);

    // `get` on `clock` as a client's transport.
    static GoogleFetch fetch(platform::Clock& clock = platform::Clock::system(),
                             platform::Clock::Duration idle = idleTimeout);
};

}  // namespace dorediz::agent
