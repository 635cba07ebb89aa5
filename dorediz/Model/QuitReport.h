#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dorediz/Model/Services.h"
#include "dorediz/Telemetry/QuitReport.h"

namespace dorediz::model {

// Where the person was and what still ran when the app quit: the "app_quit" event's payload.
using QuitReport = dorediz::Telemetry::QuitReport;

std::string_view stageWord(OnboardingStage stage);
// The stage the tour stored: absent and unknown give setup; "look" and "call" are older names
// of cues and done.
OnboardingStage storedStage(const std::optional<std::string>& raw);

}  // namespace dorediz::model
