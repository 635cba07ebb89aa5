#pragma once

#include <map>
#include <optional>
#include <string>

#include "DoredizCore/Listening/LiveCaptureHealth.h"

namespace dorediz::core {

// Whether listening as a whole works: the capture status, transcribers that are down, and whether
// the other side of the call is heard. A plain value; times are seconds on the caller's clock.
struct ListeningEvidence {
    static constexpr double transcriberGrace = 120;
    static constexpr double unheardAfter = 60;

    ListeningEvidence(bool expectsOtherSide, bool otherSideHeard)
        : expectsOtherSide(expectsOtherSide), otherSideHeard(otherSideHeard) {}

    // Transcribers are named "mic" and "system".
    void transcriber(const std::string& name, bool connected, double now);
    void otherSide(bool heard);
    void micLine(double at);

    bool transcriptionDown() const { return !downSince.empty(); }
    LiveCaptureHealth::Status status() const;
    std::optional<double> transcriptionDeadline() const;
    bool transcriptionLost(double now) const;

    bool operator==(const ListeningEvidence&) const = default;

    LiveCaptureHealth::Status capture = LiveCaptureHealth::Status::healthy;
    bool expectsOtherSide = false;
    bool otherSideHeard = false;
    std::map<std::string, double> downSince;
    std::optional<double> firstUnheard;
    std::optional<double> lastUnheard;
};

}  // namespace dorediz::core
