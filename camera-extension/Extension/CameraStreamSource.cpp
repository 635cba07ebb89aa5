#include "camera-extension/Extension/CameraStreamSource.h"

#include <cerrno>

#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraDeviceSource.h"
#include "camera-extension/Extension/ExtensionLog.h"

namespace dorediz::camera {

CameraStreamSource::CameraStreamSource(std::string name, std::string streamID,
                                       const StreamFormatCatalog& catalog,
                                       VirtualCameraSystem& system, CameraDeviceSource* device,
                                       ActivityStore& activity)
    : name_(std::move(name)),
      streamID_(std::move(streamID)),
      catalog_(catalog),
      system_(system),
      device_(device),
      activity_(activity),
      currentFrameDuration_(catalog.entries.at(0).defaultFrameDuration) {}

CameraPropertySet CameraStreamSource::availableProperties() const {
    return {CameraProperty::streamActiveFormatIndex, CameraProperty::streamFrameDuration,
            CameraProperty::streamMaxFrameDuration};
}

CameraStreamSource::StreamProperties CameraStreamSource::streamProperties(
    const CameraPropertySet& requested) const {
    std::int64_t index;
    MediaTime duration;
    {
        std::lock_guard lock(lock_);
        index = currentFormatIndex_;
        duration = currentFrameDuration_;
    }
    StreamProperties answer;
    if (requested.count(CameraProperty::streamActiveFormatIndex)) {
        answer.activeFormatIndex = index;
    }
    if (requested.count(CameraProperty::streamFrameDuration)) {
        answer.frameDuration = duration;
    }
    if (requested.count(CameraProperty::streamMaxFrameDuration)) {
        answer.maxFrameDuration =
            catalog_.entries[static_cast<std::size_t>(index)].maxFrameDuration;
    }
    return answer;
}

std::optional<ProviderError> CameraStreamSource::setStreamProperties(
    const StreamProperties& request) {
    bool changed = false;
    FormatChoice choice;
    {
        std::lock_guard lock(lock_);
        if (request.activeFormatIndex) {
            const std::int64_t index = *request.activeFormatIndex;
            if (index < 0 || index >= static_cast<std::int64_t>(catalog_.entries.size())) {
                return ProviderError::invalidFormatIndex(index);
            }
            if (index != currentFormatIndex_) {
                currentFormatIndex_ = index;
                currentFrameDuration_ =
                    catalog_.entries[static_cast<std::size_t>(index)].defaultFrameDuration;
                changed = true;
            }
        }
        if (request.frameDuration) {
            const MediaTime clamped =
                catalog_.entries[static_cast<std::size_t>(currentFormatIndex_)]
                    .clampedFrameDuration(*request.frameDuration);
            if (!(clamped == currentFrameDuration_)) {
                currentFrameDuration_ = clamped;
                changed = true;
            }
        }
        choice = FormatChoice{currentFormatIndex_, currentFrameDuration_};
    }
    logFormatRequest(request, choice, changed);
    if (request.activeFormatIndex || request.frameDuration) {
        if (device_ != nullptr) {
            device_->recordFormatRequest(choice);
        }
    }
    if (changed) {
        notifyOutputChanged();
    }
    return std::nullopt;
}

void CameraStreamSource::logFormatRequest(const StreamProperties& request,
                                          const FormatChoice& result, bool changed) const {
    if (!request.activeFormatIndex && !request.frameDuration) {
        return;
    }
    std::string asked = "rate only";
    if (request.activeFormatIndex) {
        const auto& entry = catalog_.entries[static_cast<std::size_t>(*request.activeFormatIndex)];
        asked =
            fmt::format("format {} {}x{}", *request.activeFormatIndex, entry.width, entry.height);
    }
    std::string rate = "-";
    if (request.frameDuration) {
        rate = fmt::format("{:.1f}", rateOf(*request.frameDuration, 0.0));
    }
    const auto& entry = catalog_.entries[static_cast<std::size_t>(result.index)];
    ExtensionLog::camera().info("Format request: {} at {} fps -> active {}x{}@{:.2f} ({}).", asked,
                                rate, entry.width, entry.height,
                                rateOf(result.frameDuration, entry.maxFPS),
                                changed ? "changed" : "unchanged");
}

std::optional<ProviderError> CameraStreamSource::startStream() {
    if (device_ == nullptr) {
        return ProviderError::deviceSourceUnavailable();
    }
    const OutputSelection selection = outputSelection();
    ExtensionLog::camera().info("Stream start at {}x{}@{:.2f}.", selection.width, selection.height,
                                selection.fps);
    device_->startStreaming();
    return std::nullopt;
}

void CameraStreamSource::stopStream() {
    ExtensionLog::camera().info("Stream stop.");
    if (device_ != nullptr) {
        device_->stopStreaming();
    }
}

FormatChoice CameraStreamSource::currentChoice() const {
    std::lock_guard lock(lock_);
    return FormatChoice{currentFormatIndex_, currentFrameDuration_};
}

OutputSelection CameraStreamSource::outputSelection() const {
    const FormatChoice choice = currentChoice();
    const StreamFormatEntry& entry = catalog_.entries[static_cast<std::size_t>(choice.index)];
    return OutputSelection{entry.width, entry.height, choice.frameDuration,
                           rateOf(choice.frameDuration, entry.maxFPS), entry.formatDescription};
}

void CameraStreamSource::apply(const FormatChoice& choice) {
    if (choice.index < 0 || choice.index >= static_cast<std::int64_t>(catalog_.entries.size())) {
        return;
    }
    bool changed;
    {
        std::lock_guard lock(lock_);
        const MediaTime duration =
            catalog_.entries[static_cast<std::size_t>(choice.index)].clampedFrameDuration(
                choice.frameDuration);
        changed =
            choice.index != currentFormatIndex_ || !(choice.frameDuration == currentFrameDuration_);
        currentFormatIndex_ = choice.index;
        currentFrameDuration_ = duration;
    }
    if (changed) {
        notifyOutputChanged();
    }
}

void CameraStreamSource::notifyOutputChanged() {
    const FormatChoice choice = currentChoice();
    system_.streamPropertiesChanged(choice.index, choice.frameDuration);
    if (device_ != nullptr) {
        device_->outputDidChange();
    }
    activity_.formatChanged();
}

std::optional<ProviderError> CameraStreamSource::send(const core::PixelBuffer& frame,
                                                      std::int64_t hostTimeNanoseconds) {
    const OutputSelection selection = outputSelection();
    if (frame.width() != selection.width || frame.height() != selection.height) {
        return ProviderError::publishSizeMismatch(frame.width(), frame.height(), selection.width,
                                                  selection.height);
    }
    const std::error_code error = system_.send(frame, hostTimeNanoseconds);
    if (error && error.value() != EAGAIN) {
        return ProviderError::sampleBufferCreateFailed(error.value());
    }
    return std::nullopt;
}

}  // namespace dorediz::camera
