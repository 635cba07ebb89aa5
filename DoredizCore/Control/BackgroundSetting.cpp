/*
 * Maps the background modes and blur styles to their words and back, and builds the setting
 * itself. The constructor brings the strength into range, while the picture name is stored as
 * given and judged only when imageURL() turns it into a path.
 */
#include "DoredizCore/Control/BackgroundSetting.h"

#include <cmath>

#include "DoredizCore/Control/DoredizControlFolder.h"

namespace dorediz::core {

std::string_view rawValue(BackgroundMode mode) {
    switch (mode) {
        case BackgroundMode::blur:
            return "blur";
        case BackgroundMode::image:
            return "image";
        case BackgroundMode::none:
            break;
    }
    return "none";
}

std::string_view rawValue(BlurStyle style) {
    switch (style) {
        case BlurStyle::lens:
            return "lens";
        case BlurStyle::frosted:
            return "frosted";
        case BlurStyle::soft:
            break;
    }
    return "soft";
}

std::optional<BackgroundMode> backgroundModeFromRaw(std::string_view raw) {
    // The words live only in rawValue(); a mode has to be listed in allBackgroundModes to be
    // recognised here.
    for (const BackgroundMode mode : allBackgroundModes) {
        if (raw == rawValue(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

std::optional<BlurStyle> blurStyleFromRaw(std::string_view raw) {
    for (const BlurStyle style : allBlurStyles) {
        if (raw == rawValue(style)) {
            return style;
        }
    }
    return std::nullopt;
}

BackgroundSetting::BackgroundSetting(BackgroundMode mode, std::optional<std::string> image,
                                     BlurStyle blur, double strength)
    : mode_(mode), blur_(blur), image_(std::move(image)) {
    // Not-a-number needs its own test because it fails both comparisons and would otherwise be
    // stored, leaving a setting that does not even equal itself. A strength of 1.7 becomes 1 and
    // -0.2 becomes 0.
    if (std::isnan(strength) || strength < 0) {
        strength_ = 0;
    } else if (strength > 1) {
        strength_ = 1;
    } else {
        strength_ = strength;
    }
}

std::optional<std::filesystem::path> BackgroundSetting::imageURL() const {
    return imageURL(DoredizControlFolder::backgroundDirectoryURL());
}

std::optional<std::filesystem::path> BackgroundSetting::imageURL(
    const std::filesystem::path& backgroundFolder) const {
    if (mode_ != BackgroundMode::image || !image_ || image_->empty()) {
        return std::nullopt;
    }
    // The name comes from a file another process writes: it must stay a plain file name.
    const std::string& name = *image_;
    // The slash test also rejects absolute names, which operator/ would put in place of the
    // folder. Two dots are refused anywhere, so "beach..jpg" gives no location, while "beach.jpg"
    // passes.
    if (name == "." || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return backgroundFolder / name;
}

}  // namespace dorediz::core
