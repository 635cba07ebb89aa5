#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DoredizCore/Control/BackgroundSetting.h"
#include "DoredizCore/Control/CameraAccess.h"
#include "DoredizCore/Pipeline/CameraLayout.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// The user's camera settings, carried from the app to the camera service in "config.json".
struct ControlConfig {
    static constexpr int schemaVersion = 1;

    std::optional<std::string> cameraID;  // none: the camera ranking chooses
    bool overlayEnabled = true;
    CameraLayout cameraLayout = CameraLayout::full;
    std::optional<CameraAccessRequest> cameraAccessRequest;
    BackgroundSetting background;

    static ControlConfig defaults() { return {}; }

    // Lenient reading: a missing member or one of another JSON type keeps its default and the
    // rest is still read. No value only when the bytes are not a JSON object. A document of a
    // newer schema reads as the defaults.
    static std::optional<ControlConfig> decode(std::string_view bytes);

    // The document text, pretty-printed with sorted keys; `updatedAt` in whole UTC seconds.
    std::string encoded(platform::Clock::WallTime updatedAt) const;

    bool operator==(const ControlConfig&) const = default;
};

}  // namespace dorediz::core
