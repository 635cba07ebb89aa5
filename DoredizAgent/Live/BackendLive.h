#pragma once

#include <QUrl>

#include <chrono>

#include "DoredizAgent/Live/LiveTransport.h"
#include "DoredizAgent/Transport/BackendTransport.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The live transport of the shipped app: each operation is one JSON POST to the backend's
// live endpoint (the sign-in origin joined with "api/live"), with the signed-in user's bearer
// token. A plain value, freely copied; the token closure is called once per request, so a
// refreshed sign-in is picked up at the next one, and when it fails nothing is sent.
//
// Failures reach the caller unchanged: the token's error, TimeoutError when the operation's
// limit passes (a total on `clock`), NetworkError, AgentError::http (status and the first
// 2000 bytes of the body), AgentError::malformed("not JSON"), and for `ask`
// AgentError::malformed("live: no answers").
class BackendLive final : public LiveTransport {
  public:
    static constexpr std::chrono::seconds askTimeout{4};

    QUrl url;
    BackendTransport::TokenProvider token;
    platform::Clock* clock = &platform::Clock::system();

    // Stores both; sends nothing.
    BackendLive(QUrl url, BackendTransport::TokenProvider token)
        : url(std::move(url)), token(std::move(token)) {}
    // `origin` joined with "api/live" ("https://host/" and "https://host" give the same).
    static QUrl endpoint(const QUrl& origin);

    // Time limit of each operation: config 10 s, ask 4 s, shape 20 s, item 6 s, data 10 s,
    // memory 15 s.
    static platform::Clock::Duration configTimeout();
    static platform::Clock::Duration writeTimeout(LiveWrite kind);

    // The request bodies. "fields" goes with "item" only, always as an array.
    static JSONValue configBody();
    static JSONValue askBody(JSONValue state, JSONValue questions);
    static JSONValue writeBody(LiveWrite kind, JSONValue content,
                               const std::vector<std::string>& fields);
    // The "answers" object of an ask reply; AgentError::malformed("live: no answers") when
    // the reply has none.
    static JSONValue answers(const JSONValue& reply);

    platform::Task<JSONValue> config(platform::CancelToken cancel = {}) const override;
    platform::Task<JSONValue> ask(JSONValue state, JSONValue questions,
                                  platform::CancelToken cancel = {}) const override;
    platform::Task<JSONValue> write(LiveWrite kind, JSONValue content,
                                    std::vector<std::string> fields,
                                    platform::CancelToken cancel = {}) const override;

  private:
    static platform::Task<JSONValue> post(BackendLive live, JSONValue body,
                                          platform::Clock::Duration limit,
                                          platform::CancelToken cancel);
    static platform::Task<JSONValue> askAnswers(BackendLive live, JSONValue body,
                                                platform::CancelToken cancel);
};

}  // namespace dorediz::agent
