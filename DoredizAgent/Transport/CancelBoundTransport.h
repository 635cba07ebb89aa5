#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "DoredizAgent/Transport/AgentTransport.h"

namespace dorediz::agent {

// Another transport whose every step is also cancelled by one token: work that does not carry
// a token of its own (a deck build, a slide rebuild started from a chat turn) stops with the
// turn that started it. The step's own token still counts.
class CancelBoundTransport final : public AgentTransport {
  public:
    CancelBoundTransport(std::shared_ptr<const AgentTransport> inner, platform::CancelToken bound)
        : inner_(std::move(inner)), bound_(std::move(bound)) {}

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
    std::shared_ptr<const AgentTransport> inner_;
    platform::CancelToken bound_;
};

}  // namespace dorediz::agent
