/*
 * Works out per-user folder paths from the environment and prepares folders that must be private.
 * The path methods only compute: an override comes first, then sources such as an XDG base folder
 * or home(). The preparing methods run makeMissing() and then ownFolder(), so the verdict is on
 * what is on disk after creation. ensurePrivate() goes through checkRuntime() first, since a
 * folder below the runtime folder is worth no more than that folder. No result is cached, so a
 * changed variable counts at the next call.
 */
#include "platform/system/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::platform {

namespace fs = std::filesystem;

namespace {

// "/a/b/" and "/a/b" name the same folder; keep one spelling so that parent_path() and
// comparisons behave.
fs::path clean(const fs::path& path) {
    // Works on the spelling alone: links are not resolved, so a link at the end of a path is still
    // there for ownFolder() to find.
    fs::path normal = path.lexically_normal();
    // "/a/./b/" is "/a/b/" by now, and parent_path() takes off just the empty last part. "/" has
    // no relative path and stays as it is.
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// An empty variable gives no value, so xdgFolder() may call front() on the result without a check.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
}

// A DOREDIZ_* override; relative values count from the working folder.
std::optional<fs::path> overrideFolder(const char* name) {
    auto value = env(name);
    if (!value) {
        return std::nullopt;
    }
    std::error_code ignored;
    // absolute() gives an empty path when it fails, say because the working folder is gone; the
    // value is then used as written.
    fs::path absolute = fs::absolute(*value, ignored);
    return clean(absolute.empty() ? fs::path(*value) : absolute);
}

// An XDG base folder; relative values are invalid and ignored.
std::optional<fs::path> xdgFolder(const char* name) {
    auto value = env(name);
    if (!value || value->front() != '/') {
        return std::nullopt;
    }
    return clean(*value);
}

// An override names the folder itself, while an XDG base is shared by many programs and gets
// "dorediz" appended: XDG_CACHE_HOME=/c makes caches() /c/dorediz, DOREDIZ_CACHES_FOLDER=/c makes
// it /c.
fs::path resolve(const char* overrideName, const char* xdgName, const char* homeRelative) {
    if (auto folder = overrideFolder(overrideName)) {
        return *folder;
    }
    if (auto base = xdgFolder(xdgName)) {
        return *base / "dorediz";
    }
    return Folders::home() / homeRelative / "dorediz";
}

}  // namespace

fs::path Folders::home() {
    if (auto value = env("HOME")) {
        return *value;
    }
    // getpwuid_r() puts the strings of the entry in this buffer, so it must live until pw_dir has
    // been copied into the returned path. An entry too large for it ends in "/".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 and a null `found`, so the return value alone does not tell.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

fs::path Folders::control() {
    return resolve("DOREDIZ_CONTROL_FOLDER", "XDG_DATA_HOME", ".local/share");
}

fs::path Folders::workspace() {
    if (auto folder = overrideFolder("DOREDIZ_WORKSPACE")) {
        return *folder;
    }
    if (auto base = xdgFolder("XDG_DATA_HOME")) {
        return *base / "dorediz" / "workspace";
    }
    return home() / ".local/share" / "dorediz" / "workspace";
}

fs::path Folders::runtime() {
    if (auto folder = overrideFolder("DOREDIZ_RUNTIME_FOLDER")) {
        return *folder;
    }
    if (auto base = xdgFolder("XDG_RUNTIME_DIR")) {
        return *base / "dorediz";
    }
    return runtimeFallback();
}

// /dev/shm is shared by all users; the uid keeps their folders apart.
fs::path Folders::runtimeFallback() {
    return fs::path("/dev/shm") / ("dorediz-" + std::to_string(getuid()));
}

namespace {

// Whether `path` is `folder` or lies in it (both clean).
bool within(const fs::path& path, const fs::path& folder) {
    // Compares whole parts, not characters: /run/dorediz-2 is not within /run/dorediz. Equal paths
    // count as within, and so does everything when `folder` is empty.
    auto at = path.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
        if (at == path.end() || *at != *part) {
            return false;
        }
    }
    return true;
}

// Makes every missing folder of `target` and above, each 0700; existing ones are left as
// they are for the caller to judge.
std::error_code makeMissing(const fs::path& target) {
    // Filled from the deepest folder up and made from the back: with only /a there, /a/b/c gives
    // the list /a/b/c, /a/b, and /a/b is made first.
    std::vector<fs::path> missing;
    for (fs::path at = target; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        // lstat() does not follow a link at the end, so even a dangling one counts as existing and
        // stops the walk.
        if (lstat(at.c_str(), &info) == 0) {
            break;
        }
        if (errno != ENOENT) {
            return {errno, std::system_category()};
        }
        missing.push_back(at);
        // The root is its own parent; without this stop the loop could go round on it forever.
        if (at == at.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), 0700) != 0) {
            if (errno != EEXIST) {
                return {errno, std::system_category()};
            }
            continue;  // made by someone else meanwhile; the leaf is checked by the caller
        }
        // The umask may have taken bits away; the owner needs all three to go deeper.
        if (chmod(it->c_str(), 0700) != 0) {
            return {errno, std::system_category()};
        }
    }
    return {};
}

