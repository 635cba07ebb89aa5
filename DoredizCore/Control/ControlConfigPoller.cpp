#include "DoredizCore/Control/ControlConfigPoller.h"

#include <sys/stat.h>

#include "DoredizCore/Control/ControlConfigWriter.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::core {

ControlConfigPoller::ControlConfigPoller(std::filesystem::path url,
                                         platform::Clock::Duration minInterval,
                                         platform::Clock& clock)
    : url_(std::move(url)), minInterval_(minInterval), clock_(clock) {}

ControlConfig ControlConfigPoller::current() {
    std::lock_guard lock(mutex_);
    const auto t = clock_.uptime();
    if (lastRead_ && t - *lastRead_ < minInterval_) {
        return cached_;
    }
    lastRead_ = t;

    struct stat status {};
    if (::stat(url_.c_str(), &status) != 0) {
        cached_ = ControlConfig::defaults();
        cachedStamp_.reset();
        return cached_;
    }
    const Stamp stamp{status.st_dev, status.st_ino, status.st_size,
                      std::chrono::seconds(status.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(status.st_mtim.tv_nsec)};
    if (cachedStamp_ == stamp) {
        return cached_;
    }
    // A failed read or decode leaves the stamp alone, so the next check tries again.
    const auto bytes = platform::AtomicFile::read(url_, maxControlConfigBytes);
    if (!bytes) {
        return cached_;
    }
    auto decoded = ControlConfig::decode(*bytes);
    if (!decoded) {
        return cached_;
    }
    cached_ = std::move(*decoded);
    cachedStamp_ = stamp;
    return cached_;
}

}  // namespace dorediz::core
