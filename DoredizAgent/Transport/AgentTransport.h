#pragma once

#include <optional>
#include <vector>

#include "DoredizAgent/Protocol/AgentKind.h"
#include "DoredizAgent/Protocol/AgentResponse.h"
#include "DoredizAgent/Protocol/RequestMeta.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

// Carries one model step: Responses-style input items out, the step's answer back. The agent
// loops see only this. Implementations are immutable values whose operations copy what they
// need, so a step in flight never depends on the transport object staying alive; several
// steps may run at once. Cancelling `cancel` ends the step with platform::CancelledError.
class AgentTransport {
  public:
    virtual ~AgentTransport() = default;

    virtual platform::Task<AgentResponse> run(AgentKind kind, std::vector<JSONValue> input,
                                              platform::CancelToken cancel = {}) const = 0;
    // Defaults to run(kind, input): the metadata is dropped.
    virtual platform::Task<AgentResponse> run(AgentKind kind, std::vector<JSONValue> input,
                                              std::optional<RequestMeta> meta,
                                              platform::CancelToken cancel = {}) const;
    // Defaults to run(kind, input, meta): `retry` is dropped.
    virtual platform::Task<AgentResponse> runStage(AgentKind kind, std::vector<JSONValue> input,
                                                   std::optional<RequestMeta> meta, bool retry,
                                                   platform::CancelToken cancel = {}) const;
    // Defaults to run(chat, input, meta).
    virtual platform::Task<AgentResponse> runQuick(std::vector<JSONValue> input,
                                                   std::optional<RequestMeta> meta,
                                                   platform::CancelToken cancel = {}) const;
};

}  // namespace dorediz::agent
