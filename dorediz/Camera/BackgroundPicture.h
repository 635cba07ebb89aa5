#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dorediz/Model/Services.h"

namespace dorediz::camera {

// The pictures the camera service draws behind the person: any image the person picks becomes
// one upright 1920 × 1080 sRGB JPEG in the control folder's "background" folder, under a new
// name that the settings document stores. Synchronous, on the caller's thread (the main
// thread in the app); one import at a time.
class BackgroundPicture {
  public:
    static constexpr int width = 1920;
    static constexpr int height = 1080;
    // The decoded picture's longest side; larger pictures are scaled down while decoding.
    static constexpr int maxDecodedSide = 3840;
    // Sources beyond this many pixels in their header, or files beyond this size, are refused
    // before anything is decoded.
    static constexpr std::int64_t maxSourcePixels = 120'000'000;
    static constexpr std::int64_t maxFileBytes = std::int64_t{256} << 20;
    static constexpr int quality = 90;

    class ImportError : public std::runtime_error {
      public:
        enum class Kind { unreadable, unwritable };
        explicit ImportError(Kind kind);
        Kind kind() const { return kind_; }
        static std::string_view description(Kind kind);

      private:
        Kind kind_;
    };

    // The control folder's "background".
    static std::filesystem::path defaultFolder();

    // The new picture's file name; every other entry of the folder is removed afterwards.
    // Throws ImportError, or filesystem_error when the folder cannot be made. A folder that is
    // a symbolic link is not written through.
    static std::string importPicture(const std::filesystem::path& from,
                                     const std::filesystem::path& folder = defaultFolder());
    // The picture's path when something exists there; none for no name or a name that is not
    // one plain path component.
    static std::optional<std::filesystem::path> url(const std::optional<std::string>& name,
                                                    const std::filesystem::path& folder = defaultFolder());
    // Removes every entry but `keep` (all without one); never throws, never follows a folder
    // that is a symbolic link.
    static void removeAll(const std::optional<std::string>& keep,
                          const std::filesystem::path& folder = defaultFolder());
};

// The model's picture import over BackgroundPicture.
class BackgroundPictureImport final : public model::BackgroundPictures {
  public:
    std::string importPicture(const std::filesystem::path& from,
                              const std::filesystem::path& backgroundFolder) override;
};

}  // namespace dorediz::camera
