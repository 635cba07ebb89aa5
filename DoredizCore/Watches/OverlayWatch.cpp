#include "DoredizCore/Watches/OverlayWatch.h"

#include <algorithm>

namespace dorediz::core {

namespace {

// Whole seconds from `from` to `to`, truncated; a clock that ran backwards gives 0.
int wholeSeconds(OverlayWatch::Time from, OverlayWatch::Time to) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
    return static_cast<int>(std::max<std::int64_t>(seconds, 0));
}

}  // namespace

std::optional<OverlayWatch::Finding> OverlayWatch::observe(Time now, bool shown, bool visibleNow) {
    if (lastTick_ && now - *lastTick_ > maxTickGap) {
        const auto gap = now - *lastTick_;
        for (std::optional<Time>* time : {&liveSince_, &visibleSince_, &lastVisible_}) {
            if (*time) {
                **time += gap;
            }
        }
    }
    lastTick_ = now;
    if (!liveSince_) {
        liveSince_ = now;
    }

    if (shown) {
        shownThisSession_ = true;
    }
    if (shown && visibleNow) {
        if (!visibleSince_) {
            visibleSince_ = now;
        }
        lastVisible_ = now;
        return std::nullopt;
    }
    if (lastVisible_ && visibleSince_ && now - *lastVisible_ >= grace) {
        const int seconds = wholeSeconds(*visibleSince_, *lastVisible_);
        lastVisible_.reset();
        visibleSince_.reset();
        return Finding::lost(seconds);
    }
    if (!shownThisSession_ && !missingReported_ && now - *liveSince_ >= grace) {
        missingReported_ = true;
        return Finding::missing();
    }
    return std::nullopt;
}

void OverlayWatch::pause() {
    liveSince_.reset();
    visibleSince_.reset();
    lastVisible_.reset();
    lastTick_.reset();
}

void OverlayWatch::endSession() {
    *this = OverlayWatch();
}

int OverlayWatch::secondsReportable(Time now) const {
    return liveSince_ ? wholeSeconds(*liveSince_, now) : 0;
}

}  // namespace dorediz::core
