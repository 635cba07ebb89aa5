#pragma once

#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "DoredizAgent/Sync/CueSyncTransport.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The cue library of the maker's backend: every request is a POST of compact, key-sorted JSON
// to one endpoint with the signed-in user's bearer token. Holds nothing between requests.
class BackendCueSyncTransport final : public CueSyncTransport {
  public:
    // Yields the bearer token; called once per request, before anything is sent. Its error
    // fails that request and nothing reaches the network. The token is never logged.
    using TokenProvider = std::function<platform::Task<std::string>(platform::CancelToken)>;

    // No answer byte for this long ends a request (a held long poll stays well below it).
    static constexpr std::chrono::seconds requestTimeout{70};
    // Longest answer read: a full pass of thousands of cues, or a fetched file of several
    // megabytes in base64, stays far below it.
    static constexpr std::int64_t defaultMaxAnswerBytes = 128ll << 20;

    QUrl url;
    TokenProvider token;
    // Times the request's limits; must outlive every request.
    platform::Clock* clock = &platform::Clock::system();
    std::int64_t maxAnswerBytes = defaultMaxAnswerBytes;

    BackendCueSyncTransport(QUrl url, TokenProvider token,
                            platform::Clock& clock = platform::Clock::system());

    // Every status is an answer (a 500 with a message, a 502 page); a body that is not JSON,
    // an empty one included, reads as null. Throws the token's error, NetworkError,
    // AgentError::malformed for an answer over maxAnswerBytes, platform::TimeoutError and,
    // only when `cancel` was cancelled, platform::CancelledError.
    platform::Task<Answer> send(JSONValue body, platform::CancelToken cancel = {}) const override;

  private:
    static platform::Task<Answer> exchange(QUrl url, TokenProvider token, platform::Clock* clock,
                                           std::int64_t maxAnswerBytes, JSONValue body,
                                           platform::CancelToken cancel);
};

}  // namespace dorediz::agent
