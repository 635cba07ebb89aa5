#pragma once

#include <QImage>

#include <filesystem>
#include <optional>
#include <string_view>

namespace dorediz::views {

// The pictures of the starters' results in each look, "starter-ID-PRESET.png" in the app's
// "thumbnails" resource folder. A picture is loaded once and kept for the process; a missing
// or unreadable one is not remembered, so a later call looks again. Main thread only.
struct StarterThumbnails {
    static constexpr std::size_t maxFileBytes = 4 * 1024 * 1024;
    static constexpr int maxSide = 2048;

    static std::optional<QImage> image(std::string_view id, std::string_view preset);
    // The folder the pictures are read from: "thumbnails" in the app's resources.
    static std::filesystem::path folder();
    // A picture file read within the size limits; none when missing, unreadable or too large.
    static std::optional<QImage> load(const std::filesystem::path& file);
};

}  // namespace dorediz::views
