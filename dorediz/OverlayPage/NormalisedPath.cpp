/*
 * Brings paths to one form so that they can be compared as text. The free function resolves a
 * whole path, falling back step by step when it does not exist or cannot be resolved.
 * PathNormaliser resolves only the folder, remembers it and appends the last name, leaving the
 * cases where that would be wrong to the free function.
 */
#include "dorediz/OverlayPage/NormalisedPath.h"

#include <sys/stat.h>

#include <cstdlib>

#include <filesystem>

namespace fs = std::filesystem;

namespace dorediz::overlay {

std::string normalisedPath(std::string_view path) {
    const std::string given(path);
    // An existing path: libc's resolution, much cheaper than the library's walk.
    if (char* resolved = ::realpath(given.c_str(), nullptr)) {
        std::string out(resolved);
        std::free(resolved);
        return out;
    }
    fs::path p{given};
    std::error_code error;
    if (p.is_relative()) {
        p = fs::current_path(error) / p;
    }
    fs::path resolved = fs::weakly_canonical(p, error);
    if (error) {
        // Last resort: "." and ".." are removed by text alone, and links stay unresolved.
        resolved = p.lexically_normal();
    }
    std::string out = resolved.string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

std::string PathNormaliser::operator()(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
        return normalisedPath(path);
    }
    const std::string_view name = std::string_view(path).substr(slash + 1);
    struct stat st {};
    // These names cannot simply be appended to a resolved folder: a link leads elsewhere, and ".."
    // would remain in the result. A deleted file fails lstat and takes the cached way.
    if (name == "." || name == ".." || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
        return normalisedPath(path);
    }
    std::string folder = path.substr(0, slash);
    // Entries are never refreshed, so a folder link changed later goes unnoticed while this object
    // lives.
    auto found = folders_.find(folder);
    if (found == folders_.end()) {
        std::string resolved = normalisedPath(folder);
        found = folders_.emplace(std::move(folder), std::move(resolved)).first;
    }
    std::string out = found->second;
    // A folder that resolves to the root already ends in a slash; another would give "//name".
    if (out != "/") {
        out += '/';
    }
    out.append(name);
    return out;
}

}  // namespace dorediz::overlay
