#pragma once

#include <string_view>

#include "dorediz/Model/Services.h"
#include "dorediz/Telemetry/QuitReport.h"

namespace dorediz::model {

// Where the person was and what still ran when the app quit: the "app_quit" event's payload.
using QuitReport = dorediz::Telemetry::QuitReport;

std::string_view stageWord(OnboardingStage stage);

}  // namespace dorediz::model
