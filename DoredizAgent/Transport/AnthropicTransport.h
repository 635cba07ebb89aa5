#pragma once

#include <QUrl>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Protocol/AgentDefinition.h"
#include "DoredizAgent/Transport/AgentTransport.h"
#include "platform/system/Clock.h"

class QNetworkAccessManager;

namespace dorediz::agent {

// Sends each step straight to Anthropic's Messages API. Input items in the Responses
// vocabulary become Messages messages; the answer's raw content blocks travel back in one
// "anthropic_turn" item, and the Responses-style items made from them carry
// "anthropic_echo": true, so the next step restores the assistant turn block for block.
// Paused turns are continued (at most 4 times) and overloaded answers retried after 4, 8, 16
// and 32 s on the clock.
class AnthropicTransport final : public AgentTransport {
  public:
    static constexpr std::string_view defaultOrigin = "https://api.anthropic.com";
    static constexpr std::string_view apiVersion = "2023-06-01";
    static constexpr std::int64_t defaultMaxTokens = 16000;
    static constexpr int maxContinuations = 4;
    static constexpr int maxRetries = 4;
    static constexpr std::chrono::seconds requestTimeout{60};
    static constexpr std::chrono::seconds resourceTimeout{900};

    std::string apiKey;
    std::optional<std::string> workspaceID;
    std::string model;
    std::map<AgentKind, AgentDefinition> definitions;
    std::optional<std::string> effort;
    bool contextAsSystem = false;
    std::int64_t maxTokens = defaultMaxTokens;
    std::optional<AgentDefinition> quick;
    // Scheme and host of the Messages endpoint; requests go to its "/v1/messages".
    QUrl origin{QString::fromUtf8(defaultOrigin.data(), defaultOrigin.size())};
    platform::Clock* clock = &platform::Clock::system();

    AnthropicTransport(std::string apiKey, std::optional<std::string> workspaceID,
                       std::string model, std::map<AgentKind, AgentDefinition> definitions,
                       std::optional<std::string> effort, bool contextAsSystem);

    // Request side.
    static std::vector<JSONValue> messages(const std::vector<JSONValue>& items,
                                           bool contextAsSystem);
    static std::vector<JSONValue> parts(const JSONValue* content);
    static std::optional<std::pair<std::string, std::string>> dataURL(const std::string* text);
    static std::string imageType(std::string_view base64, const std::string& declared);
    JSONValue requestBody(const AgentDefinition& definition, const std::vector<JSONValue>& messages,
                          const std::optional<std::string>& effort) const;
    QUrl endpoint() const;
    // The Messages API's own session, apart from the shared one.
    static QNetworkAccessManager& session();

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

    // One request with its retries; the 2xx answer as JSON (JSONParseError when unreadable).
    platform::Task<JSONValue> post(JSONValue body, platform::CancelToken cancel = {}) const;

    // Answer side: content blocks of all answers of a step, the last stop reason and the
    // usage totals by the Messages API's keys.
    static AgentResponse response(const std::vector<JSONValue>& content, const std::string& stop,
                                  const std::map<std::string, double>& usage);

  private:
    static platform::Task<AgentResponse> step(AnthropicTransport transport, AgentKind kind,
                                              std::vector<JSONValue> input, bool retry,
                                              platform::CancelToken cancel);
    static platform::Task<JSONValue> send(AnthropicTransport transport, JSONValue body,
                                          platform::CancelToken cancel);
};

}  // namespace dorediz::agent
