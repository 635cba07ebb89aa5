/*
 * Empties a folder while keeping the folder itself. The path is first checked without following
 * links and compared with the places that must not be emptied; a refusal is logged, while a
 * missing path or a plain file quietly gives zero counts. Only then is the folder opened, its
 * entry names collected, and each entry removed relative to the open descriptor, so the path is
 * not looked up again during the deletion.
 */
#include "DoredizAgent/Live/SessionFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system/Beneath.h"
#include "platform/system/Log.h"

namespace dorediz::agent {

namespace {

namespace fs = std::filesystem;

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "live");
    return instance;
}

// Collects the whole list before anything is deleted, because removing entries while readdir()
// runs may or may not change what it returns.
std::vector<std::string> entryNames(int folderFd) {
    std::vector<std::string> names;
    // fdopendir() takes over the descriptor and closedir() closes it. The duplicate keeps the
    // caller's folderFd open for the removals that follow.
    const int copy = ::dup(folderFd);
    if (copy < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// Compares the file system objects, not the spelling, so "/home/u/." matches "/home/u". An error
// gives false.
bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

std::vector<fs::path> homeFolders(const std::optional<fs::path>& home) {
    if (home) {
        return {*home};
    }
    // Both sources count, since $HOME may be set to something other than the password entry's
    // folder.
    std::vector<fs::path> folders;
    if (const char* env = std::getenv("HOME"); env && *env) {
        folders.emplace_back(env);
    }
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) {
        folders.emplace_back(entry->pw_dir);
    }
    return folders;
}

}  // namespace

SessionFolders::Swept SessionFolders::sweep(const fs::path& folder,
                                            const std::optional<fs::path>& home) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return {};
    }
    const char* refusal = nullptr;
    if (S_ISLNK(info.st_mode)) {
        refusal = "is a symbolic link";
    } else if (!S_ISDIR(info.st_mode)) {
        return {};
    } else if (sameFolder(folder, "/")) {
        refusal = "is the root folder";
    } else if (info.st_uid != ::geteuid()) {
        refusal = "belongs to another user";
    } else {
        for (const auto& h : homeFolders(home)) {
            if (sameFolder(folder, h)) {
                refusal = "is the home folder";
            }
        }
    }
    if (refusal) {
        log().error("SessionFolders: not sweeping {}: it {}", folder.string(), refusal);
        return {};
    }
    // O_NOFOLLOW makes the open fail if a link took the folder's place after the lstat() check.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    Swept swept;
    for (const auto& name : entryNames(fd)) {
        if (platform::Beneath::removeAt(fd, name) == 0) {
            ++swept.removed;
        } else {
            ++swept.failed;
        }
    }
    ::close(fd);
    return swept;
}

}  // namespace dorediz::agent
