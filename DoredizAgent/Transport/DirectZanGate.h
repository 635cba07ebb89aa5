#pragma once

#include <QUrl>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "DoredizAgent/Transport/WatcherGate.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// Asks an outside classifier directly, one request per cue, all at once. The watcher skips
// its step when no cue is likely enough to have changed.
class DirectZanGate final : public WatcherGate {
  public:
    static constexpr std::string_view defaultEndpoint = "https://api.zan.ai/v1/tandrelay";
    static constexpr std::string_view model = "zan-1.13.0";
    static constexpr double defaultThreshold = 0.4;
    static constexpr std::chrono::seconds timeout{3};

    std::string apiKey;
    std::string question;
    double threshold = defaultThreshold;
    QUrl endpoint{QString::fromUtf8(defaultEndpoint.data(), defaultEndpoint.size())};
    platform::Clock* clock = &platform::Clock::system();

    DirectZanGate(std::string apiKey, std::string question, double threshold = defaultThreshold)
        : apiKey(std::move(apiKey)), question(std::move(question)), threshold(threshold) {}

    // "prompts/gate.md" below the agent resource folder, trimmed. A read failure is thrown
    // as it is; a blank file is AgentError::definitionMissing("prompts/gate.md").
    static std::string loadQuestion(const std::filesystem::path& agentFolder);

    static JSONValue body(const std::string& state, const std::string& question);

    platform::Task<GateDecision> check(std::vector<GateState> states,
                                       platform::CancelToken cancel = {}) const override;

  private:
    static platform::Task<GateDecision> ask(DirectZanGate gate, std::vector<GateState> states,
                                            platform::CancelToken cancel);
    static platform::Task<std::pair<std::string, double>> askOne(DirectZanGate gate,
                                                                 GateState state,
                                                                 platform::CancelToken cancel);
};

}  // namespace dorediz::agent
