#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace dorediz::platform {

// The app's own temporary folder. Every temporary file of the app goes below it, never
// straight into the shared /tmp, where anyone can plant a name first.
struct AppTemp {
    // $XDG_RUNTIME_DIR/dorediz/tmp (or the DOREDIZ_RUNTIME_FOLDER override + "tmp"), else
    // $XDG_CACHE_HOME/dorediz/tmp (Folders::caches() + "tmp"). Resolution only.
    static std::filesystem::path location();

    // The folder at `location`, made 0700 with its missing parents; none when it cannot be
    // made or is refused: a link, not a folder, or another user's.
    static std::optional<std::filesystem::path> folder(std::error_code* error = nullptr);
    static std::optional<std::filesystem::path> folder(const std::filesystem::path& location,
                                                       std::error_code* error = nullptr);

    // Removes what an earlier run left below the folder (links are removed, never followed);
    // the folder itself stays. Called once at the app's start. Nothing is removed from a
    // folder that is refused.
    static std::error_code removeLeftovers(const std::filesystem::path& location = AppTemp::location());
};

}  // namespace dorediz::platform
