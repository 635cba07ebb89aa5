/*
 * Picks, creates and empties the app's temporary folder. location() only computes a path, while
 * removeLeftovers() goes through folder(), so nothing is deleted unless Folders::ensurePrivate
 * accepted the folder.
 */
#include "platform/system/AppTemp.h"

#include <cstdlib>

#include "platform/system/Folders.h"

namespace dorediz::platform {

namespace fs = std::filesystem;

fs::path AppTemp::location() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // A relative XDG_RUNTIME_DIR is no runtime folder; Folders::runtime() ignores it too.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty override counts as unset. With no override and XDG_RUNTIME_DIR set to "run/me", the
    // caches folder is used.
    if (set("DOREDIZ_RUNTIME_FOLDER") || (runtime && runtime[0] == '/')) {
        return Folders::runtime() / "tmp";
    }
    return Folders::caches() / "tmp";
}

std::optional<fs::path> AppTemp::folder(std::error_code* error) {
    return folder(location(), error);
}

std::optional<fs::path> AppTemp::folder(const fs::path& location, std::error_code* error) {
    const std::error_code made = Folders::ensurePrivate(location);
    // Stored on success too, which clears an older error in the caller's variable.
    if (error) {
        *error = made;
    }
    if (made) {
        return std::nullopt;
    }
    return location.lexically_normal();
}

std::error_code AppTemp::removeLeftovers(const fs::path& location) {
    std::error_code error;
    const auto checked = folder(location, &error);
    if (!checked) {
        return error;
    }
    std::error_code first;
    // An entry that cannot be removed does not stop the sweep; the first such error is returned
    // unless the listing itself failed.
    for (fs::directory_iterator it(*checked, error), end; !error && it != end; it.increment(error)) {
        std::error_code removed;
        // remove_all removes a link itself, not what it names.
        fs::remove_all(it->path(), removed);
        if (removed && !first) {
            first = removed;
        }
    }
    return error ? error : first;
}

}  // namespace dorediz::platform
