#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizCore/Updates/UpdatePolicy.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// Why a ready update is held, and how often a hold is reported.
struct UpdateHold {
    enum class Reason { cameraHeld, inCall, agentTurn, drawing, notIdle, other };

    // What keeps the app busy right now.
    struct Work {
        bool inCall = false;
        bool agentTurn = false;
        bool drawing = false;
        bool operator==(const Work&) const = default;
    };

    // The reasons already reported for one update version.
    struct Record {
        static constexpr const char* defaultsKey = "telemetry.updateBlocked";

        std::string version;
        std::vector<std::string> reasons;  // raw words, in order of first report
        platform::Clock::WallTime lastSentAt;

        // "lastSentAt" as an internet date-time text.
        nlohmann::json stored() const;
        static std::optional<Record> restore(const std::optional<nlohmann::json>& stored);

        bool operator==(const Record&) const = default;
    };

    static constexpr double repeatAfter = 86400;

    static std::string_view rawValue(Reason reason);
    static std::optional<Reason> reasonFromRaw(std::string_view raw);

    // None when nothing holds the update.
    static std::optional<Reason> reason(UpdatePolicy::Kind kind, const UpdatePolicy::Moment& moment,
                                        const Work& work);
    // The record to store and report, or none when this hold need not be reported now.
    static std::optional<Record> report(Reason reason, const std::string& version,
                                        const std::optional<Record>& record,
                                        platform::Clock::WallTime now);
};

}  // namespace dorediz::core
