#include "dorediz/Session/DeckWatch.h"

#include <memory>

namespace dorediz::session {

std::vector<model::Subscription> watchDeckState(AgentSession& agent, const std::function<void()>& changed) {
    // A subscription delivers the current value at once; the watcher skips those.
    auto started = std::make_shared<bool>(false);
    auto again = [started, changed](const auto&) {
        if (*started) {
            changed();
        }
    };
    std::vector<model::Subscription> out;
    out.push_back(agent.published.decks.subscribe(again));
    out.push_back(agent.published.slide.subscribe(again));
    out.push_back(agent.published.lastShownSlide.subscribe(again));
    out.push_back(agent.published.cues.subscribe(again));
    out.push_back(agent.openDeckID.subscribe(again));
    *started = true;
    return out;
}

}  // namespace dorediz::session
