#include "dorediz/Model/QuitReport.h"

#include <algorithm>

namespace dorediz::model {

std::string_view rawValue(QuitReport::Reason reason) {
    switch (reason) {
        case QuitReport::Reason::user: return "user";
        case QuitReport::Reason::update: return "update";
        case QuitReport::Reason::system: return "system";
        case QuitReport::Reason::other: return "other";
    }
    return "other";
}

std::string_view stageWord(OnboardingStage stage) {
    switch (stage) {
        case OnboardingStage::setup: return "setup";
        case OnboardingStage::nextCall: return "next_call";
        case OnboardingStage::done: return "done";
    }
    return "setup";
}

Properties QuitReport::properties() const {
    std::vector<std::string> sorted = running;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string& name : sorted) {
        joined += (joined.empty() ? "" : ",") + name;
    }
    Properties p = {{"reason", std::string(rawValue(reason))},
                    {"uptime_seconds", uptimeSeconds},
                    {"window", windowOpen ? "open" : "closed"},
                    {"place", place},
                    {"in_call", inCall},
                    {"running", joined}};
    if (onboardingStep) {
        p["onboarding_step"] = onboardingStep->step;
        p["step_seconds"] = onboardingStep->seconds;
    }
    return p;
}

}  // namespace dorediz::model
