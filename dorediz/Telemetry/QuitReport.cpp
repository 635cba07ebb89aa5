/*
 * Turns the state at quit into the flat properties of one event.
 */
#include "dorediz/Telemetry/QuitReport.h"

#include <algorithm>

namespace dorediz::Telemetry {

Properties QuitReport::properties() const {
    // Sorts a copy, as the method is const, so the same flows give the same text in whatever order
    // they were added: "sync" and "call" become "call,sync", and no flows give an empty text.
    std::vector<std::string> sorted = running;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string& name : sorted) {
        joined += (joined.empty() ? "" : ",") + name;
    }
    Properties p;
    p.add("reason", reason.raw());
    p.add("uptime_seconds", uptimeSeconds);
    p.add("window", windowOpen ? "open" : "closed");
    p.add("place", place);
    p.add("in_call", inCall);
    p.add("running", joined);
    if (onboardingStep) {
        p.add("onboarding_step", onboardingStep->step);
        p.add("step_seconds", onboardingStep->seconds);
    }
    return p;
}

}  // namespace dorediz::Telemetry
