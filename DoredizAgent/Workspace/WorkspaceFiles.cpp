// The user's files in "files": one flat folder of files (and folders added whole) that cues
// show as "files/<name>" and the page composition mirrors.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

// The longest name one folder entry can have on Linux file systems.
constexpr std::size_t maxNameBytes = 255;

// Regular files and folders are the workspace's files; links and special files are not, nor
// is anything behind a link.
bool isFileOrFolder(const fs::path& root, const fs::path& path) {
    const auto info = Workspace::entryStatus(root, path);
    return info && (S_ISREG(info->st_mode) || S_ISDIR(info->st_mode));
}

struct NameParts {
    std::string stem;
    std::string extension;
};

// The extension is the text after the last "." of the last path component; a name that only
// begins with "." (".bashrc") has none, and a trailing "." gives an empty one.
NameParts split(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot <= componentStart ||
        (slash != std::string_view::npos && dot < slash) ||
        name.find('\0', dot) != std::string_view::npos) {
        return {std::string(name), {}};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

bool isLetterOrNumber(std::string_view character) {
    std::size_t at = 0;
    const auto cp = text::nextCodePoint(character, at);
    return cp && (text::isLetter(*cp) || text::isNumber(*cp));
}

std::string joined(const std::string& stem, const std::string& extension) {
    return extension.empty() ? stem : stem + "." + extension;
}

[[noreturn]] void raise(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// Moves `from` to `to` unless `to` exists; false when it does.
bool moveIfFree(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        raise("workspace file", to, errno);
    }
    // A file system without no-replace renames.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        return false;
    }
    std::error_code error;
    fs::rename(from, to, error);
    if (error) {
        raise("workspace file", to, error.value());
    }
    return true;
}

}  // namespace

std::string Workspace::safeFileName(std::string_view name) {
    NameParts parts = split(name);
    const std::string stem = text::lowercased(parts.stem);
    const std::string extension = text::lowercased(parts.extension);
    std::string cleaned;
    for (std::string_view character : text::characters(stem)) {
        if (isLetterOrNumber(character)) {
            cleaned += character;
        } else {
            cleaned += '-';
        }
    }
    for (std::size_t at = cleaned.find("--"); at != std::string::npos; at = cleaned.find("--")) {
        cleaned.erase(at, 1);
    }
    const std::size_t first = cleaned.find_first_not_of('-');
    cleaned = first == std::string::npos
                  ? std::string()
                  : cleaned.substr(first, cleaned.find_last_not_of('-') - first + 1);
    if (cleaned.empty()) {
        cleaned = "file";
    }
    return joined(std::string(text::prefixCharacters(cleaned, maxFileStemCharacters)), extension);
}

bool Workspace::isSafeFileName(std::string_view name) {
    // NUL would cut the name short at the system call; more than 255 bytes cannot be stored.
    return !name.empty() && name.front() != '.' && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string_view::npos && name.size() <= maxNameBytes &&
           text::characterCount(name) <= maxFileNameCharacters;
}

std::vector<FileEntry> Workspace::files() const {
    std::vector<FileEntry> out;
    // Nothing of a "files" that is a link, nor anything behind a link in it, is listed.
    for (std::string& name : folderNames(root_, filesURL())) {
        if (name.empty() || name.front() == '.') {
            continue;
        }
        const auto info = entryStatus(root_, filesURL() / name);
        if (info && !S_ISREG(info->st_mode) && !S_ISDIR(info->st_mode)) {
            continue;
        }
        out.push_back(
            FileEntry{std::move(name), info ? static_cast<std::int64_t>(info->st_size) : 0});
    }
    std::sort(out.begin(), out.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    return out;
}

namespace {

// Staging folders are ".add-PID-XXXXXX". One whose process is gone was left by a crash and is
// removed; one without a process id (an older build's) once it is a day old.
void sweepStaging(const fs::path& files) {
    std::error_code error;
    for (fs::directory_iterator it(files, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(".add-", 0) != 0) {
            continue;
        }
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        const std::string rest = name.substr(5);
        const auto dash = rest.find('-');
        bool stale = false;
        if (dash != std::string::npos && dash > 0 && dash <= 10 &&
            rest.find_first_not_of("0123456789") == dash) {
            const long long pid = std::stoll(rest.substr(0, dash));
            stale = pid > 0 && pid <= INT32_MAX && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
                    errno == ESRCH;
        } else {
            stale = ::time(nullptr) - info.st_mtime > 24 * 60 * 60;
        }
        if (stale) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

}  // namespace

std::string Workspace::addFile(const fs::path& from) const {
    fs::path source = from;
    if (!source.has_filename()) {
        source = source.parent_path();
    }
    const NameParts parts = split(safeFileName(source.filename().string()));
    // Refused (ELOOP) when "files" is a link: the staging folder below is made through it.
    createFolder(root_, filesURL());
    // Copied under a hidden staging folder first, then moved into the first free name without
    // replacing anything: another addition, or a reader, never sees a half-copied file.
    sweepStaging(filesURL());
    std::string pattern =
        (filesURL() / (".add-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        raise("workspace file", filesURL(), errno);
    }
    const fs::path staging(pattern);
    const fs::path item = staging / "item";
    try {
        copyItem(root_, from, item, true);
        for (std::uint64_t n = 1;; ++n) {
            const std::string candidate =
                n == 1 ? joined(parts.stem, parts.extension)
                       : joined(parts.stem + "-" + std::to_string(n), parts.extension);
            if (!entryStatus(root_, filesURL() / candidate) &&
                moveIfFree(item, filesURL() / candidate)) {
                std::error_code ignored;
                fs::remove_all(staging, ignored);
                return candidate;
            }
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
}

void Workspace::writeFile(std::string_view name, std::string_view data) const {
    if (!isSafeFileName(name)) {
        throw WorkspaceError::invalidFileName(std::string(name));
    }
    createFolder(root_, filesURL());
    writeDocument(root_, filesURL() / std::string(name), data);
}

std::optional<fs::path> Workspace::fileURL(std::string_view name) const {
    if (!isSafeFileName(name)) {
        return std::nullopt;
    }
    fs::path path = filesURL() / std::string(name);
    if (!isFileOrFolder(root_, path)) {
        return std::nullopt;
    }
    return path;
}

void Workspace::deleteFile(std::string_view name) const {
    // A link or special file can be removed by name too (the link itself, never its target).
    if (!isSafeFileName(name) || !entryStatus(root_, filesURL() / std::string(name))) {
        throw WorkspaceError::fileNotFound(std::string(name));
    }
    if (const std::error_code error = removeEntry(root_, filesURL() / std::string(name))) {
        throw fs::filesystem_error("workspace delete", filesURL() / std::string(name), error);
    }
}

std::set<std::string> Workspace::filesShown(const std::vector<std::string>& by) const {
    std::vector<std::string> pages;
    for (const std::string& id : by) {
        if (auto html = cueHTML(id)) {
            pages.push_back(std::move(*html));
        }
    }
    std::set<std::string> out;
    if (pages.empty()) {
        return out;
    }
    for (const FileEntry& entry : files()) {
        const std::string reference = "files/" + entry.name;
        if (std::any_of(pages.begin(), pages.end(), [&](const std::string& page) {
                return page.find(reference) != std::string::npos;
            })) {
            out.insert(entry.name);
        }
    }
    return out;
}

}  // namespace dorediz::agent
