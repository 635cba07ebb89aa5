#pragma once

// The sentences the guide card and the check card show for each call application. The
// walkthrough describes the applications' desktop clients as their makers ship them.

#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallCheck.h"
#include "dorediz/Onboarding/CallApps.h"

namespace dorediz::guide::texts {

using model::CallApp;

// The application's name in the card's title ("Google Meet"); none for another application.
std::optional<std::string> titleName(CallApp app);
// In the question and the check button ("Meet", "your call app").
std::string questionName(CallApp app);
// In the waiting line ("Google Meet", "your app").
std::string waitingName(CallApp app);

// The walkthrough's step texts, in order.
const std::vector<std::string>& steps(CallApp app);
std::string mirrorNote(CallApp app);
std::string letGoNote(CallApp app);

// The check card's.
std::string checkQuestion(CallApp app);
std::string checkInstruction(CallApp app);
std::string wholeTitle(CallApp app);
// The tips after an answer of blurred or cut; none for whole.
std::vector<std::string> tips(CallApp app, agent::CallCheck::Answer answer);

}  // namespace dorediz::guide::texts
