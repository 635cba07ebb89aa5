#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace dorediz::camera {

// Errors the camera service hands back to the system or logs; the description is the text.
class ProviderError {
  public:
    struct InvalidFormatIndex {
        std::int64_t index;
    };
    struct PublishSizeMismatch {
        std::int32_t gotWidth, gotHeight, expectedWidth, expectedHeight;
    };
    struct SampleBufferCreateFailed {
        std::int32_t status;
    };
    struct DeviceSourceUnavailable {};

    static ProviderError invalidFormatIndex(std::int64_t index) {
        return ProviderError(InvalidFormatIndex{index});
    }
    static ProviderError publishSizeMismatch(std::int32_t gotWidth, std::int32_t gotHeight,
                                             std::int32_t expectedWidth,
                                             std::int32_t expectedHeight) {
        return ProviderError(
            PublishSizeMismatch{gotWidth, gotHeight, expectedWidth, expectedHeight});
    }
    // On Linux the status is the errno of handing the frame to the stream.
    static ProviderError sampleBufferCreateFailed(std::int32_t status) {
        return ProviderError(SampleBufferCreateFailed{status});
    }
    static ProviderError deviceSourceUnavailable() {
        return ProviderError(DeviceSourceUnavailable{});
    }

    const std::variant<InvalidFormatIndex, PublishSizeMismatch, SampleBufferCreateFailed,
                       DeviceSourceUnavailable>&
    kind() const {
        return kind_;
    }
    std::string description() const;

  private:
    template <typename Kind>
    explicit ProviderError(Kind kind) : kind_(kind) {}

    std::variant<InvalidFormatIndex, PublishSizeMismatch, SampleBufferCreateFailed,
                 DeviceSourceUnavailable>
        kind_;
};

}  // namespace dorediz::camera
