#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace dorediz::overlay {

// Keeps the page script "overlay-runtime.js" of the app's resources in the folder the renderer
// loads the overlay page from; the page shell refers to it beside itself. Main thread.
struct OverlayPageStore {
    static constexpr std::string_view scriptName = "overlay-runtime.js";

    enum class Outcome {
        upToDate,    // the folder's copy already has the resource's bytes
        installed,   // written
        notBundled,  // the resource is missing or unreadable (logged)
        notWritten,  // the folder or the write failed; the old copy stays
    };

    // The page folder: on Linux the runtime folder beside "overlay.frame".
    std::filesystem::path directoryURL;

    // Writes the resource's script into the folder when the copy there is missing or differs,
    // atomically (a page loading now reads the old or the new script). Failures are quiet;
    // the outcome (and for notWritten the reason, in `error`) is for tools that report it.
    Outcome installRuntime(std::error_code* error = nullptr) const;

    // "overlay/overlay-runtime.js" in the resources.
    static std::filesystem::path bundledScript();
    // Makes a page folder as the composer does: missing folders 0700, and the
    // runtime folder refused unless it is this user's own private folder.
    static std::error_code makeFolder(const std::filesystem::path& folder);
};

}  // namespace dorediz::overlay
