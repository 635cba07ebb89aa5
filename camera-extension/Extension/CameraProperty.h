#pragma once

#include <set>

namespace dorediz::camera {

// The properties the system may ask the provider, the device and the stream about.
enum class CameraProperty {
    providerManufacturer,
    deviceTransportType,
    deviceModel,
    streamActiveFormatIndex,
    streamFrameDuration,
    streamMaxFrameDuration,
};

using CameraPropertySet = std::set<CameraProperty>;

}  // namespace dorediz::camera
