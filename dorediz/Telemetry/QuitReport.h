#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Telemetry/TelemetryEnums.h"
#include "dorediz/Telemetry/TelemetryProperties.h"

namespace dorediz::Telemetry {

// Where the person was and what still ran when the app quit.
struct QuitReport {
    struct Reason : RawEnum<Reason> {
        enum Case { user, update, system, other };
        static constexpr std::array<std::string_view, 4> raws{"user", "update", "system", "other"};
        constexpr Reason(Case value) : RawEnum(value) {}
    };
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

    // "running" is the flows sorted and joined with ","; the onboarding pair only when present.
    Properties properties() const;
    bool operator==(const QuitReport&) const = default;
};

}  // namespace dorediz::Telemetry
