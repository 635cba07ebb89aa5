#pragma once

#include <QUrl>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Protocol/AgentDefinition.h"
#include "DoredizAgent/Transport/AgentTransport.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// Builds the body of an OpenAI-style Responses request.
struct ResponsesRequest {
    static constexpr std::int64_t defaultMaxOutputTokens = 16000;

    static JSONValue body(const std::string& model, const AgentDefinition& definition,
                          const std::vector<JSONValue>& input,
                          const std::optional<std::string>& reasoningEffort,
                          std::optional<std::int64_t> maxOutputTokens);
};

// Sends each step straight to a Responses endpoint with the caller's own key. The agent loops
// already speak the Responses items, so nothing is converted; nothing is stored on the
// service side (the loop sends reasoning items back itself). No retry.
class DirectOpenAITransport final : public AgentTransport {
  public:
    std::string apiKey;
    std::string model;
    std::map<AgentKind, AgentDefinition> definitions;
    QUrl baseURL;
    std::optional<std::string> reasoningEffort;
    std::optional<AgentDefinition> quick;
    platform::Clock* clock = &platform::Clock::system();

    DirectOpenAITransport(std::string apiKey, std::string model,
                          std::map<AgentKind, AgentDefinition> definitions, QUrl baseURL,
                          std::optional<std::string> reasoningEffort);

    // baseURL with one more path component, "responses".
    QUrl endpoint() const;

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

  private:
    static platform::Task<AgentResponse> step(DirectOpenAITransport transport, AgentKind kind,
                                              std::vector<JSONValue> input, bool retry,
                                              platform::CancelToken cancel);
};

}  // namespace dorediz::agent
