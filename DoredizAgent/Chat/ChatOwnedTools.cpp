// The tools the chat turn answers itself: the staged deck build and the slide rebuild. Both
// hold their own models' exchanges, so they get the agent's transport bound to the turn's
// cancellation, a request context of their own and the turn's status line.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "DoredizAgent/Chat/ChatAgent.h"
#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/SlideRebuild/SlideRebuild.h"
#include "DoredizAgent/Transport/CancelBoundTransport.h"

namespace dorediz::agent {

bool ChatAgent::takesStagedDeck(const FunctionCall& call) {
    return DeckPipeline::handles(call.arguments);
}

std::shared_ptr<const AgentTransport> ChatAgent::turnTransport() const {
    platform::CancelToken turn;
    if (turnCancel_) {
        turn = turnCancel_->token();
    }
    return std::make_shared<CancelBoundTransport>(transport, std::move(turn));
}

RequestMeta::Context ChatAgent::freshMetaContext() const {
    return metaContext ? metaContext() : RequestMeta::Context(true, std::nullopt);
}

platform::Task<ToolResult> ChatAgent::buildDeckStaged(ChatAgent& agent, FunctionCall call) {
    const platform::Lifetime::Guard guard = agent.lifetime_.guard();
    ChatAgent* const self = &agent;
    std::function<void(bool)> building = [self, guard](bool on) {
        if (guard) {
            self->isBuildingDeck_ = on;
        }
    };
    const auto status = agent.statusClosure();
    std::optional<ToolResult> result;
    try {
        // Started before the wait: g++ 12 destroys temporaries of a co_await expression twice.
        auto running = DeckPipeline::build(
            agent.workspace, agent.turnTransport(), agent.executor.services,
            agent.freshMetaContext(), std::move(call.arguments),
            [status](std::optional<std::string> text) { status(text); }, building);
        result.emplace(co_await std::move(running));
    } catch (const std::exception& error) {
        result.emplace(ToolResult::error(error.what()));
    }
    // Cleared on every end, also when the pipeline never got to it.
    building(false);
    co_return std::move(*result);
}

platform::Task<ToolResult> ChatAgent::rebuildSlides(ChatAgent& agent, FunctionCall call) {
    // Everything the run needs is copied into it: the agent is not touched after the wait.
    SlideRebuild rebuild(agent.workspace, agent.turnTransport(), agent.executor,
                         agent.freshMetaContext(), agent.statusClosure());
    rebuild.clock = agent.clock;
    std::optional<ToolResult> result;
    try {
        auto running = rebuild.run(std::move(call.arguments));
        result.emplace(co_await std::move(running));
    } catch (const std::exception& error) {
        result.emplace(ToolResult::error(error.what()));
    }
    co_return std::move(*result);
}

}  // namespace dorediz::agent
