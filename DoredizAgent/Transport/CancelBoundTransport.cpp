/*
 * Runs every step of an inner transport under a token that two sides can cancel: the one bound to
 * this transport and the one passed by the caller. Each method packs its arguments and the inner
 * transport into a one-shot Step, and either joins the two tokens, starts the step and awaits it.
 */
#include "DoredizAgent/Transport/CancelBoundTransport.h"

#include <functional>
#include <memory>
#include <utility>

namespace dorediz::agent {

namespace {

using Step = std::function<platform::Task<AgentResponse>(platform::CancelToken)>;

// Runs the step (called once) under a token cancelled by either of the two. The inner
// transport is held by the step, so the step never depends on this transport staying alive.
platform::Task<AgentResponse> either(Step step, platform::CancelToken bound,
                                     platform::CancelToken own) {
    // The source is built on the bound token, and the registration below links the caller's token
    // to it. The registration is declared after the source, so it is destroyed first when the
    // frame goes.
    const auto both = std::make_shared<const platform::CancelSource>(bound);
    // May run on another thread, even while this frame goes: it holds the source weakly.
    const platform::CancelRegistration registration =
        own.onCancel([weak = std::weak_ptr<const platform::CancelSource>(both)] {
            // The lock fails once the frame has released the source; a late cancel then does
            // nothing.
            if (const auto source = weak.lock()) {
                source->cancel();
            }
        });
    // The step stays in this frame until the awaited task ends, which keeps the inner transport
    // alive for that long.
    auto running = step(both->token());
    co_return co_await std::move(running);
}

}  // namespace

platform::Task<AgentResponse> CancelBoundTransport::run(AgentKind kind,
                                                        std::vector<JSONValue> input,
                                                        platform::CancelToken cancel) const {
    // Captures inner_ itself and not this. The lambda is mutable because it moves the input out
    // when called, so a second call would find the input already moved from.
    Step step = [inner = inner_, kind,
                 input = std::move(input)](platform::CancelToken token) mutable {
        return inner->run(kind, std::move(input), std::move(token));
    };
    return either(std::move(step), bound_, std::move(cancel));
}

platform::Task<AgentResponse> CancelBoundTransport::run(AgentKind kind,
                                                        std::vector<JSONValue> input,
                                                        std::optional<RequestMeta> meta,
                                                        platform::CancelToken cancel) const {
    // The meta is moved along with the input, to reach the inner overload that takes it.
    Step step = [inner = inner_, kind, input = std::move(input),
                 meta = std::move(meta)](platform::CancelToken token) mutable {
        return inner->run(kind, std::move(input), std::move(meta), std::move(token));
    };
    return either(std::move(step), bound_, std::move(cancel));
}

platform::Task<AgentResponse> CancelBoundTransport::runStage(AgentKind kind,
                                                             std::vector<JSONValue> input,
                                                             std::optional<RequestMeta> meta,
                                                             bool retry,
                                                             platform::CancelToken cancel) const {
    // Forwards to the inner runStage rather than run, so the retry flag is kept.
    Step step = [inner = inner_, kind, input = std::move(input), meta = std::move(meta),
                 retry](platform::CancelToken token) mutable {
        return inner->runStage(kind, std::move(input), std::move(meta), retry, std::move(token));
    };
    return either(std::move(step), bound_, std::move(cancel));
}

platform::Task<AgentResponse> CancelBoundTransport::runQuick(std::vector<JSONValue> input,
                                                             std::optional<RequestMeta> meta,
                                                             platform::CancelToken cancel) const {
    // Needs its own wrapper so that the inner transport's quick path is used, with the same joined
    // cancelling.
    Step step = [inner = inner_, input = std::move(input),
                 meta = std::move(meta)](platform::CancelToken token) mutable {
        return inner->runQuick(std::move(input), std::move(meta), std::move(token));
    };
    return either(std::move(step), bound_, std::move(cancel));
}

}  // namespace dorediz::agent
