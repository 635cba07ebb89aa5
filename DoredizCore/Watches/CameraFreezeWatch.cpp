/*
 * Turns periodic observations into at most one action per tick. A freeze episode starts at the
 * first frozen tick and ends when the service has answered for the whole settle time, which resets
 * everything.
 */
#include "DoredizCore/Watches/CameraFreezeWatch.h"

#include <algorithm>
#include <cmath>

namespace dorediz::core {

namespace {

// Truncated to whole seconds; negative spans (a clock that ran backwards) give 0.
int wholeSeconds(double span) {
    return span > 0 && std::isfinite(span) ? static_cast<int>(std::min(span, 2e9)) : 0;
}

}  // namespace

CameraFreezeWatch::Action CameraFreezeWatch::tick(bool frozen, bool answering, double now) {
    if (answering) {
        if (!answeringSince_) {
            answeringSince_ = now;
        }
        if (frozenSince_ && now - *answeringSince_ >= settle) {
            // Copied out because the reset on the next lines clears them.
            const int restarts = restarts_;
            const bool over = episodeOver_;
            const double seconds = now - *frozenSince_;
            *this = CameraFreezeWatch();
            // A freeze that passed without a restart, or was already given up, ends silently. The
            // reported seconds include the settle time.
            if (restarts >= 1 && !over) {
                return Action::recovered(restarts, wholeSeconds(seconds));
            }
        }
        return Action::none();
    }
    answeringSince_.reset();
    if (!frozen) {
        return Action::none();  // the episode, if any, goes on
    }
    // Kept through short answers, so a brief recovery does not restart the count.
    if (!frozenSince_) {
        frozenSince_ = now;
    }
    const double since = *frozenSince_;
    if (now < since + threshold || episodeOver_) {
        return Action::none();
    }
    if (restarts_ < static_cast<int>(restartDelays.size())) {
        // Frozen since 100, the restarts fall due at 110 and 140, and giving up at 170.
        if (now >= since + threshold + restartDelays[static_cast<std::size_t>(restarts_)]) {
            ++restarts_;
            return Action::restart(restarts_, wholeSeconds(now - since));
        }
        return Action::none();
    }
    if (now >= since + threshold + giveUpAfter) {
        episodeOver_ = true;
        return Action::gaveUp(restarts_, wholeSeconds(now - since));
    }
    return Action::none();
}

}  // namespace dorediz::core
