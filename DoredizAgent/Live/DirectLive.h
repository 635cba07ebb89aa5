#pragma once

#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "DoredizAgent/Live/LiveTransport.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Clock.h"

namespace dorediz::platform {
class Defaults;
}

namespace dorediz::agent {

// Where DirectLive's two services are: settings "dev.zanOrigin" and "dev.anthropicOrigin" when set.
struct DirectLiveHosts {
    static constexpr std::string_view defaultZanOrigin = "https://api.zan.ai";
    static constexpr std::string_view defaultAnthropicOrigin = "https://api.anthropic.com";
    static constexpr std::string_view zanSetting = "dev.zanOrigin";
    static constexpr std::string_view anthropicSetting = "dev.anthropicOrigin";

    QUrl zan{QString::fromUtf8(defaultZanOrigin.data(), defaultZanOrigin.size())};
    QUrl anthropic{QString::fromUtf8(defaultAnthropicOrigin.data(), defaultAnthropicOrigin.size())};

    static DirectLiveHosts fromDefaults(const platform::Defaults& defaults);
};

// A live transport without the product backend: questions go to an outside decider service,
// writes to the Messages API with one system prompt and one output schema per writer. Its
// configuration and prompts come from a settings folder:
//   live.json                 the live configuration, plus optional "shapeSchema" (the shape
//                             writer's output schema), "decider" and "writer" (model names)
//   prompts/live-<kind>.md    the system prompt of each writer kind
// The keys come from the secret store, never from a settings file. The app does not create
// one; it is for trying the live follower against outside services directly.
class DirectLive final : public LiveTransport {
  public:
    using Hosts = DirectLiveHosts;

    static constexpr std::string_view zanPath = "/v1/tandrelay";
    static constexpr std::string_view anthropicPath = "/v1/messages";
    static constexpr std::string_view defaultDecider = "zan-latest";
    static constexpr std::string_view defaultWriter = "claude-haiku-5-5";
    static constexpr std::chrono::seconds askTimeout{4};
    // Settings files larger than this are refused rather than read.
    static constexpr std::uintmax_t maxFileBytes = 4 * 1024 * 1024;

    std::string zanKey;
    std::string anthropicKey;
    JSONValue live;                            // "live.json"
    std::map<LiveWrite, std::string> prompts;  // trimmed, never empty
    Hosts hosts;
    platform::Clock* clock = &platform::Clock::system();

    // Reads the folder. Throws the file error for a missing or unreadable "live.json" or
    // prompt (or one above maxFileBytes), JSONParseError when "live.json" is not JSON, and
    // AgentError::definitionMissing("prompts/live-<kind>.md") for a blank prompt.
    DirectLive(std::string zanKey, std::string anthropicKey, const std::filesystem::path& folder,
               Hosts hosts = {});
    // The same with the keys DirectKeys::zan and DirectKeys::anthropic of `store` (a missing
    // key is empty, which the operation needing it refuses). `store` must outlive the task.
    static platform::Task<DirectLive> create(platform::SecretStore& store,
                                             std::filesystem::path folder, Hosts hosts = {});

    QUrl zanEndpoint() const;
    QUrl anthropicEndpoint() const;

    // Per writer kind: max_tokens 3000/300/1500/2000 and limits 20/6/10/15 s.
    static std::int64_t maxTokens(LiveWrite kind);
    static platform::Clock::Duration writeTimeout(LiveWrite kind);
    // The output schema of each kind; the shape's is "live.json"'s "shapeSchema" (null when
    // absent), the item's requires the given fields but "state", each once.
    JSONValue schema(LiveWrite kind, const std::vector<std::string>& fields) const;
    JSONValue askBody(JSONValue state, JSONValue questions) const;
    JSONValue writeBody(LiveWrite kind, const JSONValue& content,
                        const std::vector<std::string>& fields) const;
    // The writer's text blocks joined and read as JSON; JSONParseError when they are not.
    static JSONValue writerAnswer(const JSONValue& reply);

    // "live.json" without "shapeSchema"; AgentError::malformed("live.json") when it is not an
    // object.
    platform::Task<JSONValue> config(platform::CancelToken cancel = {}) const override;
    platform::Task<JSONValue> ask(JSONValue state, JSONValue questions,
                                  platform::CancelToken cancel = {}) const override;
    platform::Task<JSONValue> write(LiveWrite kind, JSONValue content,
                                    std::vector<std::string> fields,
                                    platform::CancelToken cancel = {}) const override;

  private:
    static platform::Task<JSONValue> askTask(DirectLive live, JSONValue body,
                                             platform::CancelToken cancel);
    static platform::Task<JSONValue> writeTask(DirectLive live, LiveWrite kind, JSONValue body,
                                               platform::CancelToken cancel);
};

}  // namespace dorediz::agent
