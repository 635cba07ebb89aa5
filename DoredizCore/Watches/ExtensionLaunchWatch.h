#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizCore/Control/ActivityDocument.h"
#include "platform/system/Defaults.h"

namespace dorediz::core {

// Notices that the camera service is activated but not running (or runs an out-of-date
// build), and decides when to kick its launch job, when to give up, and how a hand-over to
// a new version ended. Times are seconds since 1970, passed in by the caller.
class ExtensionLaunchWatch {
  public:
    static constexpr double grace = 5;
    static constexpr double swapGrace = 1;
    static constexpr std::array<double, 5> kickDelays{0, 5, 15, 35, 75};
    static constexpr double giveUpAfter = 90;
    static constexpr double swapSettleLimit = 120;

    struct Action {
        enum class Kind { none, kick, recovered, gaveUp };
        Kind kind = Kind::none;
        int kicks = 0;    // kick: the attempt (1-5); recovered, gaveUp: the kicks
        int seconds = 0;  // recovered only

        static Action none() { return {}; }
        static Action kick(int attempt) { return {Kind::kick, attempt, 0}; }
        static Action recovered(int kicks, int seconds) {
            return {Kind::recovered, kicks, seconds};
        }
        static Action gaveUp(int kicks) { return {Kind::gaveUp, kicks, 0}; }
        bool operator==(const Action&) const = default;
    };

    struct SwapSettlement {
        enum class Result { clean, recovered, notRecovered };
        Result result = Result::clean;
        int kicks = 0;
        double seconds = 0;

        static std::string_view rawValue(Result result);
        static std::optional<Result> resultFromRaw(std::string_view raw);
        bool operator==(const SwapSettlement&) const = default;
    };

    // The part that outlives app restarts, for one build of the camera service.
    struct Record {
        static constexpr const char* defaultsKey = "extension.launchWatch";

        std::string build;
        int attempts = 0;
        bool gaveUp = false;
        std::optional<double> firstAttemptAt;

        nlohmann::json encoded() const;
        // None for anything that is not a whole record.
        static std::optional<Record> decode(const nlohmann::json& value);

        // The stored record; one that does not decode counts as none.
        static std::optional<Record> load(const platform::Defaults& defaults);
        // Removes the key for none; writes only when the record differs from the stored one.
        static void store(platform::Defaults& defaults, const std::optional<Record>& record);

        bool operator==(const Record&) const = default;
    };

    ExtensionLaunchWatch() = default;
    ExtensionLaunchWatch(const std::optional<Record>& restoring,
                         const std::optional<std::string>& build);

    std::optional<Record> record(const std::optional<std::string>& build) const;
    bool hasGivenUp() const { return gaveUp_; }

    void swapStarted(double now, std::optional<std::int32_t> oldPid);
    std::optional<SwapSettlement> takeSwapSettlement();

    Action tick(bool extensionActive, const std::optional<std::string>& expectedVersion,
                const std::optional<ExtensionPresence>& presence, bool processGone, bool streaming,
                double now);

    // Whether a running build satisfies the expected one.
    static bool build(const std::optional<std::string>& running,
                      const std::optional<std::string>& expected);

    int kicks() const { return kicks_; }
    int totalKicks() const { return totalKicks_; }
    bool episodeOver() const { return episodeOver_; }
    const std::optional<double>& expectingSince() const { return expectingSince_; }
    bool swapPending() const { return swapAt_.has_value(); }

    bool operator==(const ExtensionLaunchWatch&) const = default;

  private:
    std::optional<double> expectingSince_;
    int kicks_ = 0;
    int totalKicks_ = 0;
    std::optional<double> firstKickAt_;
    bool gaveUp_ = false;
    bool episodeOver_ = false;
    std::optional<double> swapAt_;
    std::optional<std::int32_t> swapOldPid_;
    int swapKicks_ = 0;
    std::optional<SwapSettlement> settled_;
};

}  // namespace dorediz::core
