#pragma once

// The session's state that every view of the open deck draws from: the decks, the slide on
// camera, the last shown slide, the cues and the open deck's id.

#include <functional>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

// Calls `changed` after each republish of any of them (not for the current values).
std::vector<model::Subscription> watchDeckState(AgentSession& agent, const std::function<void()>& changed);

}  // namespace dorediz::session
