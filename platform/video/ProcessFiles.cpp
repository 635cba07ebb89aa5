#include "platform/video/ProcessFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace dorediz::platform {

namespace {

std::optional<std::int32_t> pidOf(const std::string& name) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != name.npos) {
        return std::nullopt;
    }
    return std::int32_t(std::strtol(name.c_str(), nullptr, 10));
}

bool sameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode)) {
        return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::vector<std::int32_t> processesHolding(const std::filesystem::path& file,
                                           const std::filesystem::path& proc) {
    return processesHoldingEach({file}, proc).front();
}

std::vector<std::vector<std::int32_t>> processesHoldingEach(
    const std::vector<std::filesystem::path>& files, const std::filesystem::path& proc) {
    std::vector<std::vector<std::int32_t>> holders(files.size());
    std::vector<std::pair<std::size_t, struct stat>> targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat target {};
        if (::stat(files[i].c_str(), &target) == 0) {
            targets.emplace_back(i, target);
        }
    }
    if (targets.empty()) {
        return holders;
    }
    // Device nodes live under /dev: when only devices are sought, a descriptor whose link names
    // anything else (a socket, a pipe, a file) needs no stat.
    const bool onlyDevices = std::all_of(targets.begin(), targets.end(), [](const auto& t) {
        return S_ISCHR(t.second.st_mode) || S_ISBLK(t.second.st_mode);
    });
    // The kernel names an open device by the path of the node it was opened through, symbolic
    // links resolved: the nodes' own paths are what the links show.
    std::vector<std::string> nodePaths;
    if (onlyDevices) {
        for (const auto& [index, target] : targets) {
            std::error_code error;
            const auto canonical = std::filesystem::canonical(files[index], error);
            nodePaths.push_back(error ? files[index].string() : canonical.string());
        }
    }
    // Plain directory reads relative to open folders: the guide scans every half second, and
    // path building for each of some ten thousand descriptors would dominate.
    DIR* processes = ::opendir(proc.c_str());
    if (!processes) {
        return holders;
    }
    std::vector<bool> seen(targets.size());
    while (const dirent* process = ::readdir(processes)) {
        const auto pid = pidOf(process->d_name);
        if (!pid) {
            continue;
        }
        const std::string fdFolder = std::string(process->d_name) + "/fd";
        const int fds = ::openat(::dirfd(processes), fdFolder.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0) {
            continue;  // gone, or not ours to read
        }
        DIR* descriptors = ::fdopendir(fds);
        if (!descriptors) {
            ::close(fds);
            continue;
        }
        std::fill(seen.begin(), seen.end(), false);
        while (const dirent* descriptor = ::readdir(descriptors)) {
            if (descriptor->d_name[0] == '.') {
                continue;
            }
            if (onlyDevices) {
                char link[256];
                const ssize_t length = ::readlinkat(fds, descriptor->d_name, link, sizeof link);
                if (length <= 0 || length == ssize_t(sizeof link)) {
                    continue;
                }
                const std::string_view text(link, std::size_t(length));
                if (std::none_of(nodePaths.begin(), nodePaths.end(),
                                 [&](const std::string& path) { return path == text; })) {
                    continue;
                }
            }
            struct stat held {};
            // Following the descriptor's magic link reaches the open file itself.
            if (::fstatat(fds, descriptor->d_name, &held, 0) != 0) {
                continue;
            }
            for (std::size_t t = 0; t < targets.size(); ++t) {
                if (!seen[t] && sameFile(targets[t].second, held)) {
                    seen[t] = true;
                    holders[targets[t].first].push_back(*pid);
                }
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    for (auto& list : holders) {
        std::sort(list.begin(), list.end());
    }
    return holders;
}

std::optional<std::string> executableOf(std::int32_t pid, const std::filesystem::path& proc) {
    if (pid <= 0) {
        return std::nullopt;
    }
    char buffer[4096];
    const std::string link = (proc / std::to_string(pid) / "exe").string();
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace dorediz::platform
