/*
 * Serves the settings from a cached copy and goes to the disk in steps of rising cost: the clock
 * first, then the file's status, then its bytes. One mutex is held through the whole check, so the
 * settings, both stamps and the read counter change together.
 */
#include "DoredizCore/Control/ControlConfigPoller.h"

#include <sys/stat.h>

#include "DoredizCore/Control/ControlConfigWriter.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Log.h"

namespace dorediz::core {

namespace {

const platform::Log& configLog() {
    static const platform::Log log("com.revudizer.dorediz.Extension", "config");
    return log;
}

}  // namespace

ControlConfigPoller::ControlConfigPoller(std::filesystem::path url,
                                         platform::Clock::Duration minInterval,
                                         platform::Clock& clock)
    : url_(std::move(url)), minInterval_(minInterval), clock_(clock) {}

ControlConfig ControlConfigPoller::current() {
    std::lock_guard lock(mutex_);
    const auto t = clock_.uptime();
    // With the default 250 ms, a check at 1000 ms answers calls up to 1249 ms from the cache; the
    // call at 1250 ms checks again.
    if (lastRead_ && t - *lastRead_ < minInterval_) {
        return cached_;
    }
    // Set before the status is asked, so a missing or broken file also waits out the interval.
    lastRead_ = t;

    struct stat status {};
    if (::stat(url_.c_str(), &status) != 0) {
        cached_ = ControlConfig::defaults();
        // Without its stamp the same file, once back, is read again instead of being answered with
        // the defaults.
        cachedStamp_.reset();
        return cached_;
    }
    // Taken before the read: if the file is replaced in between, the next check sees another stamp
    // and reads once more.
    const Stamp stamp{status.st_dev, status.st_ino, status.st_size,
                      std::chrono::seconds(status.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(status.st_mtim.tv_nsec)};
    if (cachedStamp_ == stamp || failedStamp_ == stamp) {
        return cached_;
    }
    // A version that fails is remembered by its identity and tried again only once it
    // changes: a large broken document must not be parsed again on every check.
    ++reads_;
    const auto bytes = platform::AtomicFile::read(url_, maxControlConfigBytes);
    auto decoded = bytes ? ControlConfig::decode(*bytes) : std::nullopt;
    if (!decoded) {
        failedStamp_ = stamp;
        configLog().error("{} cannot be {}; keeping the settings read before", url_.string(),
                          bytes ? "decoded" : "read");
        // cachedStamp_ stays, since cached_ still holds that version's settings.
        return cached_;
    }
    failedStamp_.reset();
    cached_ = std::move(*decoded);
    cachedStamp_ = stamp;
    return cached_;
}

std::uint64_t ControlConfigPoller::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace dorediz::core
