#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "camera-extension/Extension/CameraProperty.h"
#include "camera-extension/Extension/ProviderError.h"
#include "camera-extension/Extension/StreamFormat.h"
#include "camera-extension/Extension/VirtualCameraSystem.h"

namespace dorediz::camera {

class ActivityStore;
class CameraDeviceSource;

// The camera's one video stream: its formats, the active format and frame duration the
// clients choose, and sending frames. Its lock guards only the index and the duration; it is
// never held while the device source's lock is taken or the activity store is called.
class CameraStreamSource {
  public:
    struct StreamProperties {
        std::optional<std::int64_t> activeFormatIndex;
        std::optional<MediaTime> frameDuration;
        std::optional<MediaTime> maxFrameDuration;
    };

    // `device` is the device's source; none stands for a device whose source is something
    // else, as the system may hand over.
    CameraStreamSource(std::string name, std::string streamID, const StreamFormatCatalog& catalog,
                       VirtualCameraSystem& system, CameraDeviceSource* device,
                       ActivityStore& activity);

    const std::string& name() const { return name_; }
    const std::string& streamID() const { return streamID_; }
    const StreamFormatCatalog& catalog() const { return catalog_; }

    CameraPropertySet availableProperties() const;
    StreamProperties streamProperties(const CameraPropertySet& requested) const;
    // A client's request. Fails for an index outside the catalogue, changing nothing.
    std::optional<ProviderError> setStreamProperties(const StreamProperties& request);
    bool authorizedToStartStream(std::int32_t) const { return true; }
    std::optional<ProviderError> startStream();
    void stopStream();

    OutputSelection outputSelection() const;
    FormatChoice currentChoice() const;
    void apply(const FormatChoice& choice);
    void notifyOutputChanged();

    // Sends one frame of the current output size, stamped with the host clock.
    std::optional<ProviderError> send(const core::PixelBuffer& frame,
                                      std::int64_t hostTimeNanoseconds);

  private:
    void logFormatRequest(const StreamProperties& request, const FormatChoice& result,
                          bool changed) const;

    const std::string name_;
    const std::string streamID_;
    const StreamFormatCatalog& catalog_;
    VirtualCameraSystem& system_;
    CameraDeviceSource* const device_;
    ActivityStore& activity_;

    mutable std::mutex lock_;
    std::int64_t currentFormatIndex_ = 0;
    MediaTime currentFrameDuration_;
};

}  // namespace dorediz::camera
