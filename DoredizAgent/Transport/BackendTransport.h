#pragma once

#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Transport/AgentTransport.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The transport the app builds: each step goes to the maker's agent-turn service with the
// signed-in user's bearer token. The service holds the prompts and tools, so the request names
// the kind and carries flags instead.
class BackendTransport final : public AgentTransport {
  public:
    // Yields the bearer token for one request; called once per step, from several steps at
    // once. Its error fails the step before anything is sent.
    using TokenProvider = std::function<platform::Task<std::string>(platform::CancelToken)>;

    QUrl url;
    TokenProvider token;
    bool decks = false;
    bool deckPipeline = false;
    std::optional<std::string> model;
    // Times the request's limits.
    platform::Clock* clock = &platform::Clock::system();

    BackendTransport(QUrl url, bool decks, bool deckPipeline, std::optional<std::string> model,
                     TokenProvider token);

    using AgentTransport::run;
    platform::Task<AgentResponse> run(AgentKind kind, std::vector<JSONValue> input,
                                      platform::CancelToken cancel = {}) const override;
    platform::Task<AgentResponse> run(AgentKind kind, std::vector<JSONValue> input,
                                      std::optional<RequestMeta> meta,
                                      platform::CancelToken cancel = {}) const override;
    platform::Task<AgentResponse> runStage(AgentKind kind, std::vector<JSONValue> input,
                                           std::optional<RequestMeta> meta, bool retry,
                                           platform::CancelToken cancel = {}) const override;
    platform::Task<AgentResponse> runQuick(std::vector<JSONValue> input,
                                           std::optional<RequestMeta> meta,
                                           platform::CancelToken cancel = {}) const override;

    // The request body. Flags are sent only as true and only where they apply.
    static JSONValue body(AgentKind kind, std::vector<JSONValue> input,
                          const std::optional<RequestMeta>& meta, bool decks, bool deckPipeline,
                          bool quick, bool retry, const std::optional<std::string>& model);

  private:
    // Takes the printed body, so a step in flight holds its input once, as bytes.
    static platform::Task<AgentResponse> post(BackendTransport transport, QByteArray body,
                                              platform::CancelToken cancel);
};

}  // namespace dorediz::agent
