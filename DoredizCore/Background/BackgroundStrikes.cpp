/*
 * Keeps a fallback count in user defaults beside the build it belongs to, so a count left by
 * another build reads as 0 until the next record overwrites both.
 */
#include "DoredizCore/Background/BackgroundStrikes.h"

#include <algorithm>
#include <limits>

namespace dorediz::core {

BackgroundStrikes::BackgroundStrikes(platform::Defaults& defaults, std::string build)
    : defaults_(&defaults), build_(std::move(build)) {}

int BackgroundStrikes::count() const {
    if (defaults_->getString(buildKey) != build_) {
        return 0;
    }
    const std::optional<std::int64_t> stored = defaults_->getInt(countKey);
    if (!stored) {
        return 0;
    }
    // A hand-edited value outside int's range still reads as a count, clamped.
    return static_cast<int>(std::clamp<std::int64_t>(*stored, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// Passing the same countBefore again rewrites the same value instead of adding another strike:
// with 2, a fallback stores 3 each time.
void BackgroundStrikes::record(bool fellBack, std::optional<int> countBefore) {
    // Read before the build key is written, or another build's count would pass for this one's.
    const int c = countBefore ? *countBefore : count();
    defaults_->set(buildKey, build_);
    defaults_->set(countKey, fellBack ? (c < std::numeric_limits<int>::max() ? c + 1 : c) : 0);
}

std::string BackgroundStrikes::currentBuild() {
#ifdef DOREDIZ_BUILD_VERSION
    return DOREDIZ_BUILD_VERSION;
#else
    return {};
#endif
}

}  // namespace dorediz::core
