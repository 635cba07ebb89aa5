#pragma once

#include <filesystem>
#include <string>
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
    // tightened to 0700. A folder that is or lies in the runtime folder is refused while the
    // runtime folder itself is (checkRuntime). Errors: ELOOP for a link, ENOTDIR, EPERM for
    // another owner, or the system's.
    static std::error_code ensurePrivate(const std::filesystem::path& folder);

    // The runtime folder used when XDG_RUNTIME_DIR is unset: /dev/shm/dorediz-<uid>.
    static std::filesystem::path runtimeFallback();
    // Takes `folder` as the runtime folder: creates it (with missing parents) 0700 when
    // missing, else refuses it unless it is a real folder (ELOOP for a link, ENOTDIR) of this
    // user (EPERM) with mode 0700 (EPERM). Nothing is tightened: whoever could write it may
    // have planted links in it already.
    static std::error_code ensureRuntime(const std::filesystem::path& folder = runtime());
    // Where `folder` is, or lies in, the runtime folder as chosen now or `fallback` (a name
    // anyone can plant in a shared folder), ensureRuntime() of that runtime folder. Any other
    // folder passes unchecked.
    static std::error_code checkRuntime(const std::filesystem::path& folder,
                                        const std::filesystem::path& fallback = runtimeFallback());
    // The line a program ends with when ensureRuntime(folder) gave `error`: "the runtime
    // folder /dev/shm/dorediz-1000 cannot be used: it belongs to another user (uid 1001)".
    static std::string runtimeRefusal(const std::filesystem::path& folder, std::error_code error);
};

}  // namespace dorediz::platform
