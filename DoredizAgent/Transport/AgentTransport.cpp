/*
 * Supplies fallbacks for the richer ways to run a step. runStage and runQuick forward to the run
 * that takes metadata, which forwards to the plain run. The calls are virtual, so a transport that
 * overrides the metadata version changes what the other two do.
 */
#include "DoredizAgent/Transport/AgentTransport.h"

namespace dorediz::agent {

platform::Task<AgentResponse> AgentTransport::run(AgentKind kind, std::vector<JSONValue> input,
                                                  std::optional<RequestMeta>,
                                                  platform::CancelToken cancel) const {
    // Passing the token third selects the pure virtual overload, so this does not call itself.
    return run(kind, std::move(input), std::move(cancel));
}

platform::Task<AgentResponse> AgentTransport::runStage(AgentKind kind, std::vector<JSONValue> input,
                                                       std::optional<RequestMeta> meta, bool,
                                                       platform::CancelToken cancel) const {
    return run(kind, std::move(input), std::move(meta), std::move(cancel));
}

platform::Task<AgentResponse> AgentTransport::runQuick(std::vector<JSONValue> input,
                                                       std::optional<RequestMeta> meta,
                                                       platform::CancelToken cancel) const {
    return run(AgentKind::chat, std::move(input), std::move(meta), std::move(cancel));
}

}  // namespace dorediz::agent
