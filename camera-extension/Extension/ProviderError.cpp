#include "camera-extension/Extension/ProviderError.h"

#include <fmt/format.h>

namespace dorediz::camera {

std::string ProviderError::description() const {
    struct Describe {
        std::string operator()(const InvalidFormatIndex& e) const {
            return fmt::format("Invalid active format index {}.", e.index);
        }
        std::string operator()(const PublishSizeMismatch& e) const {
            return fmt::format("Publish buffer {}x{} did not match active output {}x{}.",
                               e.gotWidth, e.gotHeight, e.expectedWidth, e.expectedHeight);
        }
        std::string operator()(const SampleBufferCreateFailed& e) const {
            return fmt::format("CMSampleBufferCreateForImageBuffer failed with {}.", e.status);
        }
        std::string operator()(const DeviceSourceUnavailable&) const {
            return "Device source was not available.";
        }
    };
    return std::visit(Describe{}, kind_);
}

}  // namespace dorediz::camera
