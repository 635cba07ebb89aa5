/*
 * Converts the background stage's status to JSON and back. Both directions share the words of
 * rawValue(), since parsing compares the text with the word of each listed state. The member keys
 * are spelled separately in json() and fromJson() and have to be kept equal by hand.
 */
#include "DoredizCore/Control/BackgroundReport.h"

#include "DoredizCore/Control/JsonText.h"

namespace dorediz::core {

namespace field = json_field;

std::string_view rawValue(BackgroundReport::State state) {
    switch (state) {
        case BackgroundReport::State::ready:
            return "ready";
        case BackgroundReport::State::failed:
            return "failed";
        // Handled by the return after the switch, which also gives a value outside the enum a
        // word.
        case BackgroundReport::State::warming:
            break;
    }
    return "warming";
}

std::optional<BackgroundReport::State> backgroundReportStateFromRaw(std::string_view raw) {
    // A state missing from this list could be written but not read back, so a new one must be
    // added there as well as in rawValue().
    for (const auto state : allBackgroundReportStates) {
        if (raw == rawValue(state)) {
            return state;
        }
    }
    return std::nullopt;
}

nlohmann::json BackgroundReport::json() const {
    nlohmann::json object = {{"state", std::string(rawValue(state))}};
    field::putIfPresent(object, "model", model);
    field::putIfPresent(object, "loadMs", loadMs);
    field::putIfPresent(object, "p50Ms", p50Ms);
    field::putIfPresent(object, "p95Ms", p95Ms);
    field::putIfPresent(object, "neuralEngineOps", neuralEngineOps);
    field::putIfPresent(object, "otherOps", otherOps);
    field::putIfPresent(object, "fallback", fallback);
    field::putIfPresent(object, "loadError", loadError);
    field::putIfPresent(object, "cache", cache);
    return object;
}

std::optional<BackgroundReport> BackgroundReport::fromJson(const nlohmann::json& object) {
    // The state is the one required member: an object with all its timings but the state "done"
    // gives no report.
    const auto parsedState = field::word(object, "state", backgroundReportStateFromRaw);
    if (!parsedState) {
        return std::nullopt;
    }
    BackgroundReport report;
    report.state = *parsedState;
    report.model = field::text(object, "model");
    report.loadMs = field::integer(object, "loadMs");
    report.p50Ms = field::number(object, "p50Ms");
    report.p95Ms = field::number(object, "p95Ms");
    report.neuralEngineOps = field::integer(object, "neuralEngineOps");
    report.otherOps = field::integer(object, "otherOps");
    report.fallback = field::text(object, "fallback");
    report.loadError = field::text(object, "loadError");
    report.cache = field::text(object, "cache");
    return report;
}

}  // namespace dorediz::core
