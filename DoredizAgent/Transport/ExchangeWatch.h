#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/CancelToken.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The time limits of one network exchange on the injectable clock. The idle limit counts
// from the last moment answer bytes arrived (sending does not count) and re-arms itself from
// there, so progress costs an atomic store and not a timer. The optional total limit counts
// from the start. Either one cancels the watch's token.
class ExchangeWatch : public std::enable_shared_from_this<ExchangeWatch> {
  public:
    ExchangeWatch(platform::Clock& clock, platform::Clock::Duration idle,
                  std::optional<platform::Clock::Duration> total, const platform::CancelToken& parent);

    void start();
    void touch() { lastActivity_.store(clock_.uptime().time_since_epoch().count()); }
    void stop();

    platform::CancelToken token() const { return source_.token(); }
    bool timedOut() const { return timedOut_.load(); }

  private:
    // Called with mutex_ held.
    void armIdle(platform::Clock::TimePoint at);
    void checkIdle();
    void expire();

    platform::Clock& clock_;
    platform::Clock::Duration idle_;
    std::optional<platform::Clock::Duration> total_;
    platform::CancelSource source_;
    std::atomic<platform::Clock::Duration::rep> lastActivity_{0};
    std::atomic<bool> timedOut_{false};
    std::mutex mutex_;
    platform::Clock::TimerId idleTimer_ = 0;
    platform::Clock::TimerId totalTimer_ = 0;
    bool finished_ = false;
};

}  // namespace dorediz::agent
