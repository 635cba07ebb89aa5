#pragma once

#include <filesystem>
#include <system_error>

namespace dorediz::platform {

// Where Dorediz keeps its files. Resolution only; nothing is created here except by
// ensurePrivate(). Empty environment variables count as unset; relative XDG values are
// ignored (as the XDG base directory rules say); relative DOREDIZ_* values are made
// absolute against the working folder.
struct Folders {
    // DOREDIZ_CONTROL_FOLDER, else $XDG_DATA_HOME/dorediz, else ~/.local/share/dorediz.
    static std::filesystem::path control();
    // DOREDIZ_RUNTIME_FOLDER, else $XDG_RUNTIME_DIR/dorediz, else /dev/shm/dorediz-<uid>.
    static std::filesystem::path runtime();
    // DOREDIZ_CACHES_FOLDER, else $XDG_CACHE_HOME/dorediz, else ~/.cache/dorediz.
    static std::filesystem::path caches();
    // DOREDIZ_CONFIG_FOLDER, else $XDG_CONFIG_HOME/dorediz, else ~/.config/dorediz.
    static std::filesystem::path config();
    // The agent's workspace: DOREDIZ_WORKSPACE, else $XDG_DATA_HOME/dorediz/workspace, else
    // ~/.local/share/dorediz/workspace. Beside the control folder, not inside its override.
    static std::filesystem::path workspace();
    // DOREDIZ_RESOURCES, else share/dorediz beside the executable's bin/ folder.
    static std::filesystem::path resources();
    // $HOME, else the password database's home of the current user.
    static std::filesystem::path home();

    // Creates `folder` (with missing parents, each 0700) or checks an existing one: it must
    // be a real folder (not a symbolic link) owned by the current user; its mode is then
    // tightened to 0700. Errors: ELOOP for a link, ENOTDIR, EPERM for another owner, or the
    // system's error.
    static std::error_code ensurePrivate(const std::filesystem::path& folder);

    // The runtime folder used when XDG_RUNTIME_DIR is unset: /dev/shm/dorediz-<uid>.
    static std::filesystem::path runtimeFallback();
    // Where `folder` is `fallback` (a name anyone can plant in a shared folder), creates it
    // 0700 when missing, else refuses it unless it is a real folder (ELOOP for a link,
    // ENOTDIR) of this user (EPERM) with mode 0700 (EPERM); nothing is tightened. Any other
    // folder passes unchecked.
    static std::error_code checkRuntimeFallback(
        const std::filesystem::path& folder,
        const std::filesystem::path& fallback = runtimeFallback());
};

}  // namespace dorediz::platform
