#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::core {

// The background stage's status as the camera service publishes it in "activity.json".
struct BackgroundReport {
    enum class State { warming, ready, failed };

    std::optional<std::string> model;  // "run3" or "b0"
    State state = State::warming;
    std::optional<std::int64_t> loadMs;
    std::optional<double> p50Ms;
    std::optional<double> p95Ms;
    std::optional<std::int64_t> neuralEngineOps;
    std::optional<std::int64_t> otherOps;
    std::optional<std::string> fallback;   // "slow" or "load"
    std::optional<std::string> loadError;  // "other" or "predict"
    std::optional<std::string> cache;      // the model-cache router's word

    // "state" always, every other member only when present.
    nlohmann::json json() const;
    // No value unless "state" is one of the three words; other members are taken when present
    // and of the right kind (any number for the numeric ones).
    static std::optional<BackgroundReport> fromJson(const nlohmann::json& object);

    bool operator==(const BackgroundReport&) const = default;
};

inline constexpr std::array<BackgroundReport::State, 3> allBackgroundReportStates{
    BackgroundReport::State::warming, BackgroundReport::State::ready,
    BackgroundReport::State::failed};

std::string_view rawValue(BackgroundReport::State state);
std::optional<BackgroundReport::State> backgroundReportStateFromRaw(std::string_view raw);

}  // namespace dorediz::core
