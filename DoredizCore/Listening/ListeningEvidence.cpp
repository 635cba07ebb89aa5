/*
 * Keeps the evidence that listening works and reduces it to one status on request. Callers report
 * transcriber connections, whether the other side is heard, and microphone lines; status() and the
 * deadline methods derive their answers from those stored times without changing them.
 */
#include "DoredizCore/Listening/ListeningEvidence.h"

#include <algorithm>

namespace dorediz::core {

void ListeningEvidence::transcriber(const std::string& name, bool connected, double now) {
    if (connected) {
        downSince.erase(name);
    } else {
        // The first failure counts: a transcriber flapping down again keeps its deadline.
        downSince.emplace(name, now);
    }
}

void ListeningEvidence::otherSide(bool heard) {
    otherSideHeard = heard;
    if (heard) {
        firstUnheard.reset();
        lastUnheard.reset();
    }
}

void ListeningEvidence::micLine(double at) {
    if (!expectsOtherSide || otherSideHeard)
        return;
    // Lines may arrive out of time order, so both ends of the span are widened with min and max.
    firstUnheard = firstUnheard ? std::min(*firstUnheard, at) : at;
    lastUnheard = lastUnheard ? std::max(*lastUnheard, at) : at;
}

LiveCaptureHealth::Status ListeningEvidence::status() const {
    using Status = LiveCaptureHealth::Status;
    if (capture == Status::reconnecting || transcriptionDown())
        return Status::reconnecting;
    if (capture == Status::degraded)
        return Status::degraded;
    // The span runs between microphone lines, not up to now: lines at 10 and 70 reach 60 seconds
    // and degrade, a single line spans 0.
    if (firstUnheard && lastUnheard && *lastUnheard - *firstUnheard >= unheardAfter) {
        return Status::degraded;
    }
    return Status::healthy;
}

std::optional<double> ListeningEvidence::transcriptionDeadline() const {
    if (downSince.empty())
        return std::nullopt;
    // The transcriber down longest decides: down since 30 and 50 gives a deadline of 150.
    double earliest = downSince.begin()->second;
    for (const auto& [name, since] : downSince)
        earliest = std::min(earliest, since);
    return earliest + transcriberGrace;
}

bool ListeningEvidence::transcriptionLost(double now) const {
    const auto deadline = transcriptionDeadline();
    return deadline && now >= *deadline;
}

}  // namespace dorediz::core
