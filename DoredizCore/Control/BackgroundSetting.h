#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::core {

enum class BackgroundMode { none, blur, image };
enum class BlurStyle { soft, lens, frosted };

inline constexpr std::array<BackgroundMode, 3> allBackgroundModes{
    BackgroundMode::none, BackgroundMode::blur, BackgroundMode::image};
inline constexpr std::array<BlurStyle, 3> allBlurStyles{BlurStyle::soft, BlurStyle::lens,
                                                        BlurStyle::frosted};

std::string_view rawValue(BackgroundMode mode);
std::string_view rawValue(BlurStyle style);
// Exact, case-sensitive matches; no value for any other text.
std::optional<BackgroundMode> backgroundModeFromRaw(std::string_view raw);
std::optional<BlurStyle> blurStyleFromRaw(std::string_view raw);

// The user's background effect. The strength always lies in [0, 1].
class BackgroundSetting {
  public:
    static constexpr double defaultStrength = 0.5;

    // Mode none, blur soft, strength 0.5, no picture.
    BackgroundSetting() = default;
    // Stores the strength clamped into [0, 1]; not-a-number becomes 0.
    BackgroundSetting(BackgroundMode mode, std::optional<std::string> image,
                      BlurStyle blur = BlurStyle::soft, double strength = defaultStrength);

    static BackgroundSetting none() { return {}; }

    BackgroundMode mode() const { return mode_; }
    BlurStyle blur() const { return blur_; }
    double strength() const { return strength_; }
    const std::optional<std::string>& image() const { return image_; }

    // The picture in the control folder's "background" folder, for image mode with a picture
    // name. Names that could leave that folder ("/", "..", NUL) give no location.
    std::optional<std::filesystem::path> imageURL() const;
    std::optional<std::filesystem::path> imageURL(
        const std::filesystem::path& backgroundFolder) const;

    bool operator==(const BackgroundSetting&) const = default;

  private:
    BackgroundMode mode_ = BackgroundMode::none;
    BlurStyle blur_ = BlurStyle::soft;
    double strength_ = defaultStrength;
    std::optional<std::string> image_;
};

}  // namespace dorediz::core
