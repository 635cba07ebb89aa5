/*
 * Supplies the value helpers and error mapping shared by the video code, plus a device source
 * backed by a plain list. Frame intervals are kept as fractions of a second and turned into
 * durations or rates on request. The list is guarded by a mutex and filtered by presence each time
 * it is read.
 */
#include "platform/video/VideoDevice.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dorediz::platform {

// Reads the lowest byte first, so 0x56595559 becomes "YUYV". One unprintable byte turns the whole
// result into hex: 1 gives "0x00000001".
std::string videoFourCCName(std::uint32_t code) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (8 * i)) & 0xff);
        if (c < 0x20 || c > 0x7e) {
            return fmt::format("0x{:08x}", code);
        }
        name.push_back(c);
    }
    return name;
}

Clock::Duration FrameDuration::duration() const {
    if (!valid()) {
        return Clock::Duration::zero();
    }
    // Multiplying first keeps the precision that dividing first would lose: 1/30 s gives 33333333,
    // with the remainder cut off.
    return Clock::Duration(value * 1'000'000'000LL / timescale);
}

FrameRateRange FrameRateRange::fixed(FrameDuration interval) {
    return between(interval, interval);
}

// Durations and rates run opposite ways, so the shortest interval sets the highest rate. An
// interval of 1001/30000 s gives about 29.97 fps; an invalid one gives a rate of 0.
FrameRateRange FrameRateRange::between(FrameDuration shortest, FrameDuration longest) {
    FrameRateRange range;
    range.minFrameDuration = shortest;
    range.maxFrameDuration = longest;
    // timescale / value keeps whole rates whole (1/30 s is 30 fps, not 30.000000000000004).
    range.maxRate = shortest.valid() ? double(shortest.timescale) / double(shortest.value) : 0.0;
    range.minRate = longest.valid() ? double(longest.timescale) / double(longest.value) : 0.0;
    return range;
}

VideoError::VideoError(Kind kind, int code, const std::string& what)
    : std::runtime_error(what), kind_(kind), code_(code) {}

// Takes a positive errno value. The kind groups related codes, while the exact code stays in the
// error, so callers can still tell ENOENT from ENODEV.
VideoError VideoError::fromErrno(int code, std::string_view operation) {
    Kind kind = Kind::captureFailure;
    switch (code) {
        case EACCES:
        case EPERM:
            kind = Kind::permissionDenied;
            break;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            kind = Kind::noCamera;
            break;
        case EBUSY:
            kind = Kind::cameraBusy;
            break;
        default:
            break;
    }
    return VideoError(kind, code, fmt::format("{}: {}", operation, std::strerror(code)));
}

std::string_view videoErrorKindName(VideoError::Kind kind) {
    switch (kind) {
        case VideoError::Kind::permissionDenied:
            return "permissionDenied";
        case VideoError::Kind::noCamera:
            return "noCamera";
        case VideoError::Kind::cameraBusy:
            return "cameraBusy";
        case VideoError::Kind::captureFailure:
            return "captureFailure";
    }
    // Reached for a value outside the enumerators; leaving out a default case lets the compiler
    // warn when a new kind isn't handled above.
    return "captureFailure";
}

StaticVideoDevices::StaticVideoDevices(std::vector<CaptureDeviceRef> devices)
    : devices_(std::move(devices)) {}

void StaticVideoDevices::add(CaptureDeviceRef device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void StaticVideoDevices::remove(const CaptureDeviceRef& device) {
    std::lock_guard lock(mutex_);
    // Removes each entry that equals the given reference; one that isn't in the list changes
    // nothing.
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

std::vector<CaptureDeviceRef> StaticVideoDevices::devices() {
    std::lock_guard lock(mutex_);
    std::vector<CaptureDeviceRef> present;
    for (const auto& device : devices_) {
        // An absent device is skipped but stays in the list, so it shows up again once present()
        // returns true. The call runs under the mutex, so present() must not call back into this
        // list.
        if (device->present()) {
            present.push_back(device);
        }
    }
    return present;
}

}  // namespace dorediz::platform