// A real folder of this user's: ELOOP for a link, ENOTDIR, EPERM for another owner.
std::error_code ownFolder(const fs::path& target, struct stat& info) {
    // `info` stays filled for the caller, who judges the mode from the same lstat(). The link test
    // precedes the folder test, which would call a link ENOTDIR.
    if (lstat(target.c_str(), &info) != 0) {
        return {errno, std::system_category()};
    }
    if (S_ISLNK(info.st_mode)) {
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    if (info.st_uid != geteuid()) {
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    return {};
}

}  // namespace

std::error_code Folders::ensureRuntime(const fs::path& folder) {
    if (folder.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const fs::path target = clean(folder);
    // Leaves an existing folder alone, even one that appeared while it ran, so the checks below
    // must follow it and judge whatever is there now.
    if (const std::error_code error = makeMissing(target)) {
        return error;
    }
    struct stat info {};
    if (const std::error_code error = ownFolder(target, info)) {
        return error;
    }
    // The mask takes in the set-id and sticky bits: 01700 is refused just as 0755 is.
    if ((info.st_mode & 07777) != 0700) {
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    return {};
}

std::error_code Folders::checkRuntime(const fs::path& folder, const fs::path& fallback) {
    const fs::path target = clean(folder);
    // The first match decides, and it is the runtime folder that gets checked, not `folder`: for
    // /dev/shm/dorediz-1000/x that is /dev/shm/dorediz-1000. An empty path is skipped because
    // every folder would lie within it.
    for (const fs::path& runtimeFolder : {clean(runtime()), clean(fallback)}) {
        if (!runtimeFolder.empty() && within(target, runtimeFolder)) {
            return ensureRuntime(runtimeFolder);
        }
    }
    return {};
}

// Looks at the folder again, since EPERM from ensureRuntime() stands for a foreign owner as well
// as a wrong mode. The tests keep the order used there; if none fits, the message of `error`
// stays.
std::string Folders::runtimeRefusal(const fs::path& folder, std::error_code error) {
    std::string why = error.message();
    struct stat info {};
    if (lstat(folder.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            why = "it is a symbolic link";
        } else if (!S_ISDIR(info.st_mode)) {
            why = "it is not a folder";
        } else if (info.st_uid != geteuid()) {
            why = "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
        } else if ((info.st_mode & 07777) != 0700) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            why = std::string("its mode is ") + mode + ", not 0700";
        }
    }
    return "the runtime folder " + clean(folder).string() + " cannot be used: " + why;
}

fs::path Folders::caches() {
    return resolve("DOREDIZ_CACHES_FOLDER", "XDG_CACHE_HOME", ".cache");
}

fs::path Folders::config() {
    return resolve("DOREDIZ_CONFIG_FOLDER", "XDG_CONFIG_HOME", ".config");
}

fs::path Folders::resources() {
    if (auto folder = overrideFolder("DOREDIZ_RESOURCES")) {
        return *folder;
    }
    std::error_code error;
    // The link names the running program, so an installation can sit under any prefix:
    // /opt/x/bin/prog gives /opt/x/share/dorediz.
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return fs::path("/usr/share/dorediz");
    }
    // <prefix>/bin/<program> -> <prefix>/share/dorediz
    return executable.parent_path().parent_path() / "share" / "dorediz";
}

std::error_code Folders::ensurePrivate(const fs::path& folder) {
    if (folder.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const fs::path target = folder.lexically_normal();
    // Comes before makeMissing(), so that nothing is made inside a runtime folder that is refused.
    if (const std::error_code refused = checkRuntime(target)) {
        return refused;
    }
    // Missing folders are made 0700 each; existing parents are left as they are.
    if (const std::error_code error = makeMissing(target)) {
        return error;
    }
    struct stat info {};
    if (const std::error_code error = ownFolder(target, info)) {
        return error;
    }
    // Unlike ensureRuntime(), this puts a wrong mode right: 0755 becomes 0700.
    if ((info.st_mode & 07777) != 0700 && chmod(target.c_str(), 0700) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

}  // namespace dorediz::platform
