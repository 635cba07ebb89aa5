#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Model/Services.h"

namespace dorediz::model {

// Where the person was and what still ran when the app quit.
struct QuitReport {
    enum class Reason { user, update, system, other };
    struct OnboardingStep {
        std::string step;
        long long seconds = 0;
        bool operator==(const OnboardingStep&) const = default;
    };

    Reason reason = Reason::other;
    long long uptimeSeconds = 0;
    bool windowOpen = false;
    std::string place;  // "none", "onboarding" or a page word
    std::optional<OnboardingStep> onboardingStep;
    bool inCall = false;
    std::vector<std::string> running;

    // The "app_quit" event's properties.
    Properties properties() const;
    bool operator==(const QuitReport&) const = default;
};

std::string_view rawValue(QuitReport::Reason reason);
std::string_view stageWord(OnboardingStage stage);

}  // namespace dorediz::model
