/*
 * Passes a released permit to the longest-waiting coroutine, or counts it as free.
 */
#include "DoredizAgent/DeckPipeline/Limiter.h"

namespace dorediz::agent {

void Limiter::release() {
    if (waiting_.empty()) {
        ++free_;
        return;
    }
    const auto next = waiting_.front();
    waiting_.pop_front();
    next.resume();
}

}  // namespace dorediz::agent
