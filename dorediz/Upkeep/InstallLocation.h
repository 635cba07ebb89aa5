#pragma once

// Where the running app lies, so that the camera service is only added from an installed app.
// The configured build tree and every install prefix count as installed; a read-only mount
// (a mounted image) and a temporary folder do not. Linux never relocates a program and has
// no Downloads rule, so `downloads`, `externalVolume` and `translocated` never arise here;
// they stay for the stored and reported words.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace dorediz::account {
class UrlOpener;
}

namespace dorediz::upkeep {

enum class InstallLocation { applications, dmg, downloads, externalVolume, translocated, other };

std::string_view rawValue(InstallLocation location);
// Exactly the six raw values; anything else gives none.
std::optional<InstallLocation> installLocationNamed(std::string_view raw);

struct InstallPlace {
    // What the answer depends on, beside the executable's path.
    struct Facts {
        std::optional<std::filesystem::path> buildTree;              // the configured build tree
        std::vector<std::filesystem::path> temporaryFolders;         // /tmp, /var/tmp, TMPDIR
        std::function<bool(const std::filesystem::path&)> readOnly;  // on a read-only mount
    };

    // First match wins: inside the build tree; on a read-only mount; in a temporary folder;
    // anywhere else counts as installed.
    static InstallLocation locate(const std::filesystem::path& executable, const Facts& facts);
    // This machine's: the build tree named by "share/dorediz/build-tree" of the executable's
    // tree, the temporary folders, statvfs's ST_RDONLY.
    static Facts facts();
    // The real path of the running executable.
    static std::filesystem::path executable();
    // Computed on every call.
    static InstallLocation current();
    // The tree the executable lies in (the folder above its bin/).
    static std::filesystem::path installTree(
        const std::filesystem::path& executable = InstallPlace::executable());
    // What to show in the file manager: the install tree.
    static std::filesystem::path revealTarget();
    // Shows `target` selected in the file manager (org.freedesktop.FileManager1.ShowItems on
    // the session bus), or has `fallback` (default xdg-open) open the folder that holds it
    // when no file manager answers. The answer comes on the main thread's event loop.
    static void reveal(const std::filesystem::path& target,
                       std::shared_ptr<account::UrlOpener> fallback = {});
};

}  // namespace dorediz::upkeep
